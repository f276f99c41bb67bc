// The seven proof services.
#pragma once

#include "libob/services/base_service_type.h"

namespace externals {

using libob::Markup;
using libob::MarkupResult;
using libob::PostProofRes;
using libob::ProofContext;

class DNSServiceType : public libob::BaseServiceType {
 public:
  std::shared_ptr<libob::ProofChecker> MakeProofChecker(std::shared_ptr<const libob::ProofLink> link) const override;
  base::Error CheckProofText(std::string_view text, const oxbeam1::SigID& id, std::string_view sig) const override;
  std::string DisplayName(std::string_view) const override { return "Dns"; }
  base::Result<std::string> FormatProofText(const ProofContext& ctx, const PostProofRes& res) const override;
  std::string GetAPIArgKey() const override { return "remote_host"; }
  std::string GetPrompt() const override { return "Your DNS domain"; }
  std::string GetTypeName() const override { return "dns"; }
  bool LastWriterWins() const override { return false; }
  // A leading "dns://" removed, the host kept as typed.
  base::Result<std::string> NormalizeRemoteName(const ProofContext& ctx, std::string_view name) const override;
  base::Result<std::string> NormalizeUsername(std::string_view name) const override;
  Markup PostInstructions(std::string_view username) const override;
  MarkupResult RecheckProofPosting(int try_number, oxbeam1::ProofStatus status,
                                   std::string_view display_name) const override;
  jsonw::Wrapper ToServiceJSON(std::string_view username) const override;
};

class FacebookServiceType : public libob::BaseServiceType {
 public:
  std::shared_ptr<libob::ProofChecker> MakeProofChecker(std::shared_ptr<const libob::ProofLink> link) const override;
  base::Error CheckProofText(std::string_view, const oxbeam1::SigID&, std::string_view) const override { return {}; }
  std::string DisplayName(std::string_view) const override { return "Facebook"; }
  std::string GetPrompt() const override { return "Your username on Facebook"; }
  std::string GetTypeName() const override { return "facebook"; }
  // One leading "@" removed; lower-cased with the dots kept.
  base::Result<std::string> NormalizeRemoteName(const ProofContext& ctx, std::string_view name) const override;
  // Lower-cased without dots.
  base::Result<std::string> NormalizeUsername(std::string_view name) const override;
  Markup PostInstructions(std::string_view username) const override;
  MarkupResult RecheckProofPosting(int try_number, oxbeam1::ProofStatus status,
                                   std::string_view display_name) const override;
};

class GithubServiceType : public libob::BaseServiceType {
 public:
  std::shared_ptr<libob::ProofChecker> MakeProofChecker(std::shared_ptr<const libob::ProofLink> link) const override;
  base::Error CheckProofText(std::string_view text, const oxbeam1::SigID& id, std::string_view sig) const override;
  std::string DisplayName(std::string_view) const override { return "Github"; }
  std::string GetPrompt() const override { return "Your username on Github"; }
  std::string GetTypeName() const override { return "github"; }
  base::Result<std::string> NormalizeRemoteName(const ProofContext& ctx, std::string_view name) const override;
  base::Result<std::string> NormalizeUsername(std::string_view name) const override;
  Markup PostInstructions(std::string_view username) const override;
  MarkupResult RecheckProofPosting(int try_number, oxbeam1::ProofStatus status,
                                   std::string_view display_name) const override;
};

class HackerNewsServiceType : public libob::BaseServiceType {
 public:
  std::shared_ptr<libob::ProofChecker> MakeProofChecker(std::shared_ptr<const libob::ProofLink> link) const override;
  base::Error CheckProofText(std::string_view text, const oxbeam1::SigID& id, std::string_view sig) const override;
  std::string DisplayName(std::string_view) const override { return "HackerNews"; }
  std::string GetPrompt() const override { return "Your username on HackerNews (**case-sensitive**)"; }
  std::string GetTypeName() const override { return "hackernews"; }
  base::Result<std::string> NormalizeRemoteName(const ProofContext& ctx, std::string_view name) const override;
  // Names keep their case.
  base::Result<std::string> NormalizeUsername(std::string_view name) const override;
  Markup PostInstructions(std::string_view username) const override;
  // Passes when the account's karma can be read at all.
  MarkupResult PreProofCheck(const ProofContext& ctx, std::string_view username) const override;
  MarkupResult RecheckProofPosting(int try_number, oxbeam1::ProofStatus status,
                                   std::string_view display_name) const override;
};

// The account's karma from the site's public user API.
base::Result<int64_t> CheckKarma(const ProofContext& ctx, std::string_view username);

class RedditServiceType : public libob::BaseServiceType {
 public:
  std::shared_ptr<libob::ProofChecker> MakeProofChecker(std::shared_ptr<const libob::ProofLink> link) const override;
  base::Error CheckProofText(std::string_view text, const oxbeam1::SigID& id, std::string_view sig) const override;
  std::string DisplayName(std::string_view) const override { return "Reddit"; }
  // A link that opens the submit page with the proof's title and text.
  base::Result<std::string> FormatProofText(const ProofContext& ctx, const PostProofRes& res) const override;
  std::string GetPrompt() const override { return "Your username on Reddit"; }
  std::string GetTypeName() const override { return "reddit"; }
  // As NormalizeUsername: a leading "@" is not removed.
  base::Result<std::string> NormalizeRemoteName(const ProofContext& ctx, std::string_view name) const override;
  base::Result<std::string> NormalizeUsername(std::string_view name) const override;
  Markup PostInstructions(std::string_view username) const override;
};

// "%20" as "+", and "(", ")" and "'" escaped.
std::string urlReencode(std::string_view s);

class TwitterServiceType : public libob::BaseServiceType {
 public:
  std::shared_ptr<libob::ProofChecker> MakeProofChecker(std::shared_ptr<const libob::ProofLink> link) const override;
  base::Error CheckProofText(std::string_view text, const oxbeam1::SigID& id, std::string_view sig) const override;
  std::string DisplayName(std::string_view) const override { return "Twitter"; }
  std::string GetPrompt() const override { return "Your username on Twitter"; }
  std::string GetTypeName() const override { return "twitter"; }
  base::Result<std::string> NormalizeRemoteName(const ProofContext& ctx, std::string_view name) const override;
  base::Result<std::string> NormalizeUsername(std::string_view name) const override;
  Markup PostInstructions(std::string_view username) const override;
  MarkupResult RecheckProofPosting(int try_number, oxbeam1::ProofStatus status,
                                   std::string_view display_name) const override;
};

class WebServiceType : public libob::BaseServiceType {
 public:
  std::shared_ptr<libob::ProofChecker> MakeProofChecker(std::shared_ptr<const libob::ProofLink> link) const override;
  std::vector<std::string> AllStringKeys() const override { return {"web", "http", "https"}; }
  std::vector<std::string> PrimaryStringKeys() const { return {"https", "http"}; }
  base::Error CheckProofText(std::string_view text, const oxbeam1::SigID& id, std::string_view sig) const override;
  std::string DisplayName(std::string_view) const override { return "Web"; }
  std::string GetAPIArgKey() const override { return "remote_host"; }
  std::string GetPrompt() const override { return "Web site to check"; }
  std::string GetProofType() const override { return "web_service_binding.generic"; }
  std::string GetTypeName() const override { return "web"; }
  bool LastWriterWins() const override { return false; }
  // "scheme://host" with the scheme the site serves, asked of the API server.
  base::Result<std::string> NormalizeRemoteName(const ProofContext& ctx, std::string_view name) const override;
  base::Result<std::string> NormalizeUsername(std::string_view name) const override;
  Markup PostInstructions(std::string_view username) const override;
  std::optional<Markup> PreProofWarning(std::string_view username) const override;
  MarkupResult RecheckProofPosting(int try_number, oxbeam1::ProofStatus status,
                                   std::string_view display_name) const override;
  // {"protocol": scheme + ":", "hostname": host}.
  jsonw::Wrapper ToServiceJSON(std::string_view username) const override;
};

struct ParsedWeb {
  std::string scheme;  // "http", "https" or empty
  std::string host;
};

// "http://host" or "https://host", or a bare host. An invalid host is an
// error beside what was parsed.
base::Result<ParsedWeb> ParseWeb(std::string_view text);

// The two places a web proof may be published, as a list after `markup`.
void MarkupFilenames(std::string_view site, Markup& markup);

}  // namespace externals
