// The simulated SMDR port: the login dialogue, then the lines streamed.
#pragma once

#include <string>
#include <vector>

#include "sim_options.h"

namespace smdr::sim {

class PbxPort {
 public:
  PbxPort(SimOptions options, std::vector<std::string> lines, std::string password)
      : options_(std::move(options)), lines_(std::move(lines)), password_(std::move(password)) {}
  ~PbxPort();
  bool Listen(std::string& error);
  // Runs until a stop; returns the number of lines delivered.
  size_t Serve();

 private:
  enum class Stage { kFirstLine, kUserName, kPassword, kStreaming };

  void Accept();
  void ReadFromClient();
  void OnLine(const std::string& line);
  void StreamDueLines(size_t due);
  bool Send(const std::string& bytes);
  void DropClient(const std::string& why);
  size_t DueLines(long long now) const;

  SimOptions options_;
  std::vector<std::string> lines_;
  std::string password_;
  int listenFd_ = -1;
  int clientFd_ = -1;
  Stage stage_ = Stage::kFirstLine;
  std::string pending_;
  long long startedMs_ = 0;
  long long clientSinceMs_ = 0;
  size_t delivered_ = 0;
  unsigned logins_ = 0;
};

}  // namespace smdr::sim
