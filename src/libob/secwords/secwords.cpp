#include "libob/secwords/secwords.h"

namespace libob {

const std::array<std::string_view, kSecwordCount> secwords = {
#include "libob/secwords/words.inc"  // IWYU pragma: keep
};

namespace {

std::unordered_map<std::string_view, bool> buildSecwordSet() {
  std::unordered_map<std::string_view, bool> set;
  set.reserve(kSecwordCount);
  for (std::string_view word : secwords) set.emplace(word, true);
  return set;
}

// Built while the program starts, like the list itself.
[[maybe_unused]] const std::unordered_map<std::string_view, bool>& startupSet = secwordSet();

}  // namespace

const std::unordered_map<std::string_view, bool>& secwordSet() {
  static const auto* set = new std::unordered_map<std::string_view, bool>(buildSecwordSet());
  return *set;
}

}  // namespace libob
