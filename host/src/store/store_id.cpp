#include "store/store_id.h"

#include <openssl/rand.h>

#include <charconv>
#include <cstring>

#include "store/statement.h"

namespace smdr::host {

std::string NewStoreId() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // the RFC 4122 variant
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

std::string SiteKey(std::string_view site) { return "site:" + std::string(site); }

static bool ToInteger(std::string_view text, int64_t& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto [stop, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && stop == end;
}

bool ReadStoreIdentity(sqlite3* db, StoreIdentity& identity, std::string& error) {
  Statement statement(db, "SELECT key, value FROM store_meta");
  if (!statement.ok()) {
    error = std::string("cannot read the store id: ") + sqlite3_errmsg(db);
    return false;
  }
  identity = StoreIdentity();
  bool numbers = true;
  Statement::Step step = Statement::Step::kRow;
  while ((step = statement.Next()) == Statement::Step::kRow) {
    const std::optional<std::string_view> name = statement.OptionalText(0);
    const std::optional<std::string_view> value = statement.OptionalText(1);
    if (!name || !value) continue;
    if (name == "store_id") identity.storeId = *value;
    if (name == "site_keyed_calls_to") numbers = ToInteger(*value, identity.siteKeyedCallsTo) && numbers;
    if (name == "site_keyed_rejected_to") numbers = ToInteger(*value, identity.siteKeyedRejectedTo) && numbers;
    if (name == "site_keyed_imports_to") numbers = ToInteger(*value, identity.siteKeyedImportsTo) && numbers;
  }
  if (step != Statement::Step::kDone) {
    error = std::string("cannot read the store id: ") + sqlite3_errmsg(db);
    return false;
  }
  if (identity.storeId.empty() || !numbers) {
    error = "the database has no store id of its own (its store_meta table is damaged)";
    return false;
  }
  return true;
}

}  // namespace smdr::host
