#include "store/call_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string_view>

#include "store/full_disk.h"

namespace smdr::host {

CallSpool::~CallSpool() {
  if (fd_ >= 0) close(fd_);
}

bool CallSpool::Exists() const {
  struct stat status = {};
  return stat(path_.c_str(), &status) == 0;
}

// Every byte outside printable ASCII as \u00XX, so that the PBX's bytes come
// back exactly as they went in.
static void AppendBytes(std::string& out, std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\') {
      out += c;
      continue;
    }
    out += "\\u00";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  out += '"';
}

// Starts with a comma, so something must already stand in the object; Append's opening "v" field
// sees to that.
static void AppendField(std::string& out, const char* name, int64_t value) {
  out += ",\"";
  out += name;
  out += "\":";
  out += std::to_string(value);
}

static void AppendField(std::string& out, const char* name, std::string_view text) {
  out += ",\"";
  out += name;
  out += "\":";
  AppendBytes(out, text);
}

// The failure's errno as words; a full disk in the words the host uses
// wherever a disk is full.
std::string CallSpool::Why(int error) {
  diskFull_ = ErrnoIsFullDisk(error, path_);
  return diskFull_ ? FullDiskText(path_) : strerror(error);
}

bool CallSpool::Append(const CallRow& row, int64_t importId, uint32_t occurrence) {
  diskFull_ = false;
  // Opened at the first append, so no file appears until a call needs one. The descriptor then
  // stays open for later appends until Remove or the destructor closes it.
  if (fd_ < 0) {
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd_ < 0) {
      error_ = "cannot open the spool " + path_ + ": " + Why(errno);
      return false;
    }
  }
  line_ = "{\"v\":1";
  AppendField(line_, "call_date", row.callDate);
  AppendField(line_, "call_start", row.callStart);
  AppendField(line_, "duration_s", row.durationSeconds);
  AppendField(line_, "extension", row.extension);
  AppendField(line_, "pulses", row.pulses);
  AppendField(line_, "dialed_number", row.dialedNumber);
  AppendField(line_, "call_kind", row.callKind);
  AppendField(line_, "reserved1", row.reserved1);
  AppendField(line_, "reserved2", row.reserved2);
  AppendField(line_, "source", row.source);
  // receivedAt becomes a string_view here, so it must point to a terminated string and not be
  // null.
  AppendField(line_, "received_at", row.receivedAt);
  AppendField(line_, "import_id", importId);
  // Left out when 0; the reader's slot starts at 0, so the call comes back the same.
  if (occurrence > 0) AppendField(line_, "occurrence", static_cast<int64_t>(occurrence));
  // The four tariff fields go out together or not at all, which is what Fill tests for when it
  // reads them back.
  if (row.costCents) {
    AppendField(line_, "destination", row.destination);
    AppendField(line_, "class", row.callClass);
    AppendField(line_, "cost_cents", *row.costCents);
    AppendField(line_, "tariff_id", row.tariffId);
  }
  AppendField(line_, "direction", row.direction);
  if (!row.trunk.empty()) AppendField(line_, "trunk", row.trunk);
  if (!row.callerNumber.empty()) AppendField(line_, "caller_number", row.callerNumber);
  if (!row.accountCode.empty()) AppendField(line_, "account_code", row.accountCode);
  if (row.pbxCostCents) AppendField(line_, "pbx_cost_cents", *row.pbxCostCents);
  line_ += "}\n";
  // Where the line starts: a line the disk took only in part is cut off
  // again, so that the spool stays whole for the next append.
  const off_t before = lseek(fd_, 0, SEEK_END);
  size_t done = 0;
  // write may take less than it was given: after 120 bytes of a 300-byte line the next round goes
  // on at byte 120.
  while (done < line_.size()) {
    const ssize_t written = write(fd_, line_.data() + done, line_.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of 0 bytes sets no errno, so it is reported as a full disk. The message is built
      // before ftruncate, which could change errno.
      error_ = "cannot append to the spool " + path_ + ": " + Why(written < 0 ? errno : ENOSPC);
      if (before >= 0 && ftruncate(fd_, before) != 0) error_ += "; its last line is cut";
      return false;
    }
    done += static_cast<size_t>(written);
  }
  // Until this succeeds the line may exist in memory only. On failure it is cut off again, so that
  // a call reported as not spooled does not turn up in a later replay.
  if (fdatasync(fd_) != 0) {
    error_ = "cannot sync the spool " + path_ + ": " + Why(errno);
    if (before >= 0 && ftruncate(fd_, before) != 0) error_ += "; its last line is cut";
    return false;
  }
  return true;
}

namespace {

// Reads back exactly what Append wrote: a flat object of strings and numbers.
class SpoolLine {
 public:
  explicit SpoolLine(std::string_view text) : text_(text) {}

  // Must return true before Fill is used. An empty object passes here, but Fill then refuses it
  // because its date has no 10 characters.
  bool Parse() {
    if (!Take('{')) return false;
    for (bool first = true; !Take('}'); first = false) {
      if (!first && !Take(',')) return false;
      std::string name;
      if (!String(name) || !Take(':')) return false;
      if (at_ < text_.size() && text_[at_] == '"') {
        std::string value;
        if (!String(value)) return false;
        NoteRated(Slot(name), true);
        texts_[Slot(name)] = std::move(value);
        continue;
      }
      int64_t value = 0;
      // A number too large for int64_t gives an error here, and the line is refused instead of
      // being stored with a wrong value.
      const auto [end, ec] = std::from_chars(text_.data() + at_, text_.data() + text_.size(), value);
      if (ec != std::errc()) return false;
      at_ = static_cast<size_t>(end - text_.data());
      NoteRated(Slot(name), false);
      if (name == "pbx_cost_cents") hasPbxCost_ = true;
      numbers_[Slot(name)] = value;
    }
    return at_ == text_.size();
  }

