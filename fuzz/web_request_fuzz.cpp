// The pages' request handling below the socket, over a small database made
// at start in a temporary file. Input: one flag byte (bit 0: the server has
// a password), then the method, the target (path?query) and header lines
// "Name: value", separated by line feeds.
//
// Contract: the status is 200, 400, 401, 404 or 413; every answer carries
// its type and the security headers; its body is UTF-8 without control
// bytes (a CSV's lines end in CR LF); an HTML body holds only the tags and attributes the pages write,
// every '&' an entity, so no byte of the request reaches it unescaped.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "query/sqlite_reader.h"
#include "store/schema.h"
#include "web/pages_database.h"
#include "web/request_handler.h"

using smdr::host::web::Request;
using smdr::host::web::Response;

namespace {

// Aborting is what makes a broken rule count as a crash for the fuzzer. Since this never returns,
// callers use a pointer or index right after the check that guards it. The context is cut at 2000
// bytes.
[[noreturn]] void Broken(const char* rule, const std::string& context) {
  std::fprintf(stderr, "web request contract broken: %s\n%.2000s\n", rule, context.c_str());
  std::abort();
}

// Fills the database with texts that would break a page if they were written unescaped: tags,
// quotes, ampersands and bytes that are not UTF-8. The markup checks only mean something because
// requests can bring these rows into an answer.
void MakeDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  std::string error;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || !smdr::host::UpgradeSchema(db, "fuzz", error)) {
    Broken("cannot make the database", error);
  }
  struct Call {
    const char* start;
    int duration;
    const char* extension;
    const char* number;
    const char* callClass;
    int cost;  // < 0: unrated
  };
  // The costs are in cents, and -1 is stored as NULL to give the pages an unrated call. The third
  // extension holds a lead byte without its continuation bytes and a control byte, neither of
  // which may reach a body as it is.
  static const Call kCalls[] = {
      {"2000-01-03 09:15:00", 160, "201", "0992052994", "mobile", 92},
      {"2000-01-03 10:00:00", 61, "201", "<script>alert(1)</script>", "other", -1},
      {"2000-01-04 11:30:00", 682, "202", "\"><img src=x onerror=alert(1)>", "national", 156},
      {"2000-01-10 17:45:00", 5, "2\xe8\x01", "00441234&amp;", "international", 300},
      {"1999-12-31 23:59:00", 3600, "203", "4640413", "local", 40},
  };
  sqlite3_stmt* insert = nullptr;
  // ?1 is bound once and used twice: the first ten characters of the start become call_date, so
  // "2000-01-03 09:15:00" is filed under 2000-01-03. ?5 likewise serves as class and, with a tag
  // appended, as destination.
  sqlite3_prepare_v2(db,
                     "INSERT INTO calls (call_date, call_start, duration_s, extension, pulses, dialed_number,"
                     " call_kind, reserved1, reserved2, source, received_at, site, class, destination, cost_cents)"
                     " VALUES (substr(?1, 1, 10), ?1, ?2, ?3, 1, ?4, 0, 0, 0, 'file:<x>', '2000-01-05T00:00:00Z',"
                     " 'fuzz', ?5, ?5 || ' <b>', ?6)",
                     -1, &insert, nullptr);
  for (const Call& call : kCalls) {
    sqlite3_bind_text(insert, 1, call.start, -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, call.duration);
    sqlite3_bind_text(insert, 3, call.extension, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, call.number, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 5, call.callClass, -1, SQLITE_STATIC);
    if (call.cost < 0) {
      sqlite3_bind_null(insert, 6);
    } else {
      sqlite3_bind_int(insert, 6, call.cost);
    }
    if (sqlite3_step(insert) != SQLITE_DONE) Broken("cannot store a call", sqlite3_errmsg(db));
    // A statement that has run must be reset before it can be bound again. The old bindings
    // survive the reset, which is why each round sets all six, NULL included.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // The statements run in this order, and the deliveries refer to alerts by the numbers 1 and 2,
  // so the alerts have to be inserted before them.
  const char* kRest =
      "INSERT INTO tariffs VALUES (1, 't.csv', 'ab', '2000-01-01T00:00:00Z', 'E<U>R');"
      "INSERT INTO extensions VALUES ('201', '<img src=x onerror=alert(2)>', 'R&D');"
      "INSERT INTO extensions VALUES ('202', 'Ana', '\"Sales\"');"
      "INSERT INTO rejected (site, source, received_at, reason, log_text, line) VALUES"
      " ('fuzz', 'file:x', '2000-01-04T08:00:00Z', 'time', 'bad <line>', x'3c7363726970743ee800');"
      // The same extension at another site, and alerts with texts from a rules file and a channel.
      "INSERT INTO calls (call_date, call_start, duration_s, extension, pulses, dialed_number, call_kind, reserved1,"
      " reserved2, source, received_at, site) VALUES ('2000-01-05', '2000-01-05 08:00:00', 30, '201', 0,"
      " '0911', 0, 0, 0, 'file:y', '2000-01-05T00:00:00Z', 'o\"ther <site>');"
      "INSERT INTO alerts (uid, site, rule, kind, call_id, raised_at, event_time, subject, body, json) VALUES"
      " ('a1', 'fuzz', '<b>rule', 'call', 1, '2000-01-03T09:20:00Z', '2000-01-03 09:15:00', 'dialled <x>', '', '{}'),"
      " ('a2', 'fuzz', 'silent&', 'silent', NULL, '2000-01-04T09:20:00Z', '2000-01-04 09:20:00', 's\"<i>', '', '{}');"
      "INSERT INTO alert_deliveries (alert, channel, state, attempts, created_ms, next_attempt_ms, last_error,"
      " sent_at) VALUES (1, 'desk<', 'sent', 1, 0, 0, NULL, '2000-01-03T09:20:01Z'),"
      " (1, 'hook', 'failed', 19, 0, 0, 'refused <&>', NULL), (2, 'hook', 'pending', 0, 0, 0, NULL, NULL);";
  // sqlite3_exec stops at the first statement that fails, so a schema change that no longer fits
  // these rows ends the run here instead of leaving the pages with less data to show.
  if (sqlite3_exec(db, kRest, nullptr, nullptr, nullptr) != SQLITE_OK) Broken("cannot fill", sqlite3_errmsg(db));
  sqlite3_close(db);
}

