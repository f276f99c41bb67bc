// Whole proof checks on local pages of 100 KB, 1 MB and 5 MB: a text page
// searched for the signature, and an HTML page selected with CSS and matched
// with a pattern. The time should grow no faster than the page.
#include <benchmark/benchmark.h>

#include <string>

#include "codec/base64.h"
#include "pvl/check.h"
#include "pvl/testing/fakes.h"

namespace {

const std::string kBody = "signature body for the benchmark";

// Encodes the same constant on each call, so the signature placed in a page and the one in
// ProofInfo are equal text. The checks depend on that match.
std::string Sig() { return codec::Base64Encode(base::AsBytes(std::string_view(kBody))); }

std::string TextPage(size_t size) {
  // Filler is added in whole lines until the page reaches size, so it can overshoot by less than
  // one line. The signature goes last, behind all the filler.
  std::string page;
  while (page.size() < size) page += "some words of a long post, with nothing in them to find\n";
  return page + Sig() + "\n";
}

std::string HTMLPage(size_t size) {
  std::string page = "<html><body>";
  while (page.size() < size) page += "<div class=\"post\"><p>a paragraph of a long page</p><a href=\"/x\">x</a></div>";
  // The one paragraph that the selector div#proof > p.sig picks, as the filler has neither that id
  // nor that class. Its text is the username, one space and the signature, which the pattern must
  // match from end to end.
  return page + "<div id=\"proof\"><p class=\"sig\">alice " + Sig() + "</p></div></body></html>";
}

void Run(benchmark::State& state, const std::string& page, const std::string& scripts) {
  pvl::testing::FakeProofContext ctx;
  pvl::testing::FakeScraper scraper;
  scraper.pages["https://site.test/p"] = {200, page};
  pvl::CheckEnv env;
  env.scraper = &scraper;
  pvl::ProofInfo info;
  info.ArmoredSig = Sig();
  info.Username = "alice";
  info.RemoteUsername = "alice";
  info.APIURL = "https://site.test/p";
  // scripts is pasted in as raw JSON, so it must be a complete array; the two braces after it
  // close services and the outer object.
  const std::string pvl = R"({"pvl_version":1,"revision":1,"services":{"github":)" + scripts + "}}";
  for (auto _ : state) {
    base::Error err = pvl::CheckProof(ctx, env, pvl, oxbeam1::ProofType::GITHUB, info);
    if (err) state.SkipWithError(err.Message().c_str());
  }
  // Counts the page as built, with overshoot and signature, not the size asked for.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void BM_TextPage(benchmark::State& state) {
  Run(state, TextPage(static_cast<size_t>(state.range(0))),
      R"([[{"fetch":{"kind":"string","from":"hint_url","into":"b"}},
           {"assert_find_base64":{"needle":"sig","haystack":"b"}}]])");
}

void BM_HTMLPage(benchmark::State& state) {
  Run(state, HTMLPage(static_cast<size_t>(state.range(0))),
      R"([[{"fetch":{"kind":"html","from":"hint_url"}},
           {"selector_css":{"selectors":["div#proof > p.sig"],"into":"t"}},
           {"assert_regex_match":{"pattern":"^%{username_oxbeam} %{sig}$","from":"t"}}]])");
}

BENCHMARK(BM_TextPage)->Arg(100 << 10)->Arg(1 << 20)->Arg(5 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTMLPage)->Arg(100 << 10)->Arg(1 << 20)->Arg(5 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
