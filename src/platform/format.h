// printf-convention formatting (%d, %0Nd, %s, %%) into a growing Text. The
// format is a template argument and is cut into pieces when the module is
// compiled, so a log line costs only the copies of its pieces; a conversion
// whose argument does not fit fails to compile.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "platform/text.h"

namespace smdr {

template <std::size_t N>
struct FormatLiteral {
  char chars[N] = {};
  consteval FormatLiteral(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) chars[i] = text[i];
  }
};

namespace format_detail {

// A run of literal text followed by one conversion ('\0' after the last run).
struct Piece {
  std::size_t literalStart = 0;
  std::size_t literalLength = 0;
  char conversion = '\0';
  int width = 0;
};

// Not constexpr: reaching it while a format is cut stops the compilation.
void UnsupportedConversion();

template <FormatLiteral F>
consteval std::size_t CountConversions() {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 1 < sizeof F.chars; ++i) {
    if (F.chars[i] != '%') continue;
    if (F.chars[i + 1] == '%') {
      ++i;
      continue;
    }
    ++count;
  }
  return count;
}

// "%%" is kept as a one-character literal run of its own: pieces may then be
// shorter than the format, never longer, so a bound of twice the conversions
// plus one is safe.
template <FormatLiteral F>
consteval auto CutIntoPieces() {
  constexpr std::size_t kMax = 2 * sizeof F.chars + 1;
  std::array<Piece, kMax> pieces{};
  std::size_t count = 0;
  std::size_t start = 0;
  const std::size_t end = sizeof F.chars - 1;  // the NUL is not formatted
  std::size_t i = 0;
  while (i < end) {
    if (F.chars[i] != '%') {
      ++i;
      continue;
    }
    if (F.chars[i + 1] == '%') {
      // Emit the text up to and including one '%', skip the second.
      pieces[count++] = Piece{start, i + 1 - start, '\0', 0};
      i += 2;
      start = i;
      continue;
    }
    Piece piece{start, i - start, '\0', 0};
    ++i;
    if (F.chars[i] == '0') ++i;
    while (F.chars[i] >= '0' && F.chars[i] <= '9') piece.width = piece.width * 10 + (F.chars[i++] - '0');
    if (F.chars[i] != 'd' && F.chars[i] != 's') UnsupportedConversion();
    piece.conversion = F.chars[i++];
    pieces[count++] = piece;
    start = i;
  }
  pieces[count++] = Piece{start, end - start, '\0', 0};
  return std::pair{pieces, count};
}

// %s takes a text, %d an int; anything else is a mistake in the caller.
template <FormatLiteral F, typename... Args>
consteval bool ArgumentsFit() {
  constexpr auto kCut = CutIntoPieces<F>();
  const bool isText[] = {std::is_convertible_v<Args, const char*>..., false};
  std::size_t argument = 0;
  for (std::size_t i = 0; i < kCut.second; ++i) {
    const char conversion = kCut.first[i].conversion;
    if (conversion == '\0') continue;
    if ((conversion == 's') != isText[argument]) return false;
    ++argument;
  }
  return true;
}

inline void AppendArgument(Text& out, int width, int value) { out.AppendNumber(value, width); }
inline void AppendArgument(Text& out, int, const char* value) { out.Append(value); }

}  // namespace format_detail

// Appends the formatted text to `out`.
template <FormatLiteral F, typename... Args>
void AppendFormatted(Text& out, Args... args) {
  using format_detail::Piece;
  static constexpr auto kCut = format_detail::CutIntoPieces<F>();
  static_assert(format_detail::CountConversions<F>() == sizeof...(Args),
                "the format's conversions and the arguments differ in number");
  static_assert(format_detail::ArgumentsFit<F, Args...>(),
                "a %s needs a text and a %d an int");
  const Piece* piece = kCut.first.data();
  const Piece* const end = piece + kCut.second;
  [[maybe_unused]] auto emitOne = [&](auto argument) {
    // Literal-only pieces (from "%%") come before the next conversion.
    while (piece->conversion == '\0') {
      out.Append(F.chars + piece->literalStart, piece->literalLength);
      ++piece;
    }
    out.Append(F.chars + piece->literalStart, piece->literalLength);
    format_detail::AppendArgument(out, piece->width, argument);
    ++piece;
  };
  (emitOne(args), ...);
  for (; piece != end; ++piece) out.Append(F.chars + piece->literalStart, piece->literalLength);
}

template <FormatLiteral F, typename... Args>
void FormatText(Text& out, Args... args) {
  out.Clear();
  AppendFormatted<F>(out, args...);
}

}  // namespace smdr
