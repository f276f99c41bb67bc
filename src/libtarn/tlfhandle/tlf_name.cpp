/*
 * Takes folder names apart, brings each element into its normal form and puts the name together
 * again. splitAndNormalizeTLFName is the full check: it splits, applies the folder type's limits
 * on writers and readers, then has normalizeNamesInTLF rewrite and sort the lists in place. The
 * first failing step returns its error and ends the check. FavoriteNameToPreferredTLFNameFormatAs
 * uses just the split and the join, so it doesn't check elements. The functions share no state.
 */
#include "libtarn/tlfhandle/tlf_name.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "externals/registry.h"
#include "libob/text/checkers.h"
#include "libtarn/errors/errors.h"
#include "protocol/oxbeam1/record_texts.h"

namespace libtarn {

namespace {

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and empty text gives one empty piece. The
// result therefore has at least one element, which lets splitTLFName read pieces[0] unchecked.
std::vector<std::string> SplitAll(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(sep, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    // After a trailing separator, start equals the text's size, which find and substr both accept;
    // "a," ends with an empty piece.
    start = end + 1;
  }
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ',';
    out += parts[i];
  }
  return out;
}

// Separators are written only before a part that exists, so a name without readers or suffix gains
// no stray "#" or blank.
std::string JoinName(const std::vector<std::string>& writers, const std::vector<std::string>& readers,
                     std::string_view suffix) {
  std::string name = Join(writers);
  if (!readers.empty()) name += "#" + Join(readers);
  if (!suffix.empty()) name += " " + std::string(suffix);
  return name;
}

}  // namespace

base::Result<splitTLFNameResult> splitTLFName(std::string_view name) {
  splitTLFNameResult out;
  // The suffix is cut off before the "#" count, so "alice (conflicted copy 2017-01-02 #2)" has no
  // readers and is not malformed.
  size_t blank = name.find(' ');
  std::string_view users = name.substr(0, blank);
  if (blank != std::string_view::npos) out.extensionSuffix = std::string(name.substr(blank + 1));
  std::vector<std::string> pieces = SplitAll(users, '#');
  if (pieces.size() > 2) return BadTLFNameError(std::string(name));
  out.writers = SplitAll(pieces[0], ',');
  if (pieces.size() == 2) out.readers = SplitAll(pieces[1], ',');
  return out;
}

base::Result<std::string> normalizeAssertionOrName(std::string_view s, tlf::Type type) {
  // The order of the attempts matters: a valid user name is settled here and never reaches the
  // assertion parsers.
  if (libob::CheckUsername.F(s)) return libob::NewNormalizedUsername(s).String();
  if (auto [sa, ok] = externals::NormalizeSocialAssertion(s); ok) {
    if (type == tlf::Type::SingleTeam) return base::Errorf("No social assertions allowed for team TLF: %s", s);
    return oxbeam1::String(sa);
  }
  std::string text = type == tlf::Type::SingleTeam ? "team:" + std::string(s) : std::string(s);
  base::Result<libob::AssertionExpressionPtr> expr = externals::AssertionParseAndOnly(text);
  if (!expr.ok()) return BadTLFNameError(std::string(s));
  std::vector<libob::AssertionURLPtr> urls = (*expr)->CollectUrls({});
  // A lone Oxbeam assertion such as "alice@oxbeam" names a plain user, but the user name check
  // above has already refused the text. Compounds like "alice+bob@twitter" hold more than one URL
  // and pass.
  if (urls.size() == 1 && urls.front()->IsOxbeam()) return NoSuchUserError(std::string(s));
  return libob::ToLowerUnicode(s);
}

// Stops at the first bad element. Those before it have already been rewritten, so after an error
// the list is partly normalised.
base::Result<bool> normalizeNames(std::vector<std::string>& names, tlf::Type type) {
  bool changed = false;
  for (std::string& name : names) {
    TARN_ASSIGN_OR_RETURN(std::string normalized, normalizeAssertionOrName(name, type));
    if (normalized != name) {
      name = std::move(normalized);
      changed = true;
    }
  }
  return changed;
}

base::Result<normalizedTLFName> normalizeNamesInTLF(std::vector<std::string>& writers,
                                                    std::vector<std::string>& readers, tlf::Type type,
                                                    std::string_view extensionSuffix) {
  normalizedTLFName out;
  // The flag is set by comparing elements before the sort. "bob,alice" thus counts as unchanged,
  // while "Bob,alice" is changed and yields "alice,bob".
  TARN_ASSIGN_OR_RETURN(out.changed, normalizeNames(writers, type));
  std::sort(writers.begin(), writers.end());
  if (!readers.empty()) {
    TARN_ASSIGN_OR_RETURN(bool readersChanged, normalizeNames(readers, type));
    out.changed = out.changed || readersChanged;
    std::sort(readers.begin(), readers.end());
  }
  std::string suffix = libob::ToLowerUnicode(extensionSuffix);
  out.changed = out.changed || suffix != extensionSuffix;
  out.name = JoinName(writers, readers, suffix);
  return out;
}

base::Result<splitTLFNameResult> splitAndNormalizeTLFName(std::string_view name, tlf::Type type) {
  TARN_ASSIGN_OR_RETURN(splitTLFNameResult split, splitTLFName(name));
  // The counts are checked before any element is looked at, so "t1,t2" on a team folder is a
  // missing name whatever its parts are.
  if (type == tlf::Type::SingleTeam && split.writers.size() != 1) return NoSuchNameError(std::string(name));
  if (type != tlf::Type::Private && !split.readers.empty()) return NoSuchNameError(std::string(name));
  TARN_ASSIGN_OR_RETURN(normalizedTLFName normalized,
                        normalizeNamesInTLF(split.writers, split.readers, type, split.extensionSuffix));
  if (normalized.changed) return TlfNameNotCanonical(std::string(name), normalized.name);
  split.extensionSuffix = libob::ToLowerUnicode(split.extensionSuffix);
  return split;
}

base::Error CheckTlfHandleOffline(const base::Context&, std::string_view name, tlf::Type type) {
  return splitAndNormalizeTLFName(name, type).error();
}

base::Result<CanonicalTlfName> FavoriteNameToPreferredTLFNameFormatAs(const libob::NormalizedUsername& username,
                                                                      std::string_view canonicalName) {
  // This comes before the split, so with an empty user name even a malformed name is returned as
  // it is.
  if (username.IsNil()) return std::string(canonicalName);
  TARN_ASSIGN_OR_RETURN(splitTLFNameResult split, splitTLFName(canonicalName));
  // Only writers are searched, and by exact text, so a reader's name leaves the order alone.
  auto it = std::find(split.writers.begin(), split.writers.end(), username.String());
  if (it == split.writers.end() || it == split.writers.begin()) return std::string(canonicalName);
  // Rotating moves one writer and keeps the rest in order: for carol, "alice,bob,carol" becomes
  // "carol,alice,bob". A swap would give "carol,bob,alice".
  std::rotate(split.writers.begin(), it, it + 1);
  return JoinName(split.writers, split.readers, split.extensionSuffix);
}

}  // namespace libtarn
