/*
 * Plays a PBX's SMDR port for one client at a time, in a single thread around poll. Listen has to
 * succeed before Serve, since it opens the socket and starts the clock that paces the lines. Bytes
 * from the client gather in pending_, and each complete line moves the login one stage on in
 * OnLine. Once the stage is kStreaming, StreamDueLines sends what is due. delivered_ outlives a
 * connection, so the next login continues where the last one stopped.
 */
#include "pbx_port.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sources/endpoint.h"
#include "sources/fd_wait.h"
#include "session/stop_signal.h"

namespace smdr::sim {

using host::MonotonicMs;

static void Say(const std::string& text) {
  fprintf(stderr, "smdr-pbx-sim: %s\n", text.c_str());
  fflush(stderr);
}

PbxPort::~PbxPort() {
  if (clientFd_ >= 0) close(clientFd_);
  if (listenFd_ >= 0) close(listenFd_);
}

static bool IsLoopback(const std::string& bound) {
  return bound.starts_with("127.") || bound.starts_with("[::1]");
}

bool PbxPort::Listen(std::string& error) {
  host::Endpoint endpoint;
  if (!host::ParseEndpoint(options_.listen, endpoint)) {
    error = "--listen takes ADDRESS:PORT, such as 127.0.0.1:2300";
    return false;
  }
  std::string bound;
  listenFd_ = host::ListenOn(endpoint, bound, error);
  if (listenFd_ < 0) return false;
  // Tested after the bind because bound holds the address really in use. The socket stays open on
  // this failure until the destructor closes it.
  if (!IsLoopback(bound)) {
    error = "the simulator listens on loopback addresses only, not " + bound;
    return false;
  }
  Say("listening on " + bound + ", " + std::to_string(lines_.size()) + " lines to stream");
  if (!options_.portFile.empty()) {
    const std::string port = bound.substr(bound.rfind(':') + 1);
    const std::string temporary = options_.portFile + ".tmp";
    FILE* out = fopen(temporary.c_str(), "w");
    // Writing beside the file and renaming it means that a script waiting for the port file sees a
    // complete number or no new file. fclose is tested too, as buffered output may fail only
    // there.
    if (out == nullptr || fprintf(out, "%s\n", port.c_str()) < 0 || fclose(out) != 0 ||
        rename(temporary.c_str(), options_.portFile.c_str()) != 0) {
      error = "cannot write the port file " + options_.portFile;
      return false;
    }
  }
  startedMs_ = MonotonicMs();
  return true;
}

bool PbxPort::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished client
    // into an error return instead of a SIGPIPE that would end the process.
    const ssize_t sent = send(clientFd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      DropClient("the client went away");
      return false;
    }
    done += static_cast<size_t>(sent);
  }
  return true;
}

void PbxPort::DropClient(const std::string& why) {
  // A second call does nothing, so callers may drop a client that a failed Send has already
  // dropped.
  if (clientFd_ < 0) return;
  Say("connection closed: " + why);
  shutdown(clientFd_, SHUT_RDWR);
  close(clientFd_);
  clientFd_ = -1;
  pending_.clear();
}

void PbxPort::Accept() {
  const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // The second client is accepted and closed at once; left in the queue, it would keep the
  // listening socket readable and poll would return without waiting.
  if (clientFd_ >= 0) {
    Say("refused a second client while one is connected");
    close(fd);
    return;
  }
  clientFd_ = fd;
  clientSinceMs_ = MonotonicMs();
  stage_ = Stage::kFirstLine;
  Say("client connected from " + host::PeerName(fd));
  Send("\r\nSMDR port ready\r\n-");
}

