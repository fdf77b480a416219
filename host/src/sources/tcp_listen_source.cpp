/*
 * Listens on a TCP port and hands on the bytes of the one PBX connected to it. Open has to succeed
 * before Fill, which takes a client when none is held and then reads from it, both in one loop. A
 * wait that runs out ends the call with kQuiet and keeps the sockets, so the next call picks up at
 * the same step. When the client goes, Fill returns kBroken once, and the call after it waits for
 * a new client.
 */
#include "sources/tcp_listen_source.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "session/log_sink.h"
#include "sources/fd_wait.h"

namespace smdr::host {

TcpListenSource::~TcpListenSource() {
  if (clientFd_ >= 0) close(clientFd_);
  if (listenFd_ >= 0) close(listenFd_);
}

bool TcpListenSource::Open(std::string& error) {
  Endpoint endpoint;
  if (!ParseEndpoint(address_, endpoint)) {
    error = "--listen takes ADDRESS:PORT, such as 0.0.0.0:5100";
    return false;
  }
  listenFd_ = ListenOn(endpoint, bound_, error);
  return listenFd_ >= 0;
}

void TcpListenSource::CloseClient(const std::string& why) {
  Log().Host(LogLevel::kInfo, "the PBX at " + peer_ + " " + why);
  close(clientFd_);
  clientFd_ = -1;
  if (watch_ != nullptr) watch_->Note(false, LinkWatchNowMs());
}

FillResult TcpListenSource::Fill(unsigned char* buffer, size_t capacity, size_t& got) {
  got = 0;
  // Said at the first read, once the store is open and ready for calls.
  if (!announced_) {
    Log().Host(LogLevel::kInfo, "listening on " + bound_ + " for the PBX's SMDR output");
    announced_ = true;
  }
  for (;;) {
    if (clientFd_ < 0) {
      const WaitResult wait = WaitForFd(listenFd_, POLLIN, readTimeoutMs_);
      if (wait == WaitResult::kStopped) return FillResult::kStopped;
      if (wait != WaitResult::kReady) return FillResult::kQuiet;
      clientFd_ = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (clientFd_ < 0) {
        // EINTR and ECONNABORTED (the peer gave up before accept took it) say nothing about the
        // port, so the loop simply waits again.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors or memory: the connection stays pending and the
        // port readable, so wait before the next try instead of spinning.
        Log().Host(LogLevel::kWarning, std::string("cannot accept the PBX's connection: ") + strerror(errno));
        if (!SleepUnlessStopped(readTimeoutMs_)) return FillResult::kStopped;
        return FillResult::kQuiet;
      }
      ++accepted_;
      EnableKeepalive(clientFd_);
      peer_ = PeerName(clientFd_);
      Log().Host(LogLevel::kInfo, "the PBX connected from " + peer_);
      if (watch_ != nullptr) watch_->Note(true, LinkWatchNowMs());
    }
    const WaitResult wait = WaitForFd(clientFd_, POLLIN, readTimeoutMs_);
    if (wait == WaitResult::kStopped) return FillResult::kStopped;
    if (wait == WaitResult::kTimeout) return FillResult::kQuiet;
    const ssize_t count = recv(clientFd_, buffer, capacity, 0);
    if (count > 0) {
      got = static_cast<size_t>(count);
      return FillResult::kData;
    }
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // recv gives 0 when the peer has ended its stream, but also for a zero-length buffer, so
    // capacity must be above 0.
    closedInOrder_ = count == 0;
    // The text is built before CloseClient runs, while errno is still recv's; logging and closing
    // could change it.
    CloseClient(count == 0 ? std::string("closed the connection")
                           : std::string("connection failed: ") + strerror(errno));
    return FillResult::kBroken;
  }
}

}  // namespace smdr::host
