// The local database as the forwarder's spool: its own connection reads
// the rows not yet forwarded and marks them once the central store has
// committed them. It never creates or upgrades the database; the collecting
// run does that.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "forward/copy_text.h"
#include "forward/site_tables.h"
#include "store/statement.h"
#include "store/store_id.h"

namespace smdr::host {

// What one batch carries, in the column order of the central staging tables.
struct ForwardBatch {
  // A row as it was read: marked only if it is still the same.
  struct Read {
    int64_t id;
    std::string fingerprint;
  };
  // A call's cost as it was read (a NULL column has no value).
  struct CallRead {
    int64_t id;
    std::optional<std::string> destination;
    std::optional<std::string> callClass;
    std::optional<int64_t> costCents;
    std::optional<int64_t> tariffId;
  };
  CopyRows calls;
  CopyRows rejected;
  CopyRows imports;
  std::vector<CallRead> callsRead;
  std::vector<int64_t> rejectedRead;
  std::vector<Read> importsRead;
  std::set<std::string> months;  // of the calls' starts, "YYYY-MM-01"
  int64_t ownTo = 0;  // the highest id of the calls under the database's store id now

  bool Empty() const { return callsRead.empty() && rejectedRead.empty() && importsRead.empty(); }
  void Clear();
};

// What `smdr-host status` shows.
struct LocalBacklog {
  int64_t calls = 0;
  std::string firstCallDate;  // empty: no calls
  std::string lastCallStart;
  int64_t days = 0;           // calendar days from the first call's to the last call's
  int64_t unforwardedCalls = 0;
  std::string oldestUnforwardedStart;
  int64_t unforwardedRejected = 0;
  int64_t unforwardedImports = 0;
  std::string lastSuccess;  // UTC, empty: never
  std::string storeId;
  // How long the oldest call not yet confirmed by the central store has
  // waited, and since when (UTC); -1 and empty when none waits.
  int64_t lagSeconds = -1;
  std::string oldestUnforwardedReceived;
  std::string lastReconcile;  // "UTC-TIME summary", empty: never
  int64_t epochs = 0;         // earlier store ids (restores)
};

class LocalSpool {
 public:
  LocalSpool() = default;
  LocalSpool(const LocalSpool&) = delete;
  LocalSpool& operator=(const LocalSpool&) = delete;
  ~LocalSpool();

  // An existing database of this smdr-host's schema version; `readOnly` for
  // status. False with `error` set otherwise.
  bool Open(const std::string& path, int busyTimeoutMs, bool readOnly, std::string& error);
  bool IsOpen() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }
  int busyTimeoutMs() const { return busyTimeoutMs_; }
  void Close();
  // Reads the store id again (a new epoch began) and forgets what it knew
  // was forwarded.
  bool Reload(std::string& error);

  // Up to `limit` calls and rejected lines and every import not yet
  // forwarded, oldest first, the calls and rejected lines after the ids
  // given (a batch still on its way). Rows without a site get `fallbackSite`.
  // Each row goes under the store id, or the key of its site when it was
  // stored before the database had an id.
  bool Read(size_t limit, const std::string& fallbackSite, int64_t afterCall, int64_t afterRejected,
            ForwardBatch& batch, std::string& error);
  // Whether anything waits to be forwarded; true too when that cannot be
  // read (a Read then says why).
  bool HasWork();
  // Marks what `batch` read as forwarded, but not a row that changed since
  // (a call re-rated, an import that went on), and records the time as the
  // last success. `calls` and `imports` count the rows marked.
  bool MarkForwarded(const ForwardBatch& batch, size_t& calls, size_t& imports, std::string& error);

  bool ReadBacklog(LocalBacklog& backlog, std::string& error);
  const StoreIdentity& identity() const { return identity_; }
  // The directory and tariffs, as the central store keeps them, for every
  // key and site of the calls: those the database held when the first of
  // these was read, and those of every call read since.
  bool ReadSiteTables(const std::string& fallbackSite, SiteTables& tables, std::string& error);

 private:
  bool Fail(const std::string& what, std::string& error);
  bool Prepare();
  bool ReadCallKeys(const std::string& fallbackSite, std::string& error);
  void NoteKey(std::string_view storeId, std::string_view site);

  std::string path_;
  int busyTimeoutMs_ = 0;
  StoreIdentity identity_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Statement> readCalls_;
  std::unique_ptr<Statement> readRejected_;
  std::unique_ptr<Statement> readImports_;
  std::unique_ptr<Statement> markCall_;
  std::unique_ptr<Statement> markRejected_;
  std::unique_ptr<Statement> markImport_;
  std::unique_ptr<Statement> markSuccess_;
  // Rejected lines never change: the ones at or below this id are forwarded.
  int64_t rejectedForwardedTo_ = 0;
  std::set<TablesKey> callKeys_;
  bool callKeysRead_ = false;
  TablesKey lastKey_;  // the last one noted
};

}  // namespace smdr::host
