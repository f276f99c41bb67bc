#include <charconv>

#include "base/format.h"
#include "externals/name_rules.h"
#include "externals/services.h"
#include "externals/sites.h"
#include "libob/api/http_args.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/errors/proof_errors.h"

namespace externals {
namespace {

constexpr int kPatientTries = 3;

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

base::Error HackerNewsServiceType::CheckProofText(std::string_view text, const oxbeam1::SigID& id,
                                                  std::string_view) const {
  return libob::BaseCheckProofForURL(text, id);
}

base::Result<std::string> HackerNewsServiceType::NormalizeRemoteName(const ProofContext&,
                                                                     std::string_view name) const {
  return NormalizeUsername(StripAt(name));
}

base::Result<std::string> HackerNewsServiceType::NormalizeUsername(std::string_view name) const {
  if (!Matches(kHackerNewsName, name)) return libob::BadUsernameError(std::string(name));
  return std::string(name);
}

Markup HackerNewsServiceType::PostInstructions(std::string_view username) const {
  return libob::NewMarkup("Please edit your HackerNews profile to contain the\nfollowing text. Click here: " +
                          std::string(kHackerNewsSite) + "/user?id=" + libob::QueryEscape(username));
}

base::Result<int64_t> CheckKarma(const ProofContext& ctx, std::string_view username) {
  // The name is escaped so that it stays one path segment.
  std::string url = std::string(kHackerNewsAPI) + "/v0/user/" + libob::QueryEscape(username) + "/karma.json";
  base::Result<std::string> body = libob::ProofExternalGetText(ctx, url);
  if (!body.ok()) return base::Error(libob::XapiError(body.error(), url));
  std::string_view digits = TrimBlanks(*body);
  int64_t karma = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), karma);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return base::Errorf("karma of %s is not a number: %q", username, digits);
  }
  return karma;
}

MarkupResult HackerNewsServiceType::PreProofCheck(const ProofContext& ctx, std::string_view username) const {
  base::Result<int64_t> karma = CheckKarma(ctx, username);
  if (karma.ok()) return {};
  if (auto log = ctx.GetLog()) log->Debug("Error from HN: %s", karma.error());
  return {libob::NewMarkup(
              "\n<p><strong>ATTENTION</strong>: HackerNews only publishes users to their API who\n have "
              "<strong>karma &gt; 1</strong>.</p>\n<p>Your account <strong>" +
              std::string(username) + "</strong> doesn't qualify or doesn't exist.</p>"),
          libob::InsufficientKarmaError(std::string(username))};
}

MarkupResult HackerNewsServiceType::RecheckProofPosting(int try_number, oxbeam1::ProofStatus,
                                                        std::string_view) const {
  Markup m = libob::NewMarkup("<p>We couldn't find a posted proof...<strong>yet</strong></p>");
  if (try_number < kPatientTries) {
    m.Append("<p>HackerNews's API is slow to update, so be patient...try again?</p>");
    return {m, {}};
  }
  m.Append("<p>We'll keep trying and let you know.</p>");
  return {m, libob::WaitForItError()};
}

}  // namespace externals
