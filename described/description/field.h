// The fields a layout description can read from a call record.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace smdr::described {

enum class Field : int {
  kDate,
  kStart,
  kDuration,
  kExtension,
  kTrunk,
  kDialled,
  kCaller,
  kDirection,
  kPulses,
  kCost,
  kAccount,
};

inline constexpr int kFieldCount = 11;

// The names a description uses: the regex's named groups, the keys of
// `columns`, in the order of Field.
inline constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "date", "start", "duration", "extension", "trunk", "dialled",
    "caller", "direction", "pulses", "cost", "account"};

inline constexpr int IndexOf(Field field) { return static_cast<int>(field); }
inline constexpr std::string_view FieldName(Field field) { return kFieldNames[IndexOf(field)]; }

std::optional<Field> FieldNamed(std::string_view name);

// The direction of a call as the host is told it (StoreCall's callKind).
enum class Direction : int { kOutgoing, kIncoming, kInternal, kTransfer };

inline constexpr std::array<std::string_view, 4> kDirectionNames = {"outgoing", "incoming", "internal",
                                                                    "transfer"};

inline constexpr std::string_view DirectionName(Direction direction) {
  return kDirectionNames[static_cast<int>(direction)];
}

std::optional<Direction> DirectionNamed(std::string_view name);

}  // namespace smdr::described
