// The network link: a TCP connection to the PBX's SMDR port, which the
// module logs in to. Serves the link slots GetLinkState, CloseLink,
// SetLinkFault and WriteBytes besides the reads.
#pragma once

#include "sources/endpoint.h"
#include "sources/link_watch.h"
#include "sources/source.h"

namespace smdr::host {

// What GetLinkState answers.
inline constexpr int32_t kLinkLost = -1;
inline constexpr int32_t kLinkAwaitsLogin = 0;
inline constexpr int32_t kLinkBack = 1;
inline constexpr int32_t kLinkHealthy = 2;

class TcpClientLink final : public Source {
 public:
  // `longestBackoffMs` caps the pause between connection attempts.
  TcpClientLink(std::string address, int readTimeoutMs, int loginTimeoutMs, int longestBackoffMs);
  ~TcpClientLink() override;
  bool Open(std::string& error) override;
  FillResult Fill(unsigned char* buffer, size_t capacity, size_t& got) override;
  std::string Name() const override { return "pbx:" + address_; }
  bool Live() const override { return true; }
  // A connection is up and the module's login has not gone through yet.
  bool AwaitingLogin() const { return state_ == State::kAwaitingLogin; }

  int32_t LinkState();
  void CloseLink();
  void SetLinkFault(int32_t fault);
  int32_t WriteByte(char byte);
  // The module read a call line in this session: the first one shows the
  // login accepted.
  void NoteCallData() {
    if (sessionCalls_++ == 0) NoteLoginAccepted();
  }
  // Told when a login goes through, when the link is lost, and whether the
  // PBX refuses the login.
  void Watch(LinkWatch* watch) { watch_ = watch; }
  // Changes whenever a connection is closed: bytes read ahead from it are
  // not to be handed to the module afterwards.
  unsigned connectionGeneration() const { return generation_; }
  bool HasConnections() const override { return true; }
  uint64_t ConnectionNumber() const override { return generation_; }
  bool ClosedInOrder() const override { return closedInOrder_; }

 private:
  enum class State { kDisconnected, kAwaitingLogin, kLoggedIn };

  bool ConnectWithBackoff();
  bool TryConnect(std::string& reason);
  void Drop(const char* why);
  void Break(std::string reason);
  void NoteEndOfLoggedInSession(long long nowMs);
  void NoteLoginAccepted();

  std::string address_;
  Endpoint endpoint_;
  int readTimeoutMs_;
  int loginTimeoutMs_;
  int longestBackoffMs_;
  int fd_ = -1;
  State state_ = State::kDisconnected;
  LinkWatch* watch_ = nullptr;
  bool broken_ = false;      // the connection failed; the next pass reports it
  std::string breakReason_;  // why, as the log says it once the connection is closed
  bool closedInOrder_ = false;  // the PBX ended it (end of its stream)
  bool lost_ = false;        // a lost link waits to be reported as back
  bool keptOpenOnce_ = false;
  bool pauseBeforeConnect_ = false;
  int backoffMs_;
  int refusedLogins_ = 0;  // logged-in sessions in a row that ended at once, without a call
  long long connectedAtMs_ = 0;
  long long loggedInAtMs_ = 0;
  unsigned generation_ = 0;
  unsigned long long sessionCalls_ = 0;
};

}  // namespace smdr::host
