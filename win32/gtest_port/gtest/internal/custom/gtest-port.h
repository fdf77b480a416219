// GoogleTest's customisation point, for the cross build only. The win32
// thread model of mingw-w64's GCC 12 has no std::mutex, which GoogleTest's
// own Notification is built on; this one is a Win32 event. GoogleTest needs
// it only to start threads of its own; the scenarios run on one thread.
#ifndef SMDR_WIN32_GTEST_CUSTOM_PORT_H
#define SMDR_WIN32_GTEST_CUSTOM_PORT_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() { CloseHandle(event_); }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { SetEvent(event_); }
  void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

 private:
  HANDLE event_;
};

}  // namespace internal
}  // namespace testing

#endif  // SMDR_WIN32_GTEST_CUSTOM_PORT_H
