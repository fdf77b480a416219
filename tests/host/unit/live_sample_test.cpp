// Detection on a live source: a PBX on a loopback connection pushes call
// lines; the sample ends once a layout is clear (or after a time), and the
// module is then served every byte, the ones read ahead first.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "detect/detector.h"
#include "detect/sample_reader.h"
#include "sources/prefixed_source.h"
#include "sources/tcp_listen_source.h"

namespace smdr::host {
namespace {

RunFunction LoadedRun() {
  static DriverModule module;
  static const bool loaded = module.Load(SMDR_MODULE_PATH);
  EXPECT_TRUE(loaded) << module.error();
  return module.run();
}

std::string CallLines(int first, int count) {
  std::string bytes;
  for (int i = first; i < first + count; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%02d/03/24 %02d:%02d 06 T022 A 208   09920%05d           00:02'40  00009\r\n",
                  14 + i / 100, 8 + i / 60 % 10, i % 60, i);
    bytes += line;
  }
  return bytes;
}

int ConnectTo(const std::string& sourceName) {
  const int port = std::stoi(sourceName.substr(sourceName.rfind(':') + 1));
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

void SendAll(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(count, 0);
    sent += static_cast<size_t>(count);
  }
}

// Everything until the connection ends.
std::string DrainConnection(Source& source) {
  std::string bytes;
  unsigned char buffer[512];
  for (int quiet = 0; quiet < 400;) {
    size_t got = 0;
    switch (source.Fill(buffer, sizeof buffer, got)) {
      case FillResult::kData:
        bytes.append(reinterpret_cast<const char*>(buffer), got);
        break;
      case FillResult::kQuiet:
        ++quiet;
        break;
      case FillResult::kBroken:
      case FillResult::kEndOfInput:
      case FillResult::kStopped:
        return bytes;
    }
  }
  ADD_FAILURE() << "the connection never ended";
  return bytes;
}

TEST(LiveSample, EndsOnceTheLayoutIsClearOrAfterItsTimeAndLosesNothing) {
  const struct {
    const char* what;
    int linesAhead;    // sent before the sample is read
    int timeoutMs;     // the sample's limit
    size_t sampleLines;
  } cases[] = {
      // Sent one line a chunk: asked after every 10 lines, clear from 20 calls.
      {"clear after 20 calls", 45, 20000, 20},
      {"too few calls, the time runs out", 5, 300, 5},
  };
  for (const auto& c : cases) {
    TcpListenSource source("127.0.0.1:0", 25);
    std::string error;
    ASSERT_TRUE(source.Open(error)) << error;
    const std::string ahead = CallLines(0, c.linesAhead);
    const std::string later = CallLines(c.linesAhead, 7);
    const int fd = ConnectTo(source.Name());
    // Line by line, so that the sample sees them come.
    for (int i = 0; i < c.linesAhead; ++i) SendAll(fd, CallLines(i, 1));

    SampleLimits limits;
    limits.timeoutMs = c.timeoutMs;
    limits.chunkBytes = CallLines(0, 1).size();
    limits.checkEveryLines = 10;
    limits.enough = EnoughToDecide(LoadedRun(), {}, 20);
    const Sample sample = ReadSample(source, limits);
    EXPECT_EQ(sample.lines, c.sampleLines) << c.what;
    EXPECT_FALSE(sample.ending.has_value()) << c.what;
    EXPECT_EQ(ChosenLayout(DetectLayout(LoadedRun(), sample.Lines())), std::optional<std::string>("VER 1"))
        << c.what;

    std::thread pbx([&] {
      SendAll(fd, later);
      close(fd);
    });
    PrefixedSource prefixed(sample.bytes, sample.ending, source);
    EXPECT_EQ(DrainConnection(prefixed), ahead + later) << c.what;
    pbx.join();
  }
}

}  // namespace
}  // namespace smdr::host