// The static's initialiser runs on the first call only, so one connection serves every input of
// the process. The writing connection is closed in MakeDatabase before the pages' own one is
// opened.
sqlite3* Database() {
  static sqlite3* db = [] {
    char path[] = "/tmp/smdr-web-fuzz-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) Broken("no temporary file", "");
    // mkstemp is needed only to reserve a unique name. SQLite opens the file by that name itself,
    // so this descriptor would just be left over.
    close(fd);
    MakeDatabase(path);
    std::string error;
    sqlite3* opened = smdr::host::web::OpenPagesDatabase(path, "fuzz", error);
    if (opened == nullptr) Broken("cannot open the database", error);
    // Open handles keep the data; the name is not needed any more.
    unlink(path);
    return opened;
  }();
  return db;
}

// Gives the length in bytes of the character starting at a position, or 0 when none starts there.
// Lead bytes 0x80 to 0xC1 and those above 0xF4 give 0. For example, E2 82 AC gives 3, while E2 82
// at the end of the text gives 0.
size_t Utf8Length(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                          : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  // The length test has to come before the loop, which reads up to length - 1 bytes past the lead.
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

bool OneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  for (const std::string_view candidate : words) {
    if (word == candidate) return true;
  }
  return false;
}

// A tag that a page starts to use must be added here, or its first appearance is reported as
// broken. The comparison is exact, so upper case fails, and so does the empty name that a lone '<'
// in text produces.
bool IsTag(std::string_view name) {
  return OneOf(name, {"html", "head", "meta", "title", "link", "body", "header", "a", "nav", "main", "h1", "h2",
                      "div", "form", "label", "input", "button", "span", "dl", "dt", "dd", "section", "svg", "line",
                      "text", "rect", "table", "thead", "tbody", "tr", "th", "td", "p", "code", "select", "option",
                      "footer", "pre"});
}

