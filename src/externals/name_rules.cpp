#include "externals/name_rules.h"

#include "libob/errors/identify_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/util/text.h"

namespace externals {
namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool Matches(const NameRule& rule, std::string_view name) {
  if (name.size() < rule.min_len || name.size() > rule.max_len) return false;
  if (rule.alnum_first && !IsAlnum(name.front())) return false;
  for (char c : name) {
    if (!IsAlnum(c) && rule.extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

base::Result<std::string> LowerIfMatches(const NameRule& rule, std::string_view name) {
  if (!Matches(rule, name)) return libob::BadUsernameError(std::string(name));
  return libob::ToLowerASCII(name);
}

std::string_view StripAt(std::string_view name) {
  if (!name.empty() && name.front() == '@') name.remove_prefix(1);
  return name;
}

base::Result<std::string> NormalizeHost(std::string_view host) {
  if (!libob::IsValidHostname(host)) return libob::InvalidHostnameError(std::string(host));
  return libob::ToLowerASCII(host);
}

}  // namespace externals
