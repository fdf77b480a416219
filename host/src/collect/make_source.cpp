#include "collect/make_source.h"

#include "sources/file_source.h"
#include "sources/follow_source.h"
#include "sources/serial_source.h"
#include "sources/tcp_client_link.h"
#include "sources/tcp_listen_source.h"
#include "store/import_ledger.h"
#include "store/sqlite_store.h"

namespace smdr::host {

// About the bytes of the duplicate window's calls.
static constexpr uint64_t kReadBackBytes = uint64_t{1} << 20;

std::unique_ptr<Source> MakeSource(const CollectOptions& options, const std::string& input, SqliteStore* store,
                                   TcpClientLink*& link, FollowSource*& follow) {
  link = nullptr;
  follow = nullptr;
  switch (options.source) {
    case SourceKind::kFile:
      return std::make_unique<FileSource>(input, options.readTimeoutMs);
    case SourceKind::kFollow: {
      // A restart resumes after the last line the previous run took.
      std::optional<FollowPosition> resume;
      if (store != nullptr) {
        if (auto last = LastFollowPosition(store->handle(), store->site(), "file:" + options.followPath)) {
          resume = FollowPosition{last->fileIdentity, last->offset};
        }
      }
      // The bytes before the resume point are read again, their calls
      // counted as the earlier run's: the file is one input across
      // restarts, as much of it as the duplicate window would have seen.
      auto source = std::make_unique<FollowSource>(options.followPath, options.readTimeoutMs, resume, kReadBackBytes,
                                                   options.followRotated);
      follow = source.get();
      return source;
    }
    case SourceKind::kSerial:
      return std::make_unique<SerialSource>(options.serialDevice, options.baud, options.readTimeoutMs);
    case SourceKind::kListen:
      return std::make_unique<TcpListenSource>(options.listenAddress, options.readTimeoutMs);
    case SourceKind::kConnect: {
      auto client = std::make_unique<TcpClientLink>(options.connectAddress, options.readTimeoutMs,
                                                    options.loginTimeoutMs, options.longestBackoffMs);
      link = client.get();
      return client;
    }
    case SourceKind::kNone:
      return nullptr;
  }
  return nullptr;
}

std::string SourceLabel(const CollectOptions& options) {
  switch (options.source) {
    case SourceKind::kFollow:
      return "file:" + options.followPath;
    case SourceKind::kSerial:
      return "serial:" + options.serialDevice;
    case SourceKind::kListen:
      return "listen:" + options.listenAddress;
    case SourceKind::kConnect:
      return "pbx:" + options.connectAddress;
    case SourceKind::kFile:
    case SourceKind::kNone:
      return "input";
  }
  return "input";
}
}  // namespace smdr::host
