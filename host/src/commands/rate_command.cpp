// `smdr-host rate`: prices the stored calls of a period again with a tariff.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "accounting/money.h"
#include "accounting/rater.h"
#include "accounting/tariff_reader.h"
#include "accounting/tariff_store.h"
#include "commands/command.h"
#include "commands/common_options.h"
#include "commands/writable_database.h"
#include "session/exit_status.h"

namespace smdr::host {

namespace {

// The pulse price stays text so that an empty string can mean "not given", which differs from a
// price of 0.
struct RateOptions {
  std::string dbPath = "calls.db";
  std::string tariffPath;
  Period period;
  std::string currency = "EUR";
  std::string pulsePrice;
  int busyTimeoutMs = 5000;
};

}  // namespace

// The steps depend on each other: the tariff file is read before the database is opened, so a bad
// file ends with the usage status and leaves the database alone. The directory must be loaded
// before the rater is built, and the tariff must be stored before the calls are priced, because
// RateStoredCalls is given the stored tariff's id.
static int RunRate(const RateOptions& options) {
  using namespace accounting;
  const TariffLoad load = ReadTariffFile(options.tariffPath);
  if (!load.tariff) {
    fprintf(stderr, "smdr-host rate: %s\n", load.error.c_str());
    return kExitUsage;
  }
  // Stays empty without --pulse-price. The parsed amount is used without a check of its own
  // because AmountValidator has already refused bad text on the command line.
  std::optional<int64_t> pulsePrice;
  if (!options.pulsePrice.empty()) pulsePrice = ParseAmount(options.pulsePrice).tenThousandths;
  WritableDatabase db;
  std::string error;
  if (!db.Open(options.dbPath, false, options.busyTimeoutMs, error)) {
    fprintf(stderr, "smdr-host rate: %s\n", error.c_str());
    return kExitRunFailed;
  }
  const std::optional<Directory> directory = LoadStoredDirectory(db.get(), error);
  if (!directory) {
    fprintf(stderr, "smdr-host rate: %s\n", error.c_str());
    return kExitRunFailed;
  }
  // Stores the currency with the tariff; the summary below formats its total in the same one.
  const std::optional<int64_t> tariffId =
      SaveTariff(db.get(), *load.tariff, options.tariffPath, options.currency, error);
  if (!tariffId) {
    fprintf(stderr, "smdr-host rate: %s\n", error.c_str());
    return kExitRunFailed;
  }
  // The rater is handed a pointer to `directory`, and works from the tariff inside `load`. Both
  // are locals declared earlier, so they outlive it.
  const Rater rater(*load.tariff, &*directory, pulsePrice);
  const StoredRating rated =
      RateStoredCalls(db.get(), rater, *tariffId, options.period.since, options.period.until);
  if (!rated.ok) {
    fprintf(stderr, "smdr-host rate: %s\n", rated.error.c_str());
    return kExitRunFailed;
  }
  // Rated and changed are separate counts: a call priced again at the same cost adds to the first
  // and not to the second.
  printf("%lld calls priced with tariff %lld (%s); %lld changed cost, by %s in total\n",
         static_cast<long long>(rated.callsRated), static_cast<long long>(*tariffId), options.tariffPath.c_str(),
         static_cast<long long>(rated.callsChanged), FormatCents(rated.centsChange, options.currency).c_str());
  return kExitClean;
}

// Options are bound to fields of a shared object, since parsing writes them and the action reads
// them after this function has returned.
void AddRateCommand(CLI::App& app, CommandAction& action) {
  auto options = std::make_shared<RateOptions>();
  CLI::App* command = app.add_subcommand("rate", "prices the stored calls of a period with a tariff file");
  command->add_option("--db", options->dbPath, "the database")->capture_default_str();
  command->add_option("--tariff", options->tariffPath,
                      "tariff CSV: prefix,destination,class,connect_fee,per_minute,first_s,next_s,minimum,"
                      "valid_from")
      ->required()
      ->check(ReadableFile());
  AddPeriodOptions(*command, options->period, false);
  command->add_option("--currency", options->currency, "the tariff's currency, for display")
      ->check(CurrencyValidator())
      ->capture_default_str();
  command->add_option("--pulse-price", options->pulsePrice,
                      "the price of a pulse: a call with pulses costs pulses x AMOUNT")
      ->check(AmountValidator());
  // In milliseconds: the default of 5000 waits five seconds, and the upper bound of 600000 is ten
  // minutes.
  command->add_option("--busy-timeout", options->busyTimeoutMs, "how long to wait for a busy database, in ms")
      ->check(CLI::Range(0, 600000))
      ->capture_default_str();
  command->footer(
      "Reports how many calls changed cost and by how much in total; a second run with the same tariff\n"
      "changes nothing. Calls that no tariff row matches stay unrated (no cost, never 0). The extensions\n"
      "that `smdr-host directory` loaded are internal calls, cost 0.\n"
      "Exit status: 0 priced, 1 the database could not be read or written, 2 wrong command line or tariff.");
  // The period is checked while parsing, so a bad one is a command line error; the tariff file's
  // content is first read when the action runs.
  command->callback([options, &action] {
    CheckPeriod(options->period);
    action = [options] { return RunRate(*options); };
  });
}

}  // namespace smdr::host
