#include "forward/central_connection.h"

#include <cstdio>
#include <cstring>

#include "session/secret_file.h"

namespace smdr::host {

static std::string OneLine(const char* text) {
  std::string line = text == nullptr ? "" : text;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  for (char& c : line) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return line;
}

static void IgnoreNotice(void*, const char*) {}

std::string PgError(const PGconn* connection) { return OneLine(PQerrorMessage(connection)); }

std::string PgResultError(const PGresult* result) { return OneLine(PQresultErrorMessage(result)); }

PgResult PgExecParams(PGconn* connection, const std::string& sql, const std::vector<std::string>& values) {
  std::vector<const char*> pointers;
  for (const std::string& value : values) pointers.push_back(value.c_str());
  return PgResult(PQexecParams(connection, sql.c_str(), static_cast<int>(pointers.size()), nullptr, pointers.data(),
                               nullptr, nullptr, 0));
}

std::string CheckConninfo(const std::string& conninfo, const char* passwordOption) {
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
  if (options == nullptr) {
    // libpq's message quotes the text it could not parse, which may be a
    // password: say only that it does not parse.
    PQfreemem(parseError);
    return "the connection string does not parse: use key=value pairs (host=... dbname=...) or a "
           "postgresql:// URL";
  }
  bool hasPassword = false;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (std::string(option->keyword) == "password" && option->val != nullptr) hasPassword = true;
  }
  PQconninfoFree(options);
  if (!hasPassword) return "";
  return std::string("the connection string holds a password; it is never taken on the command line: put it in "
                     "a file (") +
         passwordOption + " FILE) or in libpq's password file (PGPASSFILE)";
}

bool ReadCentralPassword(const std::string& file, std::string& password, std::string& warning,
                         std::string& error) {
  FILE* in = fopen(file.c_str(), "rbe");
  if (in == nullptr) {
    error = "cannot read the password file " + file;
    return false;
  }
  warning = SecretFileWarning(file);
  char buffer[4096];
  const size_t size = fread(buffer, 1, sizeof buffer, in);
  fclose(in);
  if (size == sizeof buffer) {
    error = "the password file " + file + " is too long for a password";
    return false;
  }
  password.assign(buffer, size);
  if (password.ends_with("\r\n")) {
    password.resize(password.size() - 2);
  } else if (password.ends_with("\n")) {
    password.pop_back();
  }
  if (password.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    error = "the password file " + file + " holds a line end or a NUL byte inside the password";
    return false;
  }
  return true;
}

CentralParameters CentralConnectionParameters(const std::string& conninfo, const std::string* password) {
  // Keywords are applied in order: the connection string, expanded in
  // place of dbname, overrides the defaults before it, and the password
  // after it overrides whatever it says. A server that vanishes without a
  // word (a cut network, packets dropped) is noticed within half a minute:
  // an idle connection by keepalives (10 s, then 3 probes 5 s apart), one
  // with data unanswered by the user timeout, a connection attempt by the
  // connect timeout (per host), so that forwarding moves on and a stopping
  // run does not wait for it forever.
  CentralParameters parameters;
  parameters.keywords = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                         "keepalives_count", "tcp_user_timeout", "application_name", "dbname"};
  parameters.values = {"10", "1", "10", "5", "3", "30000", "smdr-host", conninfo.c_str()};
  if (password != nullptr) {
    parameters.keywords.push_back("password");
    parameters.values.push_back(password->c_str());
  }
  parameters.keywords.push_back(nullptr);
  parameters.values.push_back(nullptr);
  return parameters;
}

// The server's side of the same link keeps the same watch: a backend whose
// client vanished without a word ends within the same bound, instead of
// holding what it holds (the forwarder's lock on its database) for the
// hours of the server's own keepalive defaults.
static void WatchFromTheServerToo(PGconn* connection) {
  static const struct {
    const char* keyword;  // the connection's own setting
    const char* setting;  // the server's
  } kWatched[] = {{"keepalives_idle", "tcp_keepalives_idle"},
                  {"keepalives_interval", "tcp_keepalives_interval"},
                  {"keepalives_count", "tcp_keepalives_count"},
                  {"tcp_user_timeout", "tcp_user_timeout"}};
  PQconninfoOption* options = PQconninfo(connection);
  if (options == nullptr) return;
  auto valueOf = [options](const char* keyword) -> std::string {
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
      if (strcmp(option->keyword, keyword) == 0 && option->val != nullptr) return option->val;
    }
    return "";
  };
  if (valueOf("keepalives") != "0") {
    for (const auto& watched : kWatched) {
      const std::string value = valueOf(watched.keyword);
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) continue;
      const char* values[] = {watched.setting, value.c_str()};
      // A server that does not take it keeps its own defaults.
      PQclear(PQexecParams(connection, "SELECT set_config($1, $2, false)", 2, nullptr, values, nullptr, nullptr, 0));
    }
  }
  PQconninfoFree(options);
}

PgConnection OpenCentral(const std::string& conninfo, const std::string& passwordFile, std::string& error) {
  if (std::string refusal = CheckConninfo(conninfo); !refusal.empty()) {
    error = refusal;
    return nullptr;
  }
  std::string password;
  if (!passwordFile.empty()) {
    std::string warning;
    if (!ReadCentralPassword(passwordFile, password, warning, error)) return nullptr;
  }
  const CentralParameters parameters =
      CentralConnectionParameters(conninfo, passwordFile.empty() ? nullptr : &password);
  PgConnection connection(PQconnectdbParams(parameters.keywords.data(), parameters.values.data(), 1));
  if (connection == nullptr) {
    error = "cannot connect to PostgreSQL: out of memory";
    return nullptr;
  }
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    error = "cannot connect to PostgreSQL: " + PgError(connection.get());
    return nullptr;
  }
  // Notices ("schema already exists, skipping") are not for the user.
  PQsetNoticeProcessor(connection.get(), IgnoreNotice, nullptr);
  WatchFromTheServerToo(connection.get());
  return connection;
}

}  // namespace smdr::host
