// A deterministic generator of the SMDR output of a busy PBX, for the
// benchmarks and the import figures: call lines of one layout among page
// headers, column headings, separators, incoming calls that the layout drops
// and line noise (about one line in five).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace smdr::bench {

enum class Layout { kV1, kV2, kV21, kV5, kV3, kV4, kVA, kVB };

inline constexpr Layout kAllLayouts[] = {Layout::kV1, Layout::kV2, Layout::kV21, Layout::kV5,
                                         Layout::kV3, Layout::kV4, Layout::kVA,  Layout::kVB};

// "V1", "V21", "VA", ...
const char* LayoutName(Layout layout);
// The version setting that selects the layout ("" for layout 1).
const char* VersionSetting(Layout layout);
// Parses "V1", "1", "VER 21", "va", ... ; false when the text names none.
bool LayoutFromText(const std::string& text, Layout& layout);

// What a stream holds, counted while it was generated.
struct StreamCounts {
  std::uint64_t lines = 0;
  std::uint64_t callLines = 0;    // lines the layout's parser accepts
  std::uint64_t storedCalls = 0;  // accepted calls that reach StoreCall
  std::uint64_t bytes = 0;
};

class CallStream {
 public:
  CallStream(Layout layout, std::uint32_t seed);

  // Minutes the PBX clock moves on between two calls, on average (1 unless
  // set): a log of N calls spans about N times this.
  void SetMinutesBetweenCalls(std::uint32_t minutes) { minutesBetweenCalls_ = minutes; }

  // Appends the next line, its CR LF included, to `out`.
  void AppendLine(std::string& out);

  // Lines until `callLines` call lines have been written.
  std::string Generate(std::uint64_t callLines);

  const StreamCounts& counts() const { return counts_; }

 private:
  std::uint32_t Next();
  std::uint32_t Below(std::uint32_t bound) { return Next() % bound; }
  void AppendCall(std::string& out, bool incoming);
  void AppendPageHeader(std::string& out);
  void AppendNoise(std::string& out);

  Layout layout_;
  std::uint64_t state_;
  StreamCounts counts_;
  int lineOfPage_ = 0;
  int page_ = 1;
  // The clock of the PBX: calls come in order of their start.
  int day_ = 5;
  int month_ = 3;
  int year_ = 7;
  int minuteOfDay_ = 8 * 60;
  std::uint32_t minutesBetweenCalls_ = 1;
};

}  // namespace smdr::bench
