#include "sources/tcp_client_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "session/log_sink.h"
#include "sources/fd_wait.h"
#include "session/stop_signal.h"

namespace smdr::host {

inline constexpr int kFirstBackoffMs = 1000;
inline constexpr int kConnectTimeoutMs = 10000;
// A session this long counts as good even without calls: reconnect at once.
inline constexpr long long kGoodSessionMs = 30000;
// The login dialogue does not read the PBX's answer to the password: a PBX
// that refuses it ends the session soon after, before any call.
inline constexpr long long kRefusedLoginMs = 5000;
inline constexpr int kRefusedLoginsForError = 3;

static std::string DelayText(int ms) {
  if (ms % 1000 != 0) return std::to_string(ms) + " ms";
  return std::to_string(ms / 1000) + " s";
}

TcpClientLink::TcpClientLink(std::string address, int readTimeoutMs, int loginTimeoutMs,
                             int longestBackoffMs)
    : address_(std::move(address)),
      readTimeoutMs_(readTimeoutMs),
      loginTimeoutMs_(loginTimeoutMs),
      longestBackoffMs_(longestBackoffMs),
      backoffMs_(std::min(kFirstBackoffMs, longestBackoffMs)) {}

TcpClientLink::~TcpClientLink() {
  if (fd_ >= 0) close(fd_);
}

bool TcpClientLink::Open(std::string& error) {
  if (!ParseEndpoint(address_, endpoint_) || endpoint_.host.empty()) {
    error = "--connect takes HOST:PORT, such as 192.168.1.20:2300";
    return false;
  }
  // The first connection is made by the first GetLinkState, so that an
  // unreachable PBX is retried like a lost one.
  return true;
}

bool TcpClientLink::TryConnect(std::string& reason) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(endpoint_.host.c_str(), endpoint_.port.c_str(), &hints, &found);
      rc != 0) {
    reason = gai_strerror(rc);
    return false;
  }
  reason = "no address";
  for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int rc = connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      const WaitResult wait = WaitForFd(fd, POLLOUT, kConnectTimeoutMs);
      int soError = ETIMEDOUT;
      socklen_t length = sizeof soError;
      if (wait == WaitResult::kReady) getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
      if (wait == WaitResult::kStopped) soError = EINTR;
      rc = soError == 0 ? 0 : -1;
      errno = soError;
    }
    if (rc == 0) {
      fd_ = fd;
      break;
    }
    reason = strerror(errno);
    close(fd);
  }
  freeaddrinfo(found);
  if (fd_ < 0) return false;
  const int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  EnableKeepalive(fd_);
  return true;
}

// Blocks until connected or stopped: 1 s doubling to the longest backoff
// between attempts, one log line per failed attempt.
bool TcpClientLink::ConnectWithBackoff() {
  for (;;) {
    if (pauseBeforeConnect_) {
      Log().Host(LogLevel::kDetail, "next connection attempt in " + DelayText(backoffMs_));
      if (!SleepUnlessStopped(backoffMs_)) return false;
      backoffMs_ = std::min(backoffMs_ * 2, longestBackoffMs_);
    }
    pauseBeforeConnect_ = true;
    std::string reason;
    if (TryConnect(reason)) {
      Log().Host(LogLevel::kInfo, "connected to the PBX at " + address_);
      return true;
    }
    if (StopRequested()) return false;
    Log().Host(LogLevel::kWarning, "cannot reach the PBX at " + address_ + ": " + reason +
                                       "; next attempt in " + DelayText(backoffMs_));
  }
}

// The connection is of no more use; it is closed when the module has heard of it.
void TcpClientLink::Break(std::string reason) {
  broken_ = true;
  if (breakReason_.empty()) breakReason_ = std::move(reason);
}

void TcpClientLink::Drop(const char* why) {
  if (fd_ < 0) return;
  // What broke the connection says more than the state the module found it in.
  Log().Host(LogLevel::kInfo, "connection to the PBX closed: " + (breakReason_.empty() ? std::string(why) : breakReason_));
  breakReason_.clear();
  const long long now = MonotonicMs();
  const bool goodSession = sessionCalls_ > 0 || now - connectedAtMs_ >= kGoodSessionMs;
  if (goodSession) {
    backoffMs_ = std::min(kFirstBackoffMs, longestBackoffMs_);
    pauseBeforeConnect_ = false;
  }
  if (state_ == State::kLoggedIn) NoteEndOfLoggedInSession(now);
  close(fd_);
  fd_ = -1;
  if (watch_ != nullptr) watch_->Note(false, LinkWatchNowMs());
  ++generation_;
  state_ = State::kDisconnected;
  broken_ = false;
}

