/*
 * Builds Markup from plain or already marked-up text, choosing by the first character left after
 * trimming.
 */
#include "libob/text/markup.h"

namespace libob {
namespace {

bool IsMarkupBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsMarkupBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsMarkupBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Markup NewMarkup(std::string_view text) {
  std::string_view trimmed = Trim(text);
  // Checked after trimming, so "  <ul>" is not framed; the empty test must precede front().
  if (!trimmed.empty() && trimmed.front() == '<') return Markup(std::string(trimmed));
  return Markup("<p>" + std::string(trimmed) + "</p>");
}

}  // namespace libob
