// Facebook, GitHub, Reddit and Twitter: names by pattern, proofs as posts.
#include "externals/name_rules.h"
#include "externals/recheck.h"
#include "externals/services.h"
#include "externals/sites.h"
#include "libob/api/http_args.h"

namespace externals {

// No dot is erased here, so a remote name keeps its dots where NormalizeUsername drops them. A
// caller that compares the two forms has to allow for that.
base::Result<std::string> FacebookServiceType::NormalizeRemoteName(const ProofContext&, std::string_view name) const {
  return LowerIfMatches(kFacebookName, StripAt(name));
}

// The name goes to the pattern as given, without the StripAt step that NormalizeRemoteName takes
// first. If it fails the pattern, that error is returned and no dots are touched.
base::Result<std::string> FacebookServiceType::NormalizeUsername(std::string_view name) const {
  base::Result<std::string> lower = LowerIfMatches(kFacebookName, name);
  if (!lower.ok()) return lower.error();
  std::string out = std::move(lower).value();
  // The pattern has already been checked on the name with its dots, and the shortened result is
  // not checked again. Names that differ only in dots become one: "a.bc" and "ab.c" both give
  // "abc".
  std::erase(out, '.');
  return out;
}

Markup FacebookServiceType::PostInstructions(std::string_view) const {
  return libob::NewMarkup(
      "<p>Please follow this link and make a <strong>public</strong> Facebook post.</p>\n\t\t "
      "<p>The text can be whatever you want, but the post <strong>must be public</strong>.</p>");
}

// The answer depends on the status alone; the int and the last string are ignored.
MarkupResult FacebookServiceType::RecheckProofPosting(int, oxbeam1::ProofStatus status, std::string_view) const {
  return PermissionDeniedRecheck(status, "Permission denied! We can't support <strong>private</strong> posts.");
}

// Hands on all three arguments, so the signature itself takes part in the check, unlike in the
// Twitter version.
base::Error GithubServiceType::CheckProofText(std::string_view text, const oxbeam1::SigID& id,
                                              std::string_view sig) const {
  return libob::BaseCheckProofTextFull(text, id, sig);
}

// Goes through NormalizeUsername, so a change to the username rule reaches remote names too.
base::Result<std::string> GithubServiceType::NormalizeRemoteName(const ProofContext&, std::string_view name) const {
  return NormalizeUsername(StripAt(name));
}

base::Result<std::string> GithubServiceType::NormalizeUsername(std::string_view name) const {
  return LowerIfMatches(kGithubName, name);
}

Markup GithubServiceType::PostInstructions(std::string_view) const {
  // In a raw string the line break is part of the text, so wrapping this literal differently
  // changes the message.
  return libob::NewMarkup(
      R"(Please <strong>publicly</strong> post the following Gist,
and name it <strong><color name="red">oxbeam.md</color></strong>)");
}

MarkupResult GithubServiceType::RecheckProofPosting(int, oxbeam1::ProofStatus status, std::string_view) const {
  return PermissionDeniedRecheck(status, "Permission denied! Make sure your gist is <strong>public</strong>.");
}

base::Error RedditServiceType::CheckProofText(std::string_view text, const oxbeam1::SigID& id,
                                              std::string_view sig) const {
  return libob::BaseCheckProofTextFull(text, id, sig);
}

// The result is a link that opens a submit form with title and text filled in, not the bare proof
// text. A title that cannot be read as a string ends the call with that error.
base::Result<std::string> RedditServiceType::FormatProofText(const ProofContext& ctx, const PostProofRes& res) const {
  base::Result<std::string> title = res.Metadata.AtKey("title").GetString();
  if (!title.ok()) return title.error();
  libob::HTTPArgs args{{"title", libob::S(*title)}, {"text", libob::S(res.Text)}};
  // Only the exact text "mobile" selects the mobile host; every other app type gets the desktop
  // one.
  std::string_view host = ctx.GetAppType() == "mobile" ? kRedditMobileHost : kRedditDesktopHost;
  // Only the encoded query goes through urlReencode; the host and path are joined on unchanged.
  return "https://" + std::string(host) + "/r/OxbeamProofs/submit?" + urlReencode(args.EncodeToString());
}

// There is no StripAt here, so an '@' in front is judged by the pattern like any other character.
base::Result<std::string> RedditServiceType::NormalizeRemoteName(const ProofContext&, std::string_view name) const {
  return NormalizeUsername(name);
}

base::Result<std::string> RedditServiceType::NormalizeUsername(std::string_view name) const {
  return LowerIfMatches(kRedditName, name);
}

Markup RedditServiceType::PostInstructions(std::string_view) const {
  return libob::NewMarkup("Please click on the following link to post to Reddit:");
}

// Works on text that is already percent-encoded and changes just four things in it: "a%20b(c)"
// becomes "a+b%28c%29". Run on raw text it would leave characters such as '&' unescaped.
std::string urlReencode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Near the end substr returns fewer than three characters instead of failing, so no separate
    // length check is needed.
    if (s.substr(i, 3) == "%20") {
      out += '+';
      // Together with the loop's own step this passes all three characters of "%20".
      i += 2;
    } else if (s[i] == '(') {
      out += "%28";
    } else if (s[i] == ')') {
      out += "%29";
    } else if (s[i] == '\'') {
      out += "%27";
    } else {
      // A '%' of any other escape is copied as it is, so nothing is encoded twice: "%2520", an
      // encoded literal "%20", stays "%2520".
      out += s[i];
    }
  }
  return out;
}

// The signature parameter is unnamed because it is not used; only the text and the id reach the
// short check.
base::Error TwitterServiceType::CheckProofText(std::string_view text, const oxbeam1::SigID& id,
                                               std::string_view) const {
  return libob::BaseCheckProofTextShort(text, id, false);
}

base::Result<std::string> TwitterServiceType::NormalizeRemoteName(const ProofContext&, std::string_view name) const {
  return NormalizeUsername(StripAt(name));
}

base::Result<std::string> TwitterServiceType::NormalizeUsername(std::string_view name) const {
  return LowerIfMatches(kTwitterName, name);
}

Markup TwitterServiceType::PostInstructions(std::string_view) const {
  return libob::NewMarkup("Please <strong>publicly</strong> tweet the following, and don't delete it:");
}

MarkupResult TwitterServiceType::RecheckProofPosting(int, oxbeam1::ProofStatus status, std::string_view) const {
  return PermissionDeniedRecheck(status, "Permission denied! We can't support <strong>private</strong> feeds.");
}

}  // namespace externals