// Counts the refused logins in a row. From the third one on the link retries
// at its longest backoff only: a service recovers once the password is put
// right, and never hammers the PBX meanwhile.
void TcpClientLink::NoteEndOfLoggedInSession(long long nowMs) {
  if (sessionCalls_ > 0 || nowMs - loggedInAtMs_ >= kRefusedLoginMs) {
    NoteLoginAccepted();
    return;
  }
  ++refusedLogins_;
  if (refusedLogins_ < kRefusedLoginsForError) {
    Log().Host(LogLevel::kWarning, "the PBX ended the session right after the login, before any call; "
                                   "is the password right?");
    return;
  }
  backoffMs_ = longestBackoffMs_;
  if (watch_ != nullptr) watch_->login.store(LoginVerdict::kRefused);
  if (refusedLogins_ > kRefusedLoginsForError) {
    Log().Host(LogLevel::kDetail, "the PBX ended the session right after the login again (" +
                                      std::to_string(refusedLogins_) + " in a row)");
    return;
  }
  Log().Host(LogLevel::kError,
             std::to_string(kRefusedLoginsForError) + " logins in a row were followed by the PBX "
             "ending the session within " + DelayText(static_cast<int>(kRefusedLoginMs)) +
             ", before any call: the PBX most likely refuses the password (--password-file or "
             "SMDR_PASSWORD); retrying every " + DelayText(longestBackoffMs_));
}

void TcpClientLink::NoteLoginAccepted() {
  refusedLogins_ = 0;
  if (watch_ != nullptr) watch_->login.store(LoginVerdict::kAccepted);
}

int32_t TcpClientLink::LinkState() {
  // On a stop, let the module go on to its read, which answers -99.
  if (StopRequested()) return kLinkHealthy;
  if (state_ == State::kLoggedIn) {
    if (!broken_) return kLinkHealthy;
    lost_ = true;
    return kLinkLost;
  }
  if (state_ == State::kAwaitingLogin) return kLinkAwaitsLogin;
  if (!ConnectWithBackoff()) return kLinkHealthy;
  state_ = State::kAwaitingLogin;
  broken_ = false;
  breakReason_.clear();
  closedInOrder_ = false;
  keptOpenOnce_ = false;
  connectedAtMs_ = MonotonicMs();
  sessionCalls_ = 0;
  if (lost_) {
    lost_ = false;
    return kLinkBack;
  }
  return kLinkAwaitsLogin;
}

void TcpClientLink::CloseLink() {
  // A session that broke before the module heard of it stays until the next
  // link state reports the loss, so the module logs it and reports the fault.
  if (state_ == State::kLoggedIn && broken_ && !lost_) return;
  if (state_ == State::kLoggedIn && !broken_ && fd_ >= 0) {
    // The module closes the link at the start of the pass after every login;
    // this session is healthy and may hold calls not read yet: keep it.
    if (!keptOpenOnce_) {
      Log().Host(LogLevel::kDetail, "keeping the logged-in session open");
      keptOpenOnce_ = true;
    }
    return;
  }
  Drop(state_ == State::kAwaitingLogin ? "the login did not go through" : "the link was lost");
}

void TcpClientLink::SetLinkFault(int32_t fault) {
  if (fault == 0) {
    if (state_ == State::kAwaitingLogin) state_ = State::kLoggedIn;
    loggedInAtMs_ = MonotonicMs();
    if (watch_ != nullptr) watch_->Note(true, LinkWatchNowMs());
    Log().Host(LogLevel::kDetail, "logged in; reading calls");
    return;
  }
  Log().Host(LogLevel::kDetail, "link fault reported by the module");
}

int32_t TcpClientLink::WriteByte(char byte) {
  if (StopRequested()) return -99;
  if (fd_ < 0 || broken_) return 1;
  for (;;) {
    const ssize_t sent = send(fd_, &byte, 1, MSG_NOSIGNAL);
    if (sent == 1) return 0;
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno == EAGAIN) {
      const WaitResult wait = WaitForFd(fd_, POLLOUT, loginTimeoutMs_);
      if (wait == WaitResult::kStopped) return -99;
      if (wait == WaitResult::kReady) continue;
    }
    Break("sending to the PBX failed");
    return 1;
  }
}

FillResult TcpClientLink::Fill(unsigned char* buffer, size_t capacity, size_t& got) {
  got = 0;
  if (fd_ < 0 || broken_) return FillResult::kBroken;
  for (;;) {
    int timeout = readTimeoutMs_;
    if (state_ == State::kAwaitingLogin) {
      const long long left = connectedAtMs_ + loginTimeoutMs_ - MonotonicMs();
      if (left <= 0) {
        Log().Host(LogLevel::kWarning, "no login prompt from the PBX within " +
                                           std::to_string(loginTimeoutMs_) + " ms");
        Break("no login prompt came");
        return FillResult::kBroken;
      }
      timeout = static_cast<int>(std::min<long long>(left, timeout));
    }
    const WaitResult wait = WaitForFd(fd_, POLLIN, timeout);
    if (wait == WaitResult::kStopped) return FillResult::kStopped;
    if (wait == WaitResult::kTimeout) {
      if (state_ == State::kAwaitingLogin) continue;
      return FillResult::kQuiet;
    }
    const ssize_t count = recv(fd_, buffer, capacity, 0);
    if (count > 0) {
      got = static_cast<size_t>(count);
      return FillResult::kData;
    }
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    closedInOrder_ = count == 0;
    Break(count == 0 ? std::string("the PBX closed it") : std::string("it failed: ") + strerror(errno));
    return FillResult::kBroken;
  }
}

}  // namespace smdr::host
