/*
 * Supplies the default answers of a proof service and three ways to look for a signature in posted
 * text: by a short form of its ID, by its whole base-64 block, or by a URL that ends in the ID.
 * Each check returns an empty error when the proof is there. The two base-64 checks tell a foreign
 * signature (WrongSigError) from none (NotFoundError); the URL check knows only the latter.
 */
#include "libob/services/base_service_type.h"

#include "libob/errors/general_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/text/base64_finder.h"

namespace libob {
namespace {

constexpr size_t kMinFullBlockLen = 80;

// Unlike std::isspace, this does not count a vertical tab, which therefore stays part of a URL.
bool IsPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Every "https://" followed by at least one non-blank, with those non-blanks.
std::vector<std::string_view> FindHTTPSURLs(std::string_view text) {
  static constexpr std::string_view kScheme = "https://";
  std::vector<std::string_view> urls;
  for (size_t pos = text.find(kScheme); pos != std::string_view::npos; pos = text.find(kScheme, pos)) {
    size_t end = pos + kScheme.size();
    while (end < text.size() && !IsPatternSpace(text[end])) ++end;
    if (end == pos + kScheme.size()) {
      pos = end;
      continue;
    }
    urls.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return urls;
}

}  // namespace

MarkupResult BaseServiceType::RecheckProofPosting(int, oxbeam1::ProofStatus, std::string_view) const {
  return {NewMarkup("Couldn't find posted proof."), {}};
}

jsonw::Wrapper BaseServiceType::ToServiceJSON(std::string_view username) const {
  jsonw::Wrapper out = jsonw::Wrapper::NewDictionary();
  (void)out.SetKey("name", jsonw::Wrapper::NewString(GetTypeName()));
  (void)out.SetKey("username", jsonw::Wrapper::NewString(std::string(username)));
  return out;
}

base::Error BaseCheckProofTextShort(std::string_view text, const oxbeam1::SigID& id, bool medium) {
  std::string target = medium ? id.ToMediumID() : id.ToShortID();
  for (const std::string& snippet : FindBase64Snippets(text)) {
    // Ordinary words can look like base-64 too; those shorter than the ID are passed over.
    if (snippet.size() < target.size()) continue;
    // The first snippet that is long enough decides, and it must be equal: a correct ID further
    // on, or one inside a longer snippet, does not count.
    if (snippet == target) return {};
    return WrongSigError(snippet);
  }
  return NotFoundError("Couldn't find signature ID " + target + " in text");
}

base::Error BaseCheckProofTextFull(std::string_view text, const oxbeam1::SigID&, std::string_view sig) {
  std::string target = FindFirstBase64Block(sig);
  if (target.empty()) return BadSigError("Generated sig was invalid");
  bool found = false;
  for (const std::string& block : FindBase64Blocks(text)) {
    if (block.size() < kMinFullBlockLen) continue;
    // One foreign block fails the check even after a match, so success is only known once the loop
    // has ended.
    if (block != target) return WrongSigError(block);
    found = true;
  }
  if (found) return {};
  return NotFoundError("Couldn't find signature ID " + target + " in text");
}

base::Error BaseCheckProofForURL(std::string_view text, const oxbeam1::SigID& id) {
  std::string target = id.ToMediumID();
  for (std::string_view url : FindHTTPSURLs(text)) {
    if (EndsWith(url, target)) return {};
  }
  return NotFoundError("Didn't find a URL with suffix '" + target + "'");
}

}  // namespace libob
