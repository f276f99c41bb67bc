// DNS and web sites: proofs of a host.
#include "base/format.h"
#include "externals/name_rules.h"
#include "externals/recheck.h"
#include "externals/services.h"
#include "libob/errors/identify_errors.h"
#include "libob/util/text.h"

namespace externals {
namespace {

constexpr std::string_view kDNSPrefix = "dns://";
constexpr int kSessionRequired = 2;
const char* const kWebOxbeamFiles[] = {".well-known/oxbeam.txt", "oxbeam.txt"};

}  // namespace

base::Error DNSServiceType::CheckProofText(std::string_view text, const oxbeam1::SigID& id,
                                           std::string_view) const {
  return libob::BaseCheckProofTextShort(text, id, true);
}

base::Result<std::string> DNSServiceType::FormatProofText(const ProofContext&, const PostProofRes& res) const {
  return res.Text + "\n";
}

base::Result<std::string> DNSServiceType::NormalizeRemoteName(const ProofContext&, std::string_view name) const {
  if (name.substr(0, kDNSPrefix.size()) == kDNSPrefix) name.remove_prefix(kDNSPrefix.size());
  if (!libob::IsValidHostname(name)) return libob::InvalidHostnameError(std::string(name));
  return std::string(name);
}

base::Result<std::string> DNSServiceType::NormalizeUsername(std::string_view name) const {
  return NormalizeHost(name);
}

Markup DNSServiceType::PostInstructions(std::string_view username) const {
  std::string name(username);
  return libob::NewMarkup("Please save the following as a DNS TXT entry for\n<strong>" + name +
                          "</strong> OR <strong>_oxbeam." + name + "</strong>:");
}

MarkupResult DNSServiceType::RecheckProofPosting(int, oxbeam1::ProofStatus, std::string_view display_name) const {
  return {libob::NewMarkup("<p>We couldn't find a DNS proof for " + std::string(display_name) +
                           " ... <strong>yet</strong></p>\n<p>DNS propagation can be slow; we'll keep trying and "
                           "email you the result</p>"),
          libob::WaitForItError()};
}

jsonw::Wrapper DNSServiceType::ToServiceJSON(std::string_view username) const {
  jsonw::Wrapper out = jsonw::Wrapper::NewDictionary();
  (void)out.SetKey("protocol", jsonw::Wrapper::NewString("dns"));
  (void)out.SetKey("domain", jsonw::Wrapper::NewString(std::string(username)));
  return out;
}

base::Result<ParsedWeb> ParseWeb(std::string_view text) {
  ParsedWeb out;
  out.host = text;
  for (std::string_view scheme : {"http", "https"}) {
    std::string prefix = std::string(scheme) + "://";
    std::string_view rest = text.substr(std::min(text.size(), prefix.size()));
    // The rest must stand on one line to count as the host.
    if (text.substr(0, prefix.size()) == prefix && rest.find('\n') == std::string_view::npos) {
      out.scheme = scheme;
      out.host = rest;
    }
  }
  if (!libob::IsValidHostname(out.host)) return {out, libob::InvalidHostnameError(out.host)};
  return out;
}

void MarkupFilenames(std::string_view site, Markup& markup) {
  markup.Append("<ul>");
  bool first = true;
  for (const char* path : kWebOxbeamFiles) {
    markup.Append(base::Format("<li bullet=\"%s\"><url>%s/%s</url></li>", first ? "   " : "OR ", site, path));
    first = false;
  }
  markup.Append("</ul>");
}

base::Error WebServiceType::CheckProofText(std::string_view text, const oxbeam1::SigID& id,
                                           std::string_view sig) const {
  return libob::BaseCheckProofTextFull(text, id, sig);
}

base::Result<std::string> WebServiceType::NormalizeRemoteName(const ProofContext& ctx, std::string_view name) const {
  base::Result<ParsedWeb> web = ParseWeb(name);
  if (!web.ok()) return web.error();
  base::Result<jsonw::Wrapper> res =
      libob::ProofAPIGet(ctx, "remotes/check", libob::HTTPArgs{{"hostname", libob::S(web->host)}}, kSessionRequired);
  if (!res.ok()) return res.error();
  base::Result<std::string> served = res->AtPath("results.first").GetString();
  if (!served.ok()) return libob::WebUnreachableError(web->host);
  if (web->scheme == "https" && *served != "https:") {
    return libob::ProtocolDowngradeError(
        base::Format("You specified HTTPS for %s but only HTTP is available", web->host));
  }
  return *served + "//" + web->host;
}

base::Result<std::string> WebServiceType::NormalizeUsername(std::string_view name) const {
  return NormalizeHost(name);
}

Markup WebServiceType::PostInstructions(std::string_view username) const {
  Markup m = libob::NewMarkup("<p>Make the following file available at:</p>");
  MarkupFilenames(username, m);
  return m;
}

std::optional<Markup> WebServiceType::PreProofWarning(std::string_view username) const {
  Markup m = libob::NewMarkup("<p>You will be asked to post a file to:</p>");
  MarkupFilenames(username, m);
  return m;
}

MarkupResult WebServiceType::RecheckProofPosting(int, oxbeam1::ProofStatus status, std::string_view) const {
  return PermissionDeniedRecheck(status, "Permission denied! Make sure your proof page is <strong>public</strong>.");
}

jsonw::Wrapper WebServiceType::ToServiceJSON(std::string_view username) const {
  base::Result<ParsedWeb> web = ParseWeb(username);
  jsonw::Wrapper out = jsonw::Wrapper::NewDictionary();
  (void)out.SetKey("protocol", jsonw::Wrapper::NewString(web->scheme + ":"));
  (void)out.SetKey("hostname", jsonw::Wrapper::NewString(web->host));
  return out;
}

}  // namespace externals
