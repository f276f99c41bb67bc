/*
 * Parses, writes and orders version texts. Parse cuts the suffixes off from the right end of the
 * grammar, build first and then pre-release, and hands the three remaining parts to Number. The
 * comparison goes through the numbers in turn and leaves a tie to ComparePre, which works on the
 * stored pre-release text.
 */
#include "libob/gpg/semantic_version.h"

#include <charconv>
#include <vector>

#include "base/format.h"
#include "libob/util/text.h"

namespace libob {
namespace {

bool IsDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// A number without leading zeros, in range.
base::Result<uint64_t> Number(std::string_view part, std::string_view text) {
  uint64_t n = 0;
  // The digit check comes first because from_chars would stop quietly at a stray character,
  // reading "4x" as 4. A value above 18446744073709551615 fails in from_chars.
  if (!IsDigits(part) || (part.size() > 1 && part[0] == '0') ||
      std::from_chars(part.data(), part.data() + part.size(), n).ec != std::errc()) {
    return base::Errorf("invalid semantic version %q", text);
  }
  return n;
}

// Pre-release identifiers: numeric ones by value, below alphanumeric ones,
// which compare as text; a longer list wins a tie.
std::strong_ordering ComparePre(std::string_view a, std::string_view b) {
  // False orders before true, so the side that has a pre-release is the lesser; two empty ones are
  // equal.
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();
  const std::vector<std::string_view> x = SplitString(a, '.'), y = SplitString(b, '.');
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    const bool nx = IsDigits(x[i]), ny = IsDigits(y[i]);
    if (nx != ny) return nx ? std::strong_ordering::less : std::strong_ordering::greater;
    // Fewer digits means a smaller number, so 2 comes before 11. Numbers of equal length compare
    // correctly as text below, and nothing is converted, so long ones cannot overflow.
    if (nx && x[i].size() != y[i].size()) return x[i].size() <=> y[i].size();
    if (auto c = x[i].compare(y[i]); c != 0) return c <=> 0;
  }
  return x.size() <=> y.size();
}

}  // namespace

base::Result<SemanticVersion> SemanticVersion::Parse(std::string_view text) {
  SemanticVersion v;
  std::string_view rest = text;
  // The build goes first because it may hold a dash itself: "1.2.3+a-b" has the build "a-b" and no
  // pre-release.
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  // Only the first dash cuts, so "1.2.3-a-b" has the pre-release "a-b". A leading dash leaves
  // nothing before it, and the count of parts below refuses the text.
  if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (v.pre.empty()) return base::Errorf("invalid semantic version %q", text);
  }
  const std::vector<std::string_view> parts = SplitString(rest, '.');
  if (parts.size() != 3) return base::Errorf("invalid semantic version %q", text);
  TARN_ASSIGN_OR_RETURN(v.major, Number(parts[0], text));
  TARN_ASSIGN_OR_RETURN(v.minor, Number(parts[1], text));
  TARN_ASSIGN_OR_RETURN(v.patch, Number(parts[2], text));
  return v;
}

std::string SemanticVersion::String() const {
  std::string out = base::Format("%d.%d.%d", major, minor, patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

// The build is left out, and since == is defined through this operator, versions that differ only
// in build are equal.
std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  return ComparePre(pre, other.pre);
}

}  // namespace libob
