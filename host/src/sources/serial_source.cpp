/*
 * Sets up a serial device as a raw line without flow control and turns its reads into fill
 * results. Open has to succeed before Fill, which reads the descriptor left in fd_; the destructor
 * closes it. Fill answers a timeout and a dead line alike as quiet, so the line never ends the
 * input by itself.
 */
#include "sources/serial_source.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "session/log_sink.h"
#include "sources/fd_wait.h"

namespace smdr::host {

// Leaves `speed` untouched when `baud` is not in the table.
static bool SpeedOf(int baud, speed_t& speed) {
  struct Entry {
    int baud;
    speed_t speed;
  };
  static constexpr Entry kSpeeds[] = {
      {50, B50},         {75, B75},         {110, B110},       {134, B134},
      {150, B150},       {200, B200},       {300, B300},       {600, B600},
      {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
      {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
      {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
  };
  for (const Entry& entry : kSpeeds) {
    if (entry.baud == baud) {
      speed = entry.speed;
      return true;
    }
  }
  return false;
}

bool IsStandardSerialSpeed(int baud) {
  speed_t speed = B9600;
  return SpeedOf(baud, speed);
}

SerialSource::~SerialSource() {
  if (fd_ >= 0) close(fd_);
}

bool SerialSource::Open(std::string& error) {
  speed_t speed = B9600;
  if (!SpeedOf(baud_, speed)) {
    error = "--baud " + std::to_string(baud_) + " is not a standard serial speed (try 9600)";
    return false;
  }
  // O_NOCTTY keeps the line from becoming the controlling terminal, and O_NONBLOCK keeps the open
  // from waiting for a carrier.
  fd_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open the serial line " + device_ + ": " + strerror(errno);
    return false;
  }
  termios settings = {};
  if (tcgetattr(fd_, &settings) != 0) {
    error = device_ + " is not a serial line: " + strerror(errno);
    return false;
  }
  cfmakeraw(&settings);
  // CSIZE is a mask over the character size bits, so it is cleared before CS8 is set. CLOCAL
  // ignores the modem control lines; CREAD turns the receiver on.
  settings.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With both at 0 a read returns at once with whatever has arrived; the waiting is left to
  // WaitForFd.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  cfsetispeed(&settings, speed);
  cfsetospeed(&settings, speed);
  if (tcsetattr(fd_, TCSANOW, &settings) != 0) {
    error = "cannot set " + device_ + " to raw 8N1 at " + std::to_string(baud_) + ": " +
            strerror(errno);
    return false;
  }
  return true;
}

FillResult SerialSource::Fill(unsigned char* buffer, size_t capacity, size_t& got) {
  got = 0;
  for (;;) {
    const WaitResult wait = WaitForFd(fd_, POLLIN, readTimeoutMs_);
    if (wait == WaitResult::kStopped) return FillResult::kStopped;
    if (wait == WaitResult::kTimeout) return FillResult::kQuiet;
    const ssize_t count = read(fd_, buffer, capacity);
    if (count > 0) {
      // Data arms the warning again, so each spell of failed reads is logged once.
      reportedFailure_ = false;
      got = static_cast<size_t>(count);
      return FillResult::kData;
    }
    // Nothing was lost here: wait again, with the full timeout.
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A hung-up line (EIO, or no carrier) reads nothing at once: wait a
    // read timeout so that a dead line costs no busy loop.
    if (!reportedFailure_) {
      Log().Host(LogLevel::kWarning, "the serial line " + device_ + " reads nothing: " +
                                         (count < 0 ? strerror(errno) : "hung up"));
      reportedFailure_ = true;
    }
    if (!SleepUnlessStopped(readTimeoutMs_)) return FillResult::kStopped;
    return FillResult::kQuiet;
  }
}

}  // namespace smdr::host