// Event handlers, style and src are not in the list, so a stored text such as the image with
// onerror is caught even if its tag name were allowed.
bool IsAttribute(std::string_view name) {
  return OneOf(name, {"lang", "charset", "name", "content", "rel", "href", "class", "aria-current", "method",
                      "action", "type", "value", "required", "placeholder", "id", "data-value", "viewBox", "role",
                      "aria-label", "x1", "y1", "x2", "y2", "x", "y", "text-anchor", "width", "height",
                      "data-call-id", "aria-sort", "colspan", "selected", "data-rejected-id", "data-label",
                      "data-alert", "data-channel"});
}

// Digits are needed for names such as h1 and x2, the hyphen for aria-label. Any other byte ends a
// name, and CheckMarkup then judges that byte.
bool IsNameByte(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }

// The semicolon is part of the match, so "&amp" without it fails, as does a numeric form other
// than &#39;. The caller's position does not move, and the rest of the entity is then read as
// ordinary text.
void CheckEntity(std::string_view body, size_t at) {
  for (const std::string_view entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"}) {
    if (body.substr(at, entity.size()) == entity) return;
  }
  Broken("an & that starts no entity", std::string(body.substr(at, 40)));
}

// Every tag one the pages write, every attribute known and quoted.
void CheckMarkup(std::string_view body) {
  constexpr std::string_view kDoctype = "<!DOCTYPE html>";
  size_t i = 0;
  while (i < body.size()) {
    if (body[i] == '&') CheckEntity(body, i);
    // In text these two must appear as entities. Quotes and brackets that belong to a tag never
    // get here, because the tag branch below consumes the whole tag before i moves on.
    if (body[i] == '>' || body[i] == '"') Broken("a bare > or \" in text", std::string(body.substr(i, 60)));
    if (body[i] != '<') {
      ++i;
      continue;
    }
    // The doctype is skipped whole because '!' is no name byte, so the tag branch would see an
    // empty name and refuse it.
    if (body.substr(i, kDoctype.size()) == kDoctype) {
      i += kDoctype.size();
      continue;
    }
    size_t at = i + 1;
    // A closing tag takes the same path as an opening one from here on, so its name is checked
    // against the same list.
    if (at < body.size() && body[at] == '/') ++at;
    const size_t nameFrom = at;
    while (at < body.size() && IsNameByte(body[at])) ++at;
    if (!IsTag(body.substr(nameFrom, at - nameFrom))) Broken("an unknown tag", std::string(body.substr(i, 60)));
    // At the start of each round, at stands just behind the tag's name or behind an attribute.
    // Only '>', "/>" or a single space may follow. In <a href="/x"> the first round sees the space
    // and reads href and its value, and the second sees '>' and stops.
    while (true) {
      if (at >= body.size()) Broken("a tag without its end", std::string(body.substr(i, 60)));
      if (body[at] == '>') break;
      // Stepping over the slash leaves at on the '>', as in the other way out, so the common i =
      // at + 1 fits both.
      if (body.substr(at, 2) == "/>") {
        ++at;
        break;
      }
      if (body[at] != ' ') Broken("a tag with stray bytes", std::string(body.substr(i, 60)));
      ++at;
      const size_t attributeFrom = at;
      while (at < body.size() && IsNameByte(body[at])) ++at;
      // A second space, or a space before '>', leaves an empty name, which is in no list and is
      // reported here.
      if (!IsAttribute(body.substr(attributeFrom, at - attributeFrom))) {
        Broken("an unknown attribute", std::string(body.substr(i, 80)));
      }
      // Without '=' the attribute stands alone, as required and selected may, and the next round
      // goes on from the byte behind its name.
      if (at < body.size() && body[at] == '=') {
        if (at + 1 >= body.size() || body[at + 1] != '"') Broken("an unquoted value", std::string(body.substr(i, 80)));
        at += 2;
        while (at < body.size() && body[at] != '"') {
          if (body[at] == '<' || body[at] == '>') Broken("a < or > in a value", std::string(body.substr(i, 80)));
          if (body[at] == '&') CheckEntity(body, at);
          ++at;
        }
        // Steps over the closing quote. If the value ran to the end of the body, at is now past
        // it, and the next round reports a tag without its end.
        ++at;
      }
    }
    i = at + 1;
  }
}