void PbxPort::OnLine(const std::string& line) {
  switch (stage_) {
    // What the first line says does not matter; it only brings the next prompt.
    case Stage::kFirstLine:
      stage_ = Stage::kUserName;
      Send("-");
      return;
    case Stage::kUserName:
      if (line != "SMDR") {
        Send("\r\nUnknown user\r\n");
        DropClient("unknown user");
        return;
      }
      stage_ = Stage::kPassword;
      Send("Enter Password:");
      return;
    case Stage::kPassword:
      if (line != password_) {
        Send("\r\nLogin incorrect\r\n");
        DropClient("login refused: wrong password");
        return;
      }
      ++logins_;
      stage_ = Stage::kStreaming;
      Say("client logged in (login " + std::to_string(logins_) + "), " +
          std::to_string(lines_.size() - delivered_) + " lines still to deliver");
      Send("\r\nSMDR output follows\r\n");
      if (logins_ > 1) {
        // Repeats the last lines after a reconnect without changing delivered_. With 5 delivered
        // and resend 2, i runs over 3 and 4. The min keeps the unsigned start from wrapping when
        // fewer lines were delivered than are to be repeated.
        for (size_t i = delivered_ - std::min<uint64_t>(options_.resend, delivered_); i < delivered_; ++i) {
          if (!Send(lines_[i] + options_.lineEnd)) return;
        }
      }
      return;
    case Stage::kStreaming:
      return;  // a logged-in client has nothing more to say
  }
}

void PbxPort::ReadFromClient() {
  char buffer[512];
  const ssize_t count = recv(clientFd_, buffer, sizeof buffer, 0);
  if (count <= 0) {
    if (count < 0 && errno == EINTR) return;
    DropClient("the client closed the connection");
    return;
  }
  pending_.append(buffer, static_cast<size_t>(count));
  size_t end = 0;
  // OnLine may drop the client, which also empties pending_, so the descriptor is tested before
  // each line. An incomplete line waits here for the next read.
  while (clientFd_ >= 0 && (end = pending_.find('\n')) != std::string::npos) {
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    OnLine(line);
  }
  if (pending_.size() > 4096) DropClient("a line of more than 4096 bytes");
}

size_t PbxPort::DueLines(long long now) const {
  if (options_.paceMs == 0) return lines_.size();
  // The first line is due at once: at a pace of 100 ms, 250 ms after the start gives 2 + 1 = 3
  // lines. The clock runs without a client too, so a late login gets the backlog in one go.
  const long long due = (now - startedMs_) / options_.paceMs + 1;
  return static_cast<size_t>(std::min<long long>(due, static_cast<long long>(lines_.size())));
}

void PbxPort::StreamDueLines(size_t due) {
  while (clientFd_ >= 0 && stage_ == Stage::kStreaming && delivered_ < due) {
    if (!Send(lines_[delivered_] + options_.lineEnd)) return;
    // Counted only after the whole line was handed over, so a line whose sending failed is sent
    // again after the next login.
    ++delivered_;
    if (options_.verbose) Say("delivered line " + std::to_string(delivered_));
    if (options_.dropAfter.contains(delivered_)) {
      DropClient("dropped on purpose after " + std::to_string(delivered_) + " lines");
    }
  }
}

size_t PbxPort::Serve() {
  while (!host::StopRequested()) {
    const long long now = MonotonicMs();
    const size_t due = DueLines(now);
    StreamDueLines(due);
    if (clientFd_ >= 0 && stage_ != Stage::kStreaming && now - clientSinceMs_ > options_.loginTimeoutMs) {
      DropClient("no login within " + std::to_string(options_.loginTimeoutMs) + " ms");
    }
    int wait = 1000;
    if (options_.paceMs > 0 && due < lines_.size()) {
      // Time until the next line: with 3 due at 100 ms each and 250 ms gone, 300 - 250 = 50 ms.
      wait = static_cast<int>(startedMs_ + static_cast<long long>(due) * options_.paceMs - now);
      wait = std::max(wait, 1);
    }
    struct pollfd fds[3] = {{host::StopWakeFd(), POLLIN, 0}, {listenFd_, POLLIN, 0}, {clientFd_, POLLIN, 0}};
    const int ready = poll(fds, clientFd_ >= 0 ? 3 : 2, wait);
    if (ready < 0 && errno != EINTR) break;
    // An interrupted poll leaves revents unusable and goes back to the loop's head, where a stop
    // request is noticed.
    if (ready <= 0) continue;
    if (fds[1].revents != 0) Accept();
    // A client accepted just above was not part of this poll: its slot still holds -1, so the
    // comparison puts off its first read to the next round.
    if (clientFd_ >= 0 && fds[2].fd == clientFd_ && fds[2].revents != 0) ReadFromClient();
  }
  return delivered_;
}

}  // namespace smdr::sim
