/*
 * Makes random store ids, reads a database's identity from the key and value rows of store_meta,
 * and tells which store id a row belongs to. ReadStoreIdentity collects the rows in whatever order
 * they come and accepts the result only when it is complete. StoreOf then compares a row id with
 * the limits found there, from the oldest to the newest. BeginStoreEpoch reads the identity again
 * before it writes the next epoch through SetMeta, all on the caller's connection and in the
 * caller's transaction.
 */
#include "store/store_id.h"

#include <openssl/rand.h>

#include <charconv>
#include <cstring>

#include "store/statement.h"

namespace smdr::host {

std::string NewStoreId() {
  unsigned char bytes[16];
  // Without random bytes no id is made, so a caller has to test for the empty string before
  // storing it.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  // The high four bits are replaced by 0100: 0xab becomes 0x4b.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  // The top two bits become 10, so 0xff turns into 0xbf and this group starts with 8, 9, a or b.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // the RFC 4122 variant
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

std::string SiteKey(std::string_view site) { return "site:" + std::string(site); }

// True only when the whole text is one number that fits: "" and "12x" fail, and so does a leading
// blank or plus sign.
static bool ToInteger(std::string_view text, int64_t& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto [stop, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && stop == end;
}

int64_t StoreEpoch::To(KeyedTable table) const {
  switch (table) {
    case KeyedTable::kCalls: return callsTo;
    case KeyedTable::kRejected: return rejectedTo;
    case KeyedTable::kImports: return importsTo;
  }
  return callsTo;
}

int64_t StoreIdentity::SiteKeyedTo(KeyedTable table) const {
  switch (table) {
    case KeyedTable::kCalls: return siteKeyedCallsTo;
    case KeyedTable::kRejected: return siteKeyedRejectedTo;
    case KeyedTable::kImports: return siteKeyedImportsTo;
  }
  return siteKeyedCallsTo;
}

// The first limit that reaches the id wins, so the epochs must stand oldest first. With
// siteKeyedCallsTo 100 and one epoch up to call 250, call 100 gives the empty text, 101 to 250 the
// epoch's id, and 251 the present one.
const std::string& StoreIdentity::StoreOf(KeyedTable table, int64_t id) const {
  // Static because the result is a reference and has to outlive the call.
  static const std::string kSiteKeyed;
  if (id <= SiteKeyedTo(table)) return kSiteKeyed;
  for (const StoreEpoch& epoch : epochs) {
    if (id <= epoch.To(table)) return epoch.storeId;
  }
  return storeId;
}

// store_meta keeps each epoch under its number: epoch.N.store_id,
// epoch.N.calls_to, epoch.N.rejected_to, epoch.N.imports_to.
static bool ReadEpochField(std::string_view name, std::string_view value, std::vector<StoreEpoch>& epochs,
                           bool& numbers) {
  if (!name.starts_with("epoch.")) return false;
  const std::string_view rest = name.substr(6);
  const size_t dot = rest.find('.');
  int64_t number = 0;
  // The upper bound keeps a damaged key from growing the vector to an enormous size below.
  if (dot == std::string_view::npos || !ToInteger(rest.substr(0, dot), number) || number < 1 || number > 1000) {
    numbers = false;
    return true;
  }
  // The query sets no order, so epoch 3 may arrive before epoch 1. A number that never arrives
  // leaves an entry with an empty id, which ReadStoreIdentity refuses.
  if (epochs.size() < static_cast<size_t>(number)) epochs.resize(static_cast<size_t>(number));
  StoreEpoch& epoch = epochs[static_cast<size_t>(number - 1)];
  const std::string_view field = rest.substr(dot + 1);
  if (field == "store_id") epoch.storeId = value;
  // ToInteger stands first so that the value is parsed even after an earlier failure, and a
  // failure once noted stays noted.
  if (field == "calls_to") numbers = ToInteger(value, epoch.callsTo) && numbers;
  if (field == "rejected_to") numbers = ToInteger(value, epoch.rejectedTo) && numbers;
  if (field == "imports_to") numbers = ToInteger(value, epoch.importsTo) && numbers;
  return true;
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
    ReadEpochField(*name, *value, identity.epochs, numbers);
  }
  // The loop also ends on a failed step; only kDone proves that every row was seen.
  if (step != Statement::Step::kDone) {
    error = std::string("cannot read the store id: ") + sqlite3_errmsg(db);
    return false;
  }
  bool epochs = true;
  for (const StoreEpoch& epoch : identity.epochs) epochs = epochs && !epoch.storeId.empty();
  if (identity.storeId.empty() || !numbers || !epochs) {
    error = "the database has no store id of its own (its store_meta table is damaged)";
    return false;
  }
  return true;
}

static bool SetMeta(sqlite3* db, const std::string& key, const std::string& value, std::string& error) {
  Statement set(db, "INSERT INTO store_meta (key, value) VALUES (?1, ?2)"
                    " ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  if (set.ok() && set.Bind(key).Bind(value).Run()) return true;
  error = "cannot write the store id: " + set.error();
  return false;
}

// closing.storeId and newStoreId must not be empty, or ReadStoreIdentity will refuse the database
// afterwards.
bool BeginStoreEpoch(sqlite3* db, const StoreIdentity& identity, const StoreEpoch& closing,
                     const std::string& newStoreId, std::string& error) {
  StoreIdentity now;
  if (!ReadStoreIdentity(db, now, error)) return false;
  if (now.storeId != identity.storeId || now.epochs.size() != identity.epochs.size()) {
    error = "the store id of the database changed meanwhile (another run began a new epoch)";
    return false;
  }
  // Epochs count from 1: with two already stored, the new keys start with "epoch.3.".
  const std::string prefix = "epoch." + std::to_string(now.epochs.size() + 1) + ".";
  // The chain stops at the first failed write and leaves the earlier ones in place, so the caller
  // has to roll back on false.
  return SetMeta(db, prefix + "store_id", closing.storeId, error) &&
         SetMeta(db, prefix + "calls_to", std::to_string(closing.callsTo), error) &&
         SetMeta(db, prefix + "rejected_to", std::to_string(closing.rejectedTo), error) &&
         SetMeta(db, prefix + "imports_to", std::to_string(closing.importsTo), error) &&
         SetMeta(db, "store_id", newStoreId, error);
}

}  // namespace smdr::host