// The byte checks come first and apply to every type of answer; the markup is parsed only once the
// body is known to be UTF-8 without stray control bytes.
void CheckAnswer(const Response& response, const std::string& body, const std::string& request) {
  if (!OneOf(std::to_string(response.status), {"200", "400", "401", "404", "413"})) {
    Broken("a status outside 200 400 401 404 413", std::to_string(response.status) + "\n" + request);
  }
  const std::string* type = response.Header("Content-Type");
  // A missing type has to be caught here, since it is dereferenced below.
  if (type == nullptr || response.Header("Content-Security-Policy") == nullptr ||
      response.Header("X-Content-Type-Options") == nullptr) {
    Broken("an answer without its headers", request);
  }
  // CSV lines end in CR LF (RFC 4180); nothing else has a CR.
  const bool csv = type->starts_with("text/csv");
  for (size_t i = 0; i < body.size();) {
    const size_t length = Utf8Length(body, i);
    if (length == 0) Broken("a body that is not UTF-8", request);
    const auto byte = static_cast<unsigned char>(body[i]);
    // A CR passes only in a CSV and only directly before an LF. A tab is refused everywhere.
    const bool lineEnd = byte == '\n' || (csv && byte == '\r' && i + 1 < body.size() && body[i + 1] == '\n');
    if (length == 1 && (byte < 0x20 || byte == 0x7F) && !lineEnd) Broken("a control byte in a body", request);
    i += length;
  }
  if (type->starts_with("text/html")) {
    CheckMarkup(body);
  } else if (type->starts_with("text/plain") && body.find('<') != std::string::npos) {
    Broken("a < in a plain answer", body);
  }
}

// GCC 12 at -O2 and above takes a short literal assigned to a member of a
// default-made SiteSettings for a read of uninitialised bytes
// (-Wmaybe-uninitialized inside std::string); built whole, it sees none.
smdr::host::web::SiteSettings SettingsOf(uint8_t flags) {
  // Bit 0 sets the password and bit 1 the list of host names, so flags 3 gives both and 0 neither.
  // The day is fixed, so that an input gives the same answer whenever it is replayed; it lies
  // shortly after the stored calls.
  return {.password = (flags & 1) != 0 ? std::string("pw") : std::string(),
          .today = "2000-01-15",
          .hosts = (flags & 2) != 0 ? std::vector<std::string>{"127.0.0.1:8080", "localhost:8080"}
                                    : std::vector<std::string>(),
          .people = nullptr,
          .limits = {},
          .masks = {},
          .secure = false,
          .readerLock = nullptr};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The flag byte is read unconditionally below, so an empty input has to leave first.
  if (size == 0) return 0;
  const smdr::host::web::SiteSettings settings = SettingsOf(data[0]);
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string> lines;
  size_t from = 0;
  // The <= lets an input that is empty or ends in a line feed yield a last, empty line. An input
  // of the flag byte alone thus has an empty method and the path "/".
  while (from <= input.size()) {
    const size_t end = input.find('\n', from);
    lines.push_back(input.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  Request request;
  request.method = lines.size() > 0 ? lines[0] : "GET";
  const std::string target = lines.size() > 1 ? lines[1] : "/";
  const size_t question = target.find('?');
  // Without a '?' question is npos and the whole target is the path. Only the first one splits:
  // "/a?b=1?c" gives the query "b=1?c".
  request.path = target.substr(0, question);
  if (question != std::string::npos) request.query = target.substr(question + 1);
  for (size_t i = 2; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    // A line without a colon is dropped rather than refused. From the others one leading space is
    // removed, so a value can still start with a space, be empty or contain further colons.
    if (colon == std::string::npos) continue;
    std::string value = lines[i].substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    request.headers.emplace_back(lines[i].substr(0, colon), value);
  }

  // Shared by all inputs, so the database is built once, on the first input that is not empty.
  static smdr::host::SqliteReader reader(Database());
  Response response = smdr::host::web::HandleRequest(reader, settings, request);
  std::string body = response.body;
  // A long answer continues through more, which gets the same string until it returns false. The
  // limit of 100 calls bounds the time one input can take, and the checks then run on the body as
  // it stands.
  for (int piece = 0; response.more && piece < 100; ++piece) {
    if (!response.more(body)) break;
  }
  CheckAnswer(response, body, input);
  return 0;
}
