/*
 * Narrows a view past the surrounding white space without copying, then compares it with three
 * exact words.
 */
#include "libtarn/util/bool_for_string.h"

namespace libtarn {

bool BoolForString(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t begin = s.find_first_not_of(kSpace);
  // Past this point a non-blank character exists, so the search from the end finds one too.
  if (begin == std::string_view::npos) return false;
  s = s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
  return !(s == "0" || s == "false" || s == "no");
}

}  // namespace libtarn
