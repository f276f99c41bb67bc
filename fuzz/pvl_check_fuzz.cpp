// A whole proof check on outside data: the input splits at NUL bytes into
// the program, the fetched page, the TXT records (one a line) and a byte
// that picks the proof type. A check ends with none or a proof error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "codec/base64.h"
#include "pvl/check.h"
#include "pvl/state.h"
#include "pvl/testing/fakes.h"

namespace {

// Cuts at the first parts - 1 separators, so the last piece keeps later ones, and returns exactly
// that many pieces, with empty views for the missing ones. With parts = 4, "a\0b" gives "a", "b"
// and two empty views. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char at, size_t parts) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    const size_t i = text.find(at);
    if (i == std::string_view::npos) break;
    out.push_back(text.substr(0, i));
    text.remove_prefix(i + 1);
  }
  out.push_back(text);
  out.resize(parts);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> parts = Split(text, '\0', 4);
  static const oxbeam1::ProofType kTypes[] = {
      oxbeam1::ProofType::TWITTER,  oxbeam1::ProofType::GITHUB,           oxbeam1::ProofType::REDDIT,
      oxbeam1::ProofType::COINBASE, oxbeam1::ProofType::HACKERNEWS,       oxbeam1::ProofType::FACEBOOK,
      oxbeam1::ProofType::DNS,      oxbeam1::ProofType::GENERIC_WEB_SITE, oxbeam1::ProofType::TEST_PROOF,
  };
  // An input with fewer than three NUL bytes has an empty fourth piece and gets index 0, TWITTER.
  // The cast to unsigned keeps a byte above 127 from giving a negative index: 0xFF is 255, and 255
  // % 9 = 3 picks COINBASE.
  const oxbeam1::ProofType type = kTypes[(parts[3].empty() ? 0 : static_cast<uint8_t>(parts[3][0])) % 9];

  pvl::testing::FakeProofContext ctx;
  pvl::testing::FakeScraper scraper;
  const std::string url = "https://site.test/proof";
  scraper.pages[url] = {200, std::string(parts[1])};
  scraper.pages["https://api.example.test:4443/proof"] = {200, std::string(parts[1])};
  std::vector<std::string> records;
  // Blank lines are dropped. The eighth piece takes the rest of the text, so with ten lines the
  // last record holds lines eight to ten with their newlines.
  for (std::string_view r : Split(parts[2], '\n', 8)) {
    if (!r.empty()) records.emplace_back(r);
  }
  pvl::ProofInfo info;
  const std::string body = "fuzzed signature body";
  info.ArmoredSig = codec::Base64Encode(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  info.Username = "alice";
  info.RemoteUsername = "alice";
  info.Hostname = "alice.test";
  info.Protocol = "https";
  info.APIURL = url;
  info.stub_dns = std::make_shared<pvl::StubDNSEngine>(
      std::map<std::string, std::vector<std::string>, std::less<>>{{"alice.test", records}});
  pvl::CheckEnv env;
  env.scraper = &scraper;
  base::Error err = pvl::CheckProof(ctx, env, parts[0], type, info);
  if (err && base::errorAs<libob::ProofError>(err) == nullptr) std::abort();
  return 0;
}
