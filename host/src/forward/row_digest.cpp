#include "forward/row_digest.h"

#include <openssl/evp.h>

#include <charconv>

#include "dates/iso_date.h"
#include "forward/copy_text.h"

namespace smdr::host {

const DigestedTable& CallsDigest() {
  static const DigestedTable table = {
      "calls",
      {{'T', "{site}", "site"},
       {'I', "{id}", "local_id"},
       {'D', "call_date", "call_date"},
       {'S', "call_start", "call_start"},
       {'I', "duration_s", "duration_s"},
       {'B', "extension", "extension", "extension_bytes"},
       {'I', "pulses", "pulses"},
       {'B', "dialed_number", "dialed_number", "dialed_number_bytes"},
       {'I', "call_kind", "call_kind"},
       {'T', "destination", "destination", nullptr, false},
       {'T', "class", "class", nullptr, false},
       {'I', "cost_cents", "cost_cents", nullptr, false},
       {'I', "tariff_id", "tariff_id", nullptr, false}}};
  return table;
}

const DigestedTable& RejectedDigest() {
  static const DigestedTable table = {"rejected",
                                      {{'T', "{site}", "site"},
                                       {'I', "{id}", "local_id"},
                                       {'T', "source", "source"},
                                       {'U', "received_at", "received_at"},
                                       {'T', "reason", "reason"},
                                       {'X', "line", "line"}}};
  return table;
}

// What makes an import the import it is, is where and when it began; its
// figures change while it runs and travel again whenever they do.
const DigestedTable& ImportsDigest() {
  static const DigestedTable table = {"imports",
                                      {{'T', "{site}", "site"},
                                       {'I', "{id}", "local_id"},
                                       {'T', "source", "source"},
                                       {'U', "started_at", "started_at"},
                                       {'I', "file_size", "file_size", nullptr, false},
                                       {'T', "file_sha256", "file_sha256", nullptr, false},
                                       {'T', "file_identity", "file_identity", nullptr, false},
                                       {'I', "end_offset", "end_offset", nullptr, false},
                                       {'T', "layout", "layout", nullptr, false},
                                       {'U', "finished_at", "finished_at", nullptr, false},
                                       {'I', "lines_read", "lines_read", nullptr, false},
                                       {'I', "calls_stored", "calls_stored", nullptr, false},
                                       {'I', "duplicates_skipped", "duplicates_skipped", nullptr, false},
                                       {'I', "calls_rejected", "calls_rejected", nullptr, false},
                                       {'T', "status", "status", nullptr, false},
                                       {'T', "error", "error", nullptr, false}}};
  return table;
}

static void AppendInteger(std::string& out, int64_t value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

static void AppendHex(std::string& out, std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  for (const char c : bytes) {
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 0x0F];
  }
}

static std::string_view Bytes(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return {text == nullptr ? "" : text, static_cast<size_t>(sqlite3_value_bytes(value))};
}

// Appends one field of the canonical text. A day or time that does not
// read as one is kept as "?" and its bytes, which matches nothing central.
static void AppendField(std::string& out, std::string& scratch, char kind, sqlite3_value* value) {
  if (sqlite3_value_type(value) == SQLITE_NULL) {
    out += "-|";
    return;
  }
  switch (kind) {
    case 'T': {
      scratch.clear();
      AppendValidUtf8(scratch, Bytes(value));
      AppendInteger(out, static_cast<int64_t>(scratch.size()));
      out += ':';
      out += scratch;
      break;
    }
    case 'B': {
      const std::string_view bytes = Bytes(value);
      scratch.clear();
      if (AppendValidUtf8(scratch, bytes)) {
        out += 't';
        AppendInteger(out, static_cast<int64_t>(bytes.size()));
        out += ':';
        out += bytes;
      } else {
        out += 'b';
        AppendHex(out, bytes);
      }
      break;
    }
    case 'X':
      AppendHex(out, Bytes(value));
      break;
    case 'D':
    case 'S':
    case 'U': {
      const std::string_view text = Bytes(value);
      const std::optional<int64_t> day =
          kind == 'D' && IsCalendarDate(text) ? std::optional<int64_t>(DayNumber(text)) : std::nullopt;
      const std::optional<int64_t> number = kind == 'D' ? day : SecondsOfIsoDateTime(text);
      if (!number) {
        out += '?';
        out += text;
        break;
      }
      AppendInteger(out, *number);
      break;
    }
    default:  // 'I'
      AppendInteger(out, sqlite3_value_int64(value));
      break;
  }
  out += '|';
}

namespace {
// MD5 fetched once: OpenSSL 3 looks an algorithm up on every use otherwise,
// which costs more than hashing a row.
struct DigestContext {
  DigestContext() : md5(EVP_MD_fetch(nullptr, "MD5", nullptr)), context(EVP_MD_CTX_new()) {}
  ~DigestContext() {
    EVP_MD_CTX_free(context);
    EVP_MD_free(md5);
  }
  EVP_MD* md5;
  EVP_MD_CTX* context;
  std::string text;
  std::string scratch;
};
}  // namespace

int64_t RowDigest(std::string_view kinds, int count, sqlite3_value** values) {
  thread_local DigestContext digest;
  std::string& text = digest.text;
  text.clear();
  for (int i = 0; i < count; ++i) {
    AppendField(text, digest.scratch, i < static_cast<int>(kinds.size()) ? kinds[static_cast<size_t>(i)] : 'I',
                values[i]);
  }
  unsigned char md5[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (digest.context == nullptr || digest.md5 == nullptr || EVP_DigestInit_ex(digest.context, digest.md5, nullptr) != 1 ||
      EVP_DigestUpdate(digest.context, text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(digest.context, md5, &length) != 1 || length < 6) {
    return -1;  // never a digest: the range then differs, and is looked at
  }
  int64_t value = 0;
  for (int i = 0; i < 6; ++i) value = (value << 8) | md5[i];
  return value;
}

static void DigestFunction(sqlite3_context* context, int count, sqlite3_value** values) {
  if (count < 1) {
    sqlite3_result_error(context, "smdr_row_digest needs the kinds of its values", -1);
    return;
  }
  sqlite3_result_int64(context, RowDigest(Bytes(values[0]), count - 1, values + 1));
}

bool RegisterRowDigest(sqlite3* db, std::string& error) {
  if (sqlite3_create_function(db, "smdr_row_digest", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                              DigestFunction, nullptr, nullptr) == SQLITE_OK) {
    return true;
  }
  error = std::string("cannot register the row digest: ") + sqlite3_errmsg(db);
  return false;
}

std::string LocalDigestSql(const DigestedTable& table, const std::string& alias, const std::string& id,
                           const std::string& site, bool identityOnly) {
  std::string kinds, columns;
  for (const DigestField& field : table.fields) {
    if (identityOnly && !field.identity) continue;
    kinds += field.kind;
    const std::string local = field.local;
    columns += ", ";
    if (local == "{id}") {
      columns += id;
    } else if (local == "{site}") {
      columns += site;
    } else {
      columns += alias + "." + local;
    }
  }
  return "smdr_row_digest('" + kinds + "'" + columns + ")";
}

static std::string CentralField(const DigestField& field) {
  const std::string c = field.central;
  switch (field.kind) {
    case 'T': return "COALESCE(octet_length(" + c + ")::text || ':' || " + c + ", '-')";
    case 'B':
      return "CASE WHEN " + c + " IS NULL THEN '-' WHEN " + field.centralBytes + " IS NULL THEN 't' || octet_length(" +
             c + ")::text || ':' || " + c + " ELSE 'b' || encode(" + field.centralBytes + ", 'hex') END";
    case 'X': return "COALESCE(encode(" + c + ", 'hex'), '-')";
    case 'D': return "COALESCE((" + c + " - DATE '1970-01-01')::text, '-')";
    case 'S': return "COALESCE(extract(epoch FROM " + c + ")::bigint::text, '-')";
    case 'U': return "COALESCE(extract(epoch FROM (" + c + " AT TIME ZONE 'UTC'))::bigint::text, '-')";
    default: return "COALESCE(" + c + "::text, '-')";
  }
}

std::string CentralDigestSql(const DigestedTable& table, bool identityOnly) {
  std::string text;
  for (const DigestField& field : table.fields) {
    if (identityOnly && !field.identity) continue;
    if (!text.empty()) text += " || ";
    text += CentralField(field) + " || '|'";
  }
  return "('x' || substr(md5(" + text + "), 1, 12))::bit(48)::bigint";
}

}  // namespace smdr::host
