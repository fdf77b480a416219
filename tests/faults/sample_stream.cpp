/*
 * Loads recorded byte streams with the calls they must yield, and writes a stored call in the same
 * tab-separated text, so that a test can compare the two as strings. LoadSampleStream reads two
 * files with one base name, the raw bytes and the expected rows. The line functions work on raw
 * bytes alone, and no function here keeps state between calls.
 */
#include "sample_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace smdr::test {

// Binary mode keeps CR and LF as the file holds them, on which offsets into the bytes depend. A
// file that cannot be opened gives an empty string.
static std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

static std::string HeaderField(const std::string& header, const std::string& name) {
  const std::size_t at = header.find(name + "=");
  if (at == std::string::npos) return {};
  const std::size_t start = at + name.size() + 1;
  // With no tab after the value, find gives npos and the count exceeds what is left, so substr
  // runs to the end of the line.
  return header.substr(start, header.find('\t', start) - start);
}

std::vector<std::string> SampleStreamNames(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // Given an error code, a directory that cannot be opened yields an empty range and no exception.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (entry.path().extension() == ".smdr") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

SampleStream LoadSampleStream(const std::string& directory, const std::string& name) {
  SampleStream stream;
  stream.name = name;
  stream.bytes = ReadFile(directory + "/" + name + ".smdr");
  std::istringstream expected(ReadFile(directory + "/" + name + ".expected"));
  std::string line;
  while (std::getline(expected, line)) {
    // Both settings are set anew by a # line, so the last such line counts and a field it lacks
    // becomes empty.
    if (line.rfind("#", 0) == 0) {
      stream.version = HeaderField(line, "version");
      stream.parameter = HeaderField(line, "parameter");
    } else if (line.rfind("call\t", 0) == 0) {
      stream.calls.push_back(line);
    }
  }
  return stream;
}

// The standard calendar, not the module's arithmetic, reads the day counts.
static std::string DateText(double days) {
  using namespace std::chrono;
  // Day 0 is 1899-12-30, so 1.5 gives 1899-12-31; floor drops the time of day.
  const year_month_day date{sys_days{1899y / December / 30} +
                            std::chrono::days{static_cast<long>(std::floor(days))}};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

static std::string TimeText(double days) {
  const long seconds = std::lround((days - std::floor(days)) * 86400.0);
  char text[32];
  std::snprintf(text, sizeof text, "%02ld:%02ld", seconds / 3600, seconds / 60 % 60);
  return text;
}

std::string CallRow(const StoredCall& call) {
  return "call\t" + DateText(call.callDate.value) + "\t" + TimeText(call.callStart.value) + "\t" +
         std::to_string(std::lround(call.duration.value * 86400.0)) + "\t" + call.extension +
         "\t" + std::to_string(call.pulses) + "\t" + call.dialedNumber;
}

static bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

std::vector<std::size_t> LineStarts(const std::string& bytes) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!IsLineEnd(bytes[i])) continue;
    // Two different end characters make one line end, two equal ones make two: "a\r\nb" gives 0,
    // 3, 4.
    const bool pair = i + 1 < bytes.size() && IsLineEnd(bytes[i + 1]) && bytes[i + 1] != bytes[i];
    if (pair) ++i;
    starts.push_back(i + 1);
  }
  if (starts.back() != bytes.size()) starts.push_back(bytes.size());
  return starts;
}

std::size_t StartOfLineAt(const std::string& bytes, std::size_t offset) {
  while (offset > 0 && !IsLineEnd(bytes[offset - 1])) --offset;
  return offset;
}

}  // namespace smdr::test
