// "did you mean ...": the known name nearest to a misspelt one.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace smdr::described {

// The candidate within a small edit distance of `given`, or empty when none
// is near enough to be what was meant.
template <typename Names>
std::string NearestName(std::string_view given, const Names& candidates);

int EditDistance(std::string_view a, std::string_view b);

template <typename Names>
std::string NearestName(std::string_view given, const Names& candidates) {
  std::string best;
  int bestDistance = 0;
  for (const auto& candidate : candidates) {
    const std::string_view name(candidate);
    const int distance = EditDistance(given, name);
    // A third of the name may be wrong, at least one character, at most three.
    const int allowed = std::max<int>(1, std::min<int>(3, static_cast<int>(name.size()) / 3));
    if (distance > allowed) continue;
    if (best.empty() || distance < bestDistance) {
      best = std::string(name);
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace smdr::described
