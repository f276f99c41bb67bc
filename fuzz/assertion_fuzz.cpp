// Reads arbitrary bytes as an assertion expression, in AND-only mode and with
// OR allowed, against the program's proof services. Nothing may crash, and
// the printed form of what parses is parsed again. (It need not parse back to
// itself: a team name part may hold "@".)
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

std::string ParseFull(std::string_view text, bool* ok) {
  libob::Parser p(libob::NewLexer(text), false);
  libob::AssertionExpressionPtr e = p.Parse(&Context());
  *ok = !p.err();
  if (!*ok) {
    Check(!p.err().Message().empty());
    return {};
  }
  Check(e != nullptr);
  for (const libob::AssertionURLPtr& url : e->CollectUrls({})) {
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
  std::string printed = ParseFull(input, &ok);
  if (!ok) return 0;
  (void)ParseFull(printed, &ok);
  return 0;
}
