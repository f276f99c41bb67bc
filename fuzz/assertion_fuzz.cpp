// Reads arbitrary bytes as an assertion expression, in AND-only mode and with
// OR allowed, against the program's proof services. Nothing may crash, and
// the printed form of what parses is parsed again: it parses when every value
// is a plain name (values checked only by length, and team name parts, may
// hold any byte, "@" and ":" too, which "<value>@<key>" cannot carry), and
// what it parses to prints the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "externals/registry.h"
#include "libob/assertion/atoms.h"
#include "libob/assertion/parser.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const externals::assertionContext& Context() {
  static const auto* ctx = new externals::assertionContext(externals::ExternalServices());
  return *ctx;
}

// An ASCII letter or digit, then letters, digits, ".", "_" and "-".
bool PlainValue(std::string_view value) {
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (value.empty() || !alnum(value[0])) return false;
  for (char c : value) {
    if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

std::string ParseFull(std::string_view text, bool* ok, bool* plain = nullptr) {
  libob::Parser p(libob::NewLexer(text), false);
  libob::AssertionExpressionPtr e = p.Parse(&Context());
  *ok = !p.err();
  if (!*ok) {
    Check(!p.err().Message().empty());
    return {};
  }
  Check(e != nullptr);
  for (const libob::AssertionURLPtr& url : e->CollectUrls({})) {
    if (plain != nullptr && !PlainValue(url->GetValue())) *plain = false;
    (void)url->ToLookup();
    (void)url->CacheKey();
  }
  (void)libob::FindBestIdentifyComponentURL(*e);
  (void)e->MatchSet(libob::ProofSet({{"twitter", "x"}, {"https", "a.com"}}));
  return e->String();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto and_only = externals::AssertionParseAndOnly(input);
  if (and_only.ok()) Check(*and_only != nullptr && !(*and_only)->HasOr());
  (void)externals::NormalizeSocialAssertion(input);

  bool ok = false;
  bool plain = true;
  std::string printed = ParseFull(input, &ok, &plain);
  if (!ok) return 0;
  std::string again = ParseFull(printed, &ok);
  Check(ok || !plain);
  if (ok) Check(again == printed);
  return 0;
}
