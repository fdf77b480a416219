// The built module, loaded the way a host loads it: dlopen here, LoadLibrary
// in the Win32 conformance host. SMDR_MODULE_PATH names the file.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>

#include "smdr/driver_abi.h"

namespace smdr::test {

using RunEntry = int32_t(SMDR_RUN_CALL*)(const HostContext*);

#ifdef _WIN32

// Owns the module handle for the object's lifetime. A failed load does not throw, so callers check
// loaded() before they use run(). Pointers from Find() and run() must not outlive the object,
// because the destructor releases the library.
class LoadedModule {
 public:
  LoadedModule()
      : handle_(LoadLibraryA(SMDR_MODULE_PATH)),
        loadError_(handle_ == nullptr ? GetLastError() : 0) {}
  ~LoadedModule() {
    if (handle_ != nullptr) FreeLibrary(handle_);
  }
  // A copy would hold the same handle, and both destructors would release it.
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  std::string error() const {
    if (handle_ != nullptr) return "";
    return std::string("LoadLibrary(\"") + SMDR_MODULE_PATH + "\") failed with error " +
           std::to_string(loadError_);
  }
  void* Find(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(handle_, name));
  }
  RunEntry run() const { return reinterpret_cast<RunEntry>(Find("Run")); }

 private:
  // Stays declared ahead of loadError_: members are initialised in declaration order, and the
  // error code is chosen by testing this handle.
  HMODULE handle_;
  // Captured right after the load, since later API calls on the thread can overwrite the
  // last-error value; 0 when the load succeeded.
  DWORD loadError_;
};

#else

class LoadedModule {
 public:
  // RTLD_NOW resolves undefined symbols here, so a missing one fails the load instead of a later
  // call; RTLD_LOCAL keeps the module's symbols from resolving references in libraries loaded
  // later.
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

#endif

}  // namespace smdr::test
