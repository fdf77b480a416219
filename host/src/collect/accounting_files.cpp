/*
 * Loads the tariff and the directory that the options name into the run's state, ending at the
 * first file that cannot be read and passing on its error.
 */
#include "collect/accounting_files.h"

#include "accounting/tariff_reader.h"

namespace smdr::host {

bool ReadAccountingFiles(const CollectOptions& options, RunState& run, std::string& error) {
  if (!options.tariffPath.empty()) {
    accounting::TariffLoad load = accounting::ReadTariffFile(options.tariffPath);
    if (!load.tariff) {
      error = load.error;
      return false;
    }
    run.tariff = std::move(load.tariff);
  }
  if (!options.directoryPath.empty()) {
    accounting::DirectoryLoad load = accounting::ReadDirectoryFile(options.directoryPath);
    // A tariff read above stays in `run` even when this fails.
    if (!load.directory) {
      error = load.error;
      return false;
    }
    run.directory = std::move(load.directory);
  }
  return true;
}
}  // namespace smdr::host
