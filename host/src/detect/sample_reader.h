// Reads the start of a source into memory: the lines a layout is detected
// from, and every byte read, to be served again by a PrefixedSource.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sources/source.h"

namespace smdr::host {

struct SampleLimits {
  size_t maxLines = 2000;
  // How long to read at most; -1 has no limit (a file or pipe ends by itself).
  int timeoutMs = -1;
  size_t chunkBytes = 64 * 1024;
  // Asked with the whole lines read so far after every `checkEveryLines`
  // further lines; true ends the reading early (say, once a layout is clear).
  std::function<bool(std::string_view lines)> enough;
  size_t checkEveryLines = 20;
};

struct Sample {
  std::string bytes;     // everything read, in order
  size_t lineBytes = 0;  // the length of the sample's lines at the start of `bytes`
  size_t lines = 0;
  // What ended the reading when the source did (end of input, a broken
  // connection, a stop); none when a limit did.
  std::optional<FillResult> ending;

  // The lines to detect from: at most maxLines whole lines, or everything
  // when the input ended first (its last line may lack a line end).
  std::string_view Lines() const { return std::string_view(bytes).substr(0, lineBytes); }
};

// Lines end as the module sees them: CR, LF, CR LF or LF CR.
Sample ReadSample(Source& source, const SampleLimits& limits = {});

}  // namespace smdr::host
