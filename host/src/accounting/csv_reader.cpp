/*
 * Splits CSV text into records while tracking line and column, and holds the helpers that check
 * names, read files and word faults. Next skips empty lines, then calls ReadField until no
 * separator follows; all reading moves through Advance, which keeps the position right. The first
 * fault is kept in the reader and ends it for good: later calls to Next return false. The reader
 * only views the text, so the caller must keep the bytes alive.
 */
#include "accounting/csv_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace smdr::host::accounting {

CsvReader::CsvReader(std::string_view text) : text_(text) {
  // Skipped without Advance, so the first character after the mark is still at column 1.
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
}

void CsvReader::Advance() {
  const unsigned char c = static_cast<unsigned char>(text_[at_++]);
  if (c == '\n') {
    ++line_;
    column_ = 1;
    return;
  }
  // UTF-8 continuation bytes belong to the character before them.
  if ((c & 0xC0) != 0x80) ++column_;
}

// Returns false so that ReadField can pass it on directly. The pointer is stored, not the text, so
// `fault` must outlive the reader, as string literals do.
bool CsvReader::Fail(const char* fault, int line, int column) {
  fault_ = fault;
  faultAt_ = {line, column};
  return false;
}

// Reads one field and the separator after it; true when another field of the
// same record follows.
bool CsvReader::ReadField(CsvField& field) {
  field.text.clear();
  field.line = line_;
  field.column = column_;
  if (!AtEnd() && Peek() == '"') {
    Advance();
    for (;;) {
      // Reported at the opening quote, since the end of the text would not show where the field
      // began.
      if (AtEnd()) return Fail("a quoted field that never ends", field.line, field.column);
      // A doubled quote stands for one and the field goes on; a single one closes it. "a""b" in
      // quotes reads as a"b. Commas and line breaks met here are kept as text.
      if (Peek() == '"') {
        if (at_ + 1 < text_.size() && Peek(1) == '"') {
          field.text += '"';
          Advance();
          Advance();
          continue;
        }
        Advance();
        break;
      }
      field.text += Peek();
      Advance();
    }
    if (AtEnd() || Peek() == '\n') return false;
    if (Peek() == ',') {
      Advance();
      return true;
    }
    // The line end is left unread, so that Next can record the end position before it steps over
    // it.
    if (Peek() == '\r' && at_ + 1 < text_.size() && Peek(1) == '\n') return false;
    return Fail("text after the closing quote", line_, column_);
  }
  for (;;) {
    if (AtEnd() || Peek() == '\n') return false;
    const char c = Peek();
    if (c == ',') {
      Advance();
      return true;
    }
    if (c == '\r') {
      if (at_ + 1 < text_.size() && Peek(1) == '\n') return false;
      return Fail("a carriage return without a line feed", line_, column_);
    }
    if (c == '"') return Fail("a quote inside a field that does not start with one", line_, column_);
    field.text += c;
    Advance();
  }
}

bool CsvReader::Next(CsvRecord& record) {
  if (fault_ != nullptr) return false;
  for (;;) {
    if (AtEnd()) return false;
    if (Peek() == '\n') {
      Advance();
      continue;
    }
    if (Peek() == '\r' && at_ + 1 < text_.size() && Peek(1) == '\n') {
      Advance();
      Advance();
      continue;
    }
    break;
  }
  record.line = line_;
  std::size_t count = 0;
  bool more = true;
  while (more) {
    // Field objects of an earlier record are reused, which is why the resize below must drop those
    // left from a longer one.
    if (record.fields.size() <= count) record.fields.emplace_back();
    more = ReadField(record.fields[count]);
    // ReadField returns false both for the last field and for a fault; only fault_ tells them
    // apart. After a fault the record is partly filled.
    if (fault_ != nullptr) return false;
    ++count;
  }
  record.fields.resize(count);
  record.endLine = line_;
  record.endColumn = column_;
  // A carriage return here has a line feed after it, as ReadField refuses any other.
  if (!AtEnd() && Peek() == '\r') Advance();
  if (!AtEnd() && Peek() == '\n') Advance();
  return true;
}

// Decodes one character per round and checks its value as well as its bytes. An empty text has no
// fault; callers that need a name must test for that.
const char* NameTextFault(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7F) return "a control character in a name";
    if (c < 0x80) {
      ++at;
      continue;
    }
    int length = 0;
    uint32_t point = 0;
    if ((c & 0xE0) == 0xC0) {
      length = 2;
      point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      point = c & 0x07;
    } else {
      return "a name that is not UTF-8";
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (at + static_cast<std::size_t>(length) > text.size()) return "a name that is not UTF-8";
    for (int i = 1; i < length; ++i) {
      const unsigned char next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
      if ((next & 0xC0) != 0x80) return "a name that is not UTF-8";
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // kSmallest is indexed by length: C0 80 decodes to 0, below 0x80, so it is refused as
    // overlong.
    if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return "a name that is not UTF-8";
    }
    if (point >= 0x80 && point < 0xA0) return "a control character in a name";
    at += static_cast<std::size_t>(length);
  }
  return nullptr;
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
  bytes.clear();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  // fclose may change errno, so the read error is saved before it and put back after.
  const int error = errno;
  std::fclose(file);
  if (failed) errno = error;
  return !failed;
}

std::string FaultText(std::string_view fileName, TextPosition at, std::string_view what) {
  std::string text(fileName);
  text += ':';
  text += std::to_string(at.line);
  text += ':';
  text += std::to_string(at.column);
  text += ": ";
  text += what;
  return text;
}

}  // namespace smdr::host::accounting
