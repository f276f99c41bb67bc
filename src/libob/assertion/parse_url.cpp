
/*
 * Turns the text of one atom into a typed atom. ParseAssertionURL splits the text into key and
 * value, the key picks the atom class, and that class's CheckAndNormalize decides the outcome. An
 * error from the split is returned before an atom is built.
 */
#include "base/format.h"
#include "libob/assertion/atoms.h"
#include "libob/username/normalized_username.h"

namespace libob {
namespace {

// Tested on the first character alone: "#x" is refused here, while "a#x" goes on to the check of
// its atom class.
bool IsPairStart(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '@' || c == ':' ||
         c == '/' || c == '_' || c == '-';
}

template <typename Atom>
base::Result<AssertionURLPtr> Check(const AssertionContext* ctx, std::string key, std::string_view value) {
  return Atom(std::move(key), std::string(value)).CheckAndNormalize(ctx);
}

}  // namespace

base::Result<KeyValuePair> parseToKVPair(std::string_view text) {
  if (text.empty() || !IsPairStart(text.front())) {
    return base::Errorf("Invalid key-value identity: %s", text);
  }
  KeyValuePair kv;
  // The first colon wins over any "@": "web:a@b" gives key "web" and value "a@b", while
  // "bob@twitter" gives key "twitter" and value "bob".
  if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    kv.key = text.substr(0, colon);
    std::string_view value = text.substr(colon + 1);
    if (value.size() >= 2 && value.substr(0, 2) == "//") value.remove_prefix(2);
    kv.value = value;
  } else if (size_t at = text.find('@'); at != std::string_view::npos) {
    kv.value = text.substr(0, at);
    kv.key = text.substr(at + 1);
  } else {
    kv.value = text;
  }
  // Only the key is lower-cased; the value keeps its case until the atom's own check.
  kv.key = ToLowerUnicode(kv.key);
  return kv;
}

base::Result<AssertionURLPtr> ParseAssertionURLKeyValue(const AssertionContext* ctx, std::string_view key,
                                                        std::string_view value, bool strict) {
  std::string k(key);
  // ":bob" also arrives with an empty key, so it is treated like the bare "bob".
  if (k.empty()) {
    if (strict) return base::Errorf("Bad assertion, no 'type' given: %s", value);
    k = "oxbeam";
  }
  if (k == "oxbeam") return Check<AssertionOxbeam>(ctx, k, value);
  if (k == "uid") return Check<AssertionUID>(ctx, k, value);
  if (k == "tid") return Check<AssertionTeamID>(ctx, k, value);
  if (k == "team") return Check<AssertionTeamName>(ctx, k, value);
  if (k == "web") return Check<AssertionWeb>(ctx, k, value);
  if (k == "http") return Check<AssertionHTTP>(ctx, k, value);
  if (k == "https") return Check<AssertionHTTPS>(ctx, k, value);
  if (k == "dns") return Check<AssertionDNS>(ctx, k, value);
  if (k == "pgp") return Check<AssertionFingerprint>(ctx, k, value);
  // Any key not matched above ends up here, so a new kind of atom needs its branch before this
  // line.
  return Check<AssertionSocial>(ctx, k, value);
}

base::Result<AssertionURLPtr> ParseAssertionURL(const AssertionContext* ctx, std::string_view text, bool strict) {
  base::Result<KeyValuePair> kv = parseToKVPair(text);
  if (!kv.ok()) return kv.error();
  return ParseAssertionURLKeyValue(ctx, kv->key, kv->value, strict);
}

}  // namespace libob
