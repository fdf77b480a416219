// A database smdr-host filled, opened for reading by the reports, the call
// list and the pages.
#pragma once

#include <sqlite3.h>

#include <string>

namespace smdr::host {

class CallDatabase {
 public:
  CallDatabase() = default;
  ~CallDatabase();
  CallDatabase(const CallDatabase&) = delete;
  CallDatabase& operator=(const CallDatabase&) = delete;

  // Opens `path` read-only; never creates a file. A database of an older
  // schema is upgraded first (`upgradeSite` fills the site of rows stored
  // before sites existed); a newer one is refused. False with `error` set.
  bool Open(const std::string& path, const std::string& upgradeSite, std::string& error);
  sqlite3* handle() const { return db_; }
  // Starts a read transaction, so that what is read next (a report's rows,
  // its header) comes from one state of the database while a collector
  // goes on writing. It ends when the database is closed.
  bool BeginRead(std::string& error);

 private:
  bool OpenAs(const std::string& path, int flags, std::string& error);
  void Close();

  sqlite3* db_ = nullptr;
};

}  // namespace smdr::host
