// Loads the driver module and finds its one export, "Run".
#pragma once

#include <string>

#include "smdr/driver_abi.h"

namespace smdr::host {

using RunEntry = int32_t(SMDR_RUN_CALL*)(const HostContext*);

class DriverModule {
 public:
  DriverModule() = default;
  ~DriverModule();
  DriverModule(const DriverModule&) = delete;
  DriverModule& operator=(const DriverModule&) = delete;

  // False with error() set when the file cannot be loaded or has no "Run".
  bool Load(const std::string& path);
  RunEntry run() const { return run_; }
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  RunEntry run_ = nullptr;
  std::string error_;
};

// The module installed beside smdr-host (bin/../<libdir>) or built beside it
// (bin/../lib), found from /proc/self/exe.
std::string DefaultModulePath();

// The described-layouts module, found the same way.
std::string DefaultDescribedModulePath();

}  // namespace smdr::host
