// A TCP port that a PBX connects to and pushes its SMDR output into; one
// connection at a time, the next one accepted when it ends.
#pragma once

#include "sources/endpoint.h"
#include "sources/link_watch.h"
#include "sources/source.h"

namespace smdr::host {

class TcpListenSource final : public Source {
 public:
  TcpListenSource(std::string address, int readTimeoutMs)
      : address_(std::move(address)), readTimeoutMs_(readTimeoutMs) {}
  ~TcpListenSource() override;
  bool Open(std::string& error) override;
  FillResult Fill(unsigned char* buffer, size_t capacity, size_t& got) override;
  std::string Name() const override { return "listen:" + bound_; }
  bool Live() const override { return true; }
  bool HasConnections() const override { return true; }
  uint64_t ConnectionNumber() const override { return accepted_; }
  bool ClosedInOrder() const override { return closedInOrder_; }
  // Told when a PBX connects and when it goes.
  void Watch(LinkWatch* watch) { watch_ = watch; }

 private:
  void CloseClient(const std::string& why);

  std::string address_;
  std::string bound_;
  int readTimeoutMs_;
  int listenFd_ = -1;
  int clientFd_ = -1;
  bool announced_ = false;
  uint64_t accepted_ = 0;
  bool closedInOrder_ = false;
  std::string peer_;
  LinkWatch* watch_ = nullptr;
};

}  // namespace smdr::host
