/*
 * Splits URL text into parts by cutting a shrinking view at its delimiters, and joins the parts
 * again. ParseURL first checks the characters of the whole text, then cuts off fragment, scheme,
 * query and authority in that order; what is left is the path. String, Hostname and Port read the
 * fields alone, so they also work on a URL filled in by hand.
 */
#include "libob/http/url.h"

#include <cctype>

#include "base/format.h"

namespace libob {
namespace {

// The cast matters: isxdigit is undefined for negative values, which a plain char above 0x7f can
// have.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool ValidScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

base::Error CheckCharacters(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c == 0x7f) return base::Errorf("parse %q: invalid character in URL", text);
    // The length test comes first, so the two reads stay inside the text: a final "%4" is refused
    // without looking past its end.
    if (c == '%' && (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2]))) {
      return base::Errorf("parse %q: invalid URL escape", text);
    }
  }
  return {};
}

}  // namespace

std::string URL::String() const {
  std::string out;
  if (!Scheme.empty()) out += Scheme + ":";
  // A path that starts with "//" reads back as an authority unless one, even
  // an empty one, is written before it.
  if (!Host.empty() || !User.empty() || Scheme == "http" || Scheme == "https" || Path.starts_with("//")) {
    out += "//";
    if (!User.empty()) out += User + "@";
    out += Host;
    // Without this slash a relative path would run into the host: "h" and "a" must give "//h/a",
    // not "//ha".
    if (!Path.empty() && Path[0] != '/') out += '/';
  }
  out += Path;
  if (!RawQuery.empty()) out += "?" + RawQuery;
  if (!Fragment.empty()) out += "#" + Fragment;
  return out;
}

std::string URL::Hostname() const {
  if (!Host.empty() && Host[0] == '[') {
    size_t end = Host.find(']');
    // In "[::1]:80" the bracket closes at 4, so three characters from 1 give "::1".
    return end == std::string::npos ? Host.substr(1) : Host.substr(1, end - 1);
  }
  return Host.substr(0, Host.find(':'));
}

std::string URL::Port() const {
  size_t from = 0;
  if (!Host.empty() && Host[0] == '[') {
    // The search for the port starts at the closing bracket, since the address itself holds
    // colons.
    from = Host.find(']');
    if (from == std::string::npos) return {};
  }
  size_t colon = Host.find(':', from);
  return colon == std::string::npos ? std::string() : Host.substr(colon + 1);
}

base::Result<URL> ParseURL(std::string_view text) {
  TARN_RETURN_IF_ERROR(CheckCharacters(text));
  URL u;
  std::string_view rest = text;
  // The fragment goes first because it may itself hold ":", "?" or "/".
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.Fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (size_t colon = rest.find(':'); colon != std::string_view::npos) {
    std::string_view scheme = rest.substr(0, colon);
    if (colon == 0) return base::Errorf("parse %q: missing protocol scheme", text);
    // A prefix that is no scheme is not an error: "/a:b" keeps its colon and becomes the path
    // whole.
    if (ValidScheme(scheme)) {
      for (char c : scheme) u.Scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      rest = rest.substr(colon + 1);
    }
  }
  // The query is cut before the authority, so that "//h?x=/a@b" still has the host "h".
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last "@" divides, so "a@b@h" gives the user "a@b" and the host "h".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.User = authority.substr(0, at);
      authority = authority.substr(at + 1);
    }
    u.Host = authority;
  }
  u.Path = rest;
  return u;
}

}  // namespace libob
