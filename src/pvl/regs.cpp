/*
 * Holds values under checked names and expands templates from them. Get, Set and Ban all run
 * ValidateKey, then look in banned_ before m_; since Set refuses banned names and Ban refuses set
 * ones, no name is ever in both containers. Both public substitution functions share one scanner
 * that reads through Get, so a reference in a template obeys the same rules as a direct read. The
 * service and link helpers keep no state.
 */
#include "pvl/regs.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "libob/errors/proof_errors.h"
#include "libob/http/url.h"

namespace pvl {
namespace {

using oxbeam1::ProofStatus;

// Narrower than IsWordChar, which also accepts upper case: "%{Foo}" is recognised as a reference
// and then refused by Get, not left in the output as text.
bool IsRegisterChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
// The cast is needed because isalnum is undefined for negative values, which bytes from 0x80 up
// become where char is signed.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

std::string QuoteMeta(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Makes one pass from left to right and does not rescan inserted values, so a value that itself
// holds "%{x}" is copied as text. A failed lookup does not end the scan; with both unset,
// "%{a}%{b}" reports b, the last failure.
base::Result<std::string> SubstituteInner(std::string_view tmpl, const NamedRegsStore& regs, bool re_escape) {
  std::string out;
  base::Error last;
  size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl.compare(i, 2, "%{") == 0) {
      size_t j = i + 2;
      while (j < tmpl.size() && IsWordChar(tmpl[j])) ++j;
      // Only a brace straight after the word characters closes a reference. "%{a-b}" falls through
      // and is copied unchanged, while "%{}" counts as a reference with an empty name, which
      // ValidateKey refuses.
      if (j < tmpl.size() && tmpl[j] == '}') {
        base::Result<std::string> value = regs.Get(tmpl.substr(i + 2, j - i - 2));
        if (value.ok()) {
          out += re_escape ? QuoteMeta(*value) : *value;
        } else {
          last = value.error();
        }
        i = j + 1;
        continue;
      }
    }
    out += tmpl[i++];
  }
  // One failed reference discards the whole output, so callers never see a half-filled template.
  if (last) {
    const auto* reg = base::errorAs<libob::ProofError>(last);
    return libob::NewProofError(ProofStatus::INVALID_PVL, "Invalid substitution: %v",
                                reg != nullptr ? reg->GetDesc() : last.Message());
  }
  return out;
}

bool ParsesAsIP(std::string_view host) {
  // inet_pton needs a NUL-terminated string, which a string_view does not promise; the 16 bytes of
  // buf hold an IPv6 address, the larger of the two.
  std::string h(host);
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

}  // namespace

base::Error ValidateKey(std::string_view name) {
  // all_of is true for an empty range, so the empty name needs its own test.
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsRegisterChar)) {
    return libob::NewProofError(ProofStatus::INVALID_PVL, "invalid register name '%v'", name);
  }
  return {};
}

base::Result<std::string> NamedRegsStore::Get(std::string_view name) const {
  TARN_RETURN_IF_ERROR(ValidateKey(name));
  if (banned_.contains(name)) return libob::NewProofError(ProofStatus::INVALID_PVL, "banned key '%v'", name);
  auto it = m_.find(name);
  if (it == m_.end()) return libob::NewProofError(ProofStatus::INVALID_PVL, "register '%v' is not set", name);
  return it->second;
}

base::Error NamedRegsStore::Set(std::string_view name, std::string value) {
  TARN_RETURN_IF_ERROR(ValidateKey(name));
  if (banned_.contains(name)) return libob::NewProofError(ProofStatus::INVALID_PVL, "banned key '%v'", name);
  // A second write fails and leaves the first value in place.
  if (m_.contains(name)) {
    return libob::NewProofError(ProofStatus::INVALID_PVL, "register '%v' was already set", name);
  }
  m_.emplace(std::string(name), std::move(value));
  return {};
}

base::Error NamedRegsStore::Ban(std::string_view name) {
  TARN_RETURN_IF_ERROR(ValidateKey(name));
  if (banned_.contains(name)) {
    return libob::NewProofError(ProofStatus::INVALID_PVL, "cannot ban already banned register '%v'", name);
  }
  if (m_.contains(name)) {
    return libob::NewProofError(ProofStatus::INVALID_PVL, "cannot ban already set register '%v'", name);
  }
  banned_.emplace(name);
  return {};
}

base::Result<std::string> SubstituteExact(std::string_view tmpl, const NamedRegsStore& regs) {
  return SubstituteInner(tmpl, regs, false);
}

base::Result<std::string> SubstituteReEscape(std::string_view tmpl, const NamedRegsStore& regs) {
  return SubstituteInner(tmpl, regs, true);
}

base::Result<std::string> ServiceToString(oxbeam1::ProofType service) {
  const auto& names = oxbeam1::ProofTypeRevMap();
  auto it = names.find(service);
  if (it == names.end()) {
    return libob::NewProofError(ProofStatus::INVALID_PVL, "Unsupported service %v", static_cast<int32_t>(service));
  }
  std::string out = it->second;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string DebugServiceToString(oxbeam1::ProofType service) {
  const auto& names = oxbeam1::ProofTypeRevMap();
  auto it = names.find(service);
  return it == names.end() ? std::to_string(static_cast<int32_t>(service)) : it->second;
}

// Lets the URL parser split the host: whatever is more than a host name turns up in another field
// and is refused there.
bool ValidateDomain(std::string_view host) {
  base::Result<libob::URL> u = libob::ParseURL("http://" + std::string(host));
  if (!u.ok()) return false;
  std::string_view h = u->Host;
  // Drops one root dot, so the last label of "1.2.3.4." is "4" and not empty.
  if (h.ends_with('.')) h.remove_suffix(1);
  const std::string_view last = h.substr(h.rfind('.') == std::string_view::npos ? 0 : h.rfind('.') + 1);
  // Also true for an empty label, so an empty host and "a.." are refused here.
  if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // The raw text is searched for '#' and '?' because a bare trailing one leaves an empty fragment
  // or query, which looks the same as none.
  if (u->Scheme != "http" || !u->User.empty() || !u->Path.empty() || !u->RawQuery.empty() ||
      !u->Fragment.empty() || host.find('#') != std::string_view::npos ||
      host.find('?') != std::string_view::npos) {
    return false;
  }
  return u->Host.find(':') == std::string::npos && !ParsesAsIP(u->Host);
}

// A known protocol that is not allowed still returns its bare name, with false; an unknown one
// returns an empty name. Matching is exact and case-sensitive, so "HTTP" and "http:/" are unknown.
std::pair<std::string, bool> ValidateProtocol(std::string_view protocol, const std::vector<std::string>& allowed) {
  std::string bare;
  for (const char* name : {"http", "https", "dns"}) {
    const std::string n(name);
    if (protocol == n || protocol == n + ":" || protocol == n + "://") bare = n;
  }
  if (bare.empty()) return {"", false};
  return {bare, std::find(allowed.begin(), allowed.end(), bare) != allowed.end()};
}

}  // namespace pvl
