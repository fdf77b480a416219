// The built module, loaded the way a host loads it.
#pragma once

#include <dlfcn.h>

#include <string>

#include "smdr/driver_abi.h"

namespace smdr::test {

using RunEntry = int32_t(SMDR_RUN_CALL*)(const HostContext*);

class LoadedModule {
 public:
  LoadedModule() : handle_(dlopen(SMDR_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~LoadedModule() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  std::string error() const { return handle_ == nullptr ? dlerror() : ""; }
  void* Find(const char* name) const { return dlsym(handle_, name); }
  RunEntry run() const { return reinterpret_cast<RunEntry>(Find("Run")); }

 private:
  void* handle_;
};

}  // namespace smdr::test
