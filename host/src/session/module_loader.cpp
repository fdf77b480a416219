/*
 * Opens a driver module, looks up its "Run" symbol and works out default module paths from where
 * the running executable lies.
 */
#include "session/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace smdr::host {

DriverModule::~DriverModule() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool DriverModule::Load(const std::string& path) {
  // A bare name would make dlopen search the library path; we mean this file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW binds every symbol here, so a missing one fails Load instead of a later call into the
  // module.
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    error_ = "cannot open the driver module " + path + ": " + (reason ? reason : "unknown reason");
    return false;
  }
  void* entry = dlsym(handle_, "Run");
  if (entry == nullptr) {
    error_ = path + " is not an SMDR driver module: it has no \"Run\" entry point";
    // The handle stays open until the destructor closes it.
    return false;
  }
  run_ = reinterpret_cast<RunEntry>(entry);
  return true;
}

static std::string ModuleBesideExecutable(const char* file) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return file;
  // From /opt/x/bin/smdr-host the prefix is /opt/x. The "lib" fallback is returned unchecked, so a
  // missing module only shows in Load.
  const std::filesystem::path prefix = exe.parent_path().parent_path();
  const std::filesystem::path installed = prefix / SMDR_INSTALL_MODULEDIR / file;
  if (std::filesystem::exists(installed, ec)) return installed.string();
  return (prefix / "lib" / file).string();
}

std::string DefaultModulePath() { return ModuleBesideExecutable(SMDR_MODULE_FILE); }

std::string DefaultDescribedModulePath() { return ModuleBesideExecutable(SMDR_DESCRIBED_MODULE_FILE); }

}  // namespace smdr::host