  // The row's views and receivedAt point into this object's texts_, so the SpoolLine must outlive
  // every use of the row.
  bool Fill(CallRow& row, int64_t& importId, uint32_t& occurrence) {
    // With exactly 10 and 19 characters, the copies of 11 and 20 bytes take the closing zero along
    // and fill the row's arrays to the last byte.
    if (texts_[0].size() != 10 || texts_[1].size() != 19) return false;
    std::memcpy(row.callDate, texts_[0].c_str(), 11);
    std::memcpy(row.callStart, texts_[1].c_str(), 20);
    row.extension = texts_[2];
    row.dialedNumber = texts_[3];
    row.source = texts_[4];
    row.receivedAt = texts_[5].c_str();
    row.durationSeconds = numbers_[0];
    row.pulses = static_cast<int32_t>(numbers_[1]);
    row.callKind = static_cast<int32_t>(numbers_[2]);
    row.reserved1 = static_cast<int32_t>(numbers_[3]);
    row.reserved2 = static_cast<int32_t>(numbers_[4]);
    importId = numbers_[5];
    // Checked before the cast, which would otherwise wrap a larger or negative number into a
    // plausible occurrence.
    if (numbers_[8] < 0 || numbers_[8] > UINT32_MAX) return false;
    occurrence = static_cast<uint32_t>(numbers_[8]);
    if (rated_ == kRatedFields) {
      row.destination = texts_[6];
      row.callClass = texts_[7];
      row.costCents = numbers_[6];
      row.tariffId = numbers_[7];
    }
    // A spool written before directions holds outgoing calls only.
    if (!texts_[9].empty()) row.direction = texts_[9];
    row.trunk = texts_[10];
    row.callerNumber = texts_[11];
    row.accountCode = texts_[12];
    // The flag tells a printed cost of 0 from no cost at all; the slot holds 0 in both cases.
    if (hasPbxCost_) row.pbxCostCents = numbers_[9];
    return true;
  }

 private:
  // A field's slot among the texts or the numbers; the last slot is spare,
  // for "v" and anything newer.
  static int Slot(const std::string& name) {
    // A name's position is its index in texts_ or numbers_, and Fill uses those indexes as bare
    // numbers. New names take the place of a blank entry or go at the end, with both tables kept
    // at kSlots - 1 entries.
    static const char* const kTexts[] = {"call_date",  "call_start", "extension",     "dialed_number",
                                         "source",     "received_at", "destination",  "class",
                                         "",           "direction",  "trunk",         "caller_number",
                                         "account_code"};
    static const char* const kNumbers[] = {"duration_s", "pulses",         "call_kind", "reserved1", "reserved2",
                                           "import_id",  "cost_cents",     "tariff_id", "occurrence",
                                           "pbx_cost_cents", "", "", ""};
    for (int i = 0; i < kSlots - 1; ++i) {
      if (name == kTexts[i] || name == kNumbers[i]) return i;
    }
    return kSlots - 1;
  }

  void NoteRated(int slot, bool text) {
    // Gives each tariff field a bit: destination 1, class 2, cost_cents 4, tariff_id 8. Together
    // they make 15, which is kRatedFields; class, for instance, is slot 7 as text, so 1 << 1.
    if (slot == 6 || slot == 7) rated_ |= 1 << (slot - 6 + (text ? 0 : 2));
  }

  bool Take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (at_ < text_.size() && text_[at_] != '"') {
      if (text_[at_] != '\\') {
        out += text_[at_++];
        continue;
      }
      // The one escape AppendBytes writes is accepted; the length test comes first, so the two
      // digits are there to be read.
      if (at_ + 6 > text_.size() || text_.compare(at_, 4, "\\u00") != 0) return false;
      const int high = HexDigit(text_[at_ + 4]);
      const int low = HexDigit(text_[at_ + 5]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      at_ += 6;
    }
    return Take('"');
  }

  static constexpr int kSlots = 14;
  static constexpr int kRatedFields = 15;  // destination, class, cost_cents and tariff_id all present
  std::string_view text_;
  size_t at_ = 0;
  std::string texts_[kSlots];
  int64_t numbers_[kSlots] = {};
  int rated_ = 0;
  bool hasPbxCost_ = false;
};

}  // namespace

// The row passed to `take` is valid during that call only, so `take` copies what it keeps. When it
// returns false, reading ends and error_ is left as it was. Calls ahead of a damaged line have
// been handed over already.
bool CallSpool::ReadAll(const std::function<bool(const CallRow&, int64_t, uint32_t)>& take) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    error_ = "cannot read the spool " + path_ + ": " + strerror(errno);
    return false;
  }
  std::string text;
  uint64_t number = 0;
  while (std::getline(in, text)) {
    ++number;
    // getline reaches the end of the file only when no newline closed the line, and Append ends
    // each line with one. A last line that lacks just its newline still parses and is handed over.
    const bool complete = !in.eof();
    SpoolLine line(text);
    CallRow row{};
    int64_t importId = 0;
    uint32_t occurrence = 0;
    if (!line.Parse() || !line.Fill(row, importId, occurrence)) {
      if (!complete) break;  // torn by a crash in the middle of an append
      error_ = "line " + std::to_string(number) + " of the spool " + path_ + " is damaged";
      return false;
    }
    if (!take(row, importId, occurrence)) return false;
  }
  return true;
}

bool CallSpool::Remove() {
  // Without this, the next Append would go on writing to the unlinked file, and its calls would
  // vanish at close.
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (unlink(path_.c_str()) == 0 || errno == ENOENT) return true;
  error_ = "cannot remove the spool " + path_ + ": " + strerror(errno);
  return false;
}

}  // namespace smdr::host
