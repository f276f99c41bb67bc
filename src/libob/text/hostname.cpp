/*
 * Labels are cut off the front and checked one at a time, and the first bad one ends the walk.
 */
#include "libob/text/hostname.h"

namespace libob {
namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool ValidLabel(std::string_view label) {
  // The empty test comes first because front() and back() need a character; it also refuses "a..b"
  // and a trailing dot.
  if (label.empty() || !IsAlnum(label.front()) || !IsAlnum(label.back())) return false;
  for (char c : label) {
    if (!IsAlnum(c) && c != '-') return false;
  }
  return true;
}

}  // namespace

bool HostnameIsValid(std::string_view s) {
  int labels = 0;
  std::string_view last;
  for (;;) {
    size_t dot = s.find('.');
    last = s.substr(0, dot);
    if (!ValidLabel(last)) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return labels >= 2 && last.size() >= 2;
}

}  // namespace libob
