/*
 * Runs whole programs through CheckProof against canned pages and TXT records, and runs the JSON
 * and CSS selectors on their own. A CheckTest case writes its program as JSON text, serves a page
 * from the fake scraper where one is needed, and looks at the status, description or log of the
 * result. SelectTest skips the program run and uses the parser only to build selector lists. The
 * detail of a faulty program is sought in the log, because CheckProof replaces it in the error it
 * returns.
 */
#include "pvl/check.h"

#include <gtest/gtest.h>

#include "codec/base64.h"
#include "libob/http/html.h"
#include "pvl/state.h"
#include "pvl/testing/fakes.h"

namespace pvl {
namespace {

using oxbeam1::ProofStatus;
using oxbeam1::ProofType;

// SigText is this text in base64 with nothing added, and libob::OpenSig accepts that and gives the
// text back as the signature body.
const std::string kBody = "signature body of alice";

std::string SigText() {
  return codec::Base64Encode(std::span(reinterpret_cast<const uint8_t*>(kBody.data()), kBody.size()));
}

// Worked out by opening SigText, so the ID follows kBody if that is changed.
std::string MediumID() { return libob::OpenSig(SigText())->id.ToMediumID(); }

// The scripts argument is a list of lists: the outer list holds scripts and each inner one holds
// instructions, which is why callers begin with "[[". Nothing is escaped here, so both arguments
// must already be fit to stand in JSON.
std::string ProgramText(std::string_view service, std::string_view scripts) {
  return R"({"pvl_version":1,"revision":7,"services":{")" + std::string(service) + R"(":)" + std::string(scripts) +
         "}}";
}

// gtest builds a new fixture for each test, so pages, log lines and changes to env_ do not pass
// from one test to another.
class CheckTest : public ::testing::Test {
 protected:
  // The resolver and pgp pointers stay null. DNSMode and SignatureAndProgramFaults rely on that
  // for their failing cases.
  CheckTest() { env_.scraper = &scraper_; }

  // The two user names differ so that a script comparing with the wrong register fails. The
  // protocol carries a colon that has to be stripped before it reaches a register, and the default
  // URL is the one where Serve puts its page.
  ProofInfo Info(std::string url = "https://site.test/proof") const {
    ProofInfo info;
    info.ArmoredSig = SigText();
    info.Username = "alice";
    info.RemoteUsername = "alice_remote";
    info.Hostname = "alice.test";
    info.Protocol = "https:";
    info.APIURL = std::move(url);
    return info;
  }
  base::Error Check(const std::string& pvl, ProofType service, const ProofInfo& info) {
    return CheckProof(ctx_, env_, pvl, service, info);
  }
  base::Error Check(const std::string& pvl, ProofType service) { return Check(pvl, service, Info()); }
  // A second call for the same URL replaces its page, while pages at other URLs stay until they
  // are cleared.
  void Serve(std::string body, int status = 200, std::string url = "https://site.test/proof") {
    scraper_.pages[url] = {status, std::move(body)};
  }

  testing::FakeProofContext ctx_;
  testing::FakeScraper scraper_;
  CheckEnv env_;
};

// One program and page per service, each of which passes.
TEST_F(CheckTest, EachServicePasses) {
  struct Case {
    ProofType service;
    std::string scripts;
    std::string page;
  };
  // The newlines set the signature apart from the words beside it. Letters are base64 characters
  // too, so "proof" before it and "end" after it would otherwise run on into it.
  const std::string sig_line = "\n" + SigText() + "\n";
  // The pages differ from the proof where a step should allow it: ALICE and Alice_Remote pass
  // under cicmp, which ignores case. For Facebook, "/alice_remote" loses "_remote" and becomes
  // "/alice"; both links start that way, but :first-child leaves only the first. For Coinbase,
  // index 0 picks the first of two matching blocks.
  const Case cases[] = {
      {ProofType::TWITTER,
       R"([[{"fetch":{"kind":"html","from":"hint_url"}},
            {"selector_css":{"selectors":["div.tweet p.text"],"into":"text"}},
            {"regex_capture":{"pattern":"^.*Verifying myself: I am (\\S+) on Oxbeam.*$","from":"text","into":["who"]}},
            {"assert_compare":{"cmp":"cicmp","a":"who","b":"username_oxbeam"}},
            {"selector_css":{"selectors":["div.tweet"],"attr":"data-screen-name","into":"author"}},
            {"assert_compare":{"cmp":"exact","a":"author","b":"username_service"}}]])",
       R"(<div class="tweet big" data-screen-name="alice_remote"><p class="text">Verifying myself: I am ALICE on Oxbeam. /)" +
           MediumID() + "</p></div>"},
      {ProofType::GITHUB,
       R"([[{"fetch":{"kind":"string","from":"hint_url","into":"body"}},
            {"assert_find_base64":{"needle":"sig","haystack":"body"}}]])",
       "### Oxbeam proof" + sig_line + "end"},
      {ProofType::REDDIT,
       R"([[{"fetch":{"kind":"json","from":"hint_url"}},
            {"selector_json":{"selectors":[0,"data","children",0,"data","author"],"into":"author"}},
            {"assert_compare":{"cmp":"cicmp","a":"author","b":"username_service"}},
            {"selector_json":{"selectors":[0,"data","children",0,"data","selftext"],"into":"body"}},
            {"assert_find_base64":{"needle":"sig","haystack":"body"}}]])",
       R"([{"data":{"children":[{"data":{"author":"Alice_Remote","selftext":")" + SigText() + R"("}}]}}])"},
      {ProofType::COINBASE,
       R"([[{"fetch":{"kind":"html","from":"hint_url"}},
            {"selector_css":{"selectors":["pre.statement",0],"into":"body"}},
            {"assert_find_base64":{"needle":"sig","haystack":"body"}}]])",
       "<html><body><pre class=\"statement\">" + sig_line + "</pre><pre class=\"statement\">x</pre></body></html>"},
      {ProofType::HACKERNEWS,
       R"([[{"fetch":{"kind":"json","from":"hint_url"}},
            {"selector_json":{"selectors":["about"],"into":"about"}},
            {"assert_regex_match":{"pattern":"^.*%{sig_id_medium}.*$","from":"about"}}]])",
       R"({"about":"oxbeam proof )" + MediumID() + R"( here"})"},
      {ProofType::FACEBOOK,
       R"([[{"fetch":{"kind":"html","from":"hint_url"}},
            {"selector_css":{"selectors":["a[href^='/alice']:first-child"],"attr":"href","into":"link"}},
            {"fill":{"with":"/%{username_service}","into":"want"}},
            {"replace_all":{"old":"_remote","new":"","from":"want","into":"want2"}},
            {"assert_compare":{"cmp":"exact","a":"link","b":"want2"}}]])",
       R"(<p><a href="/alice">me</a><a href="/alice/other">x</a></p>)"},
      {ProofType::GENERIC_WEB_SITE,
       R"([[{"fill":{"with":"%{protocol}://%{hostname}/.well-known/oxbeam.txt","into":"url"}},
            {"assert_compare":{"cmp":"exact","a":"url","b":"hint_url"}},
            {"fetch":{"kind":"string","from":"url","into":"body"}},
            {"whitespace_normalize":{"from":"body","into":"norm"}},
            {"assert_regex_match":{"pattern":"^.*%{hostname}.*$","from":"norm","case_insensitive":true}},
            {"assert_find_base64":{"needle":"sig","haystack":"body"}}]])",
       "I  am ALICE.TEST\n" + sig_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DebugServiceToString(c.service));
    // The web script builds its URL from the protocol and hostname registers and compares it with
    // hint_url, so its page and its hint must both use that exact address.
    const std::string url = c.service == ProofType::GENERIC_WEB_SITE ? "https://alice.test/.well-known/oxbeam.txt"
                                                                      : "https://site.test/proof";
    // Leaves one page served per case, so a script that fetches from any other address fails.
    scraper_.pages.clear();
    Serve(c.page, 200, url);
    // The service's debug name is also its key in the program, so each case needs only the enum
    // value.
    base::Error err = Check(ProgramText(DebugServiceToString(c.service), c.scripts), c.service, Info(url));
    EXPECT_FALSE(err) << err.Message() << "\n" << ctx_.Lines();
  }
}

TEST_F(CheckTest, FailuresOfStepsAndFetches) {
  // Shared first step that puts the page into the body register. Used alone it makes the fetch the
  // only thing that can fail.
  const std::string string_fetch = R"({"fetch":{"kind":"string","from":"hint_url","into":"body"}})";
  struct Case {
    std::string scripts;
    std::string page;
    int status;
    ProofStatus want;
  };
  // The first three cases fetch well and fail in the next step: "bob" is not "alice", the page
  // lacks the signature, and the host in the URL has a space. The rest fail in the fetch, where a
  // status maps to its hundred, as 302 gives HTTP_300, except that 429 has a value of its own and
  // 600 falls to HTTP_OTHER.
  const Case cases[] = {
      {"[[" + string_fetch + R"(,{"assert_compare":{"cmp":"exact","a":"body","b":"username_oxbeam"}}]])", "bob", 200,
       ProofStatus::CONTENT_FAILURE},
      {"[[" + string_fetch + R"(,{"assert_find_base64":{"needle":"sig","haystack":"body"}}]])", "no sig", 200,
       ProofStatus::TEXT_NOT_FOUND},
      {"[[" + string_fetch + R"(,{"parse_url":{"from":"body","host":"h"}}]])", "http://a b/", 200,
       ProofStatus::FAILED_PARSE},
      {"[[" + string_fetch + "]]", "", 302, ProofStatus::HTTP_300},
      {"[[" + string_fetch + "]]", "", 404, ProofStatus::HTTP_400},
      {"[[" + string_fetch + "]]", "", 429, ProofStatus::HTTP_429},
      {"[[" + string_fetch + "]]", "", 503, ProofStatus::HTTP_500},
      {"[[" + string_fetch + "]]", "", 600, ProofStatus::HTTP_OTHER},
      {"[[" + string_fetch + "]]", "", 0, ProofStatus::INTERNAL_ERROR},  // nothing served: refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scripts + " " + std::to_string(c.status));
    // The case with status 0 depends on this: without it, the page of the case before would still
    // be served.
    scraper_.pages.clear();
    if (c.status != 0) Serve(c.page, c.status);
    base::Error err = Check(ProgramText("github", c.scripts), ProofType::GITHUB);
    // Stops here when the check passed, since there is then no error to read a status from.
    ASSERT_TRUE(err);
    EXPECT_EQ(StatusOf(err), c.want) << err.Message();
  }
}

TEST_F(CheckTest, SignatureAndProgramFaults) {
  // Sets one register and fetches nothing, so the outcome rests on the signature and on whether
  // the service has an entry.
  const std::string good = ProgramText("github", R"([[{"fill":{"with":"x","into":"y"}}]])");
  ProofInfo bad_sig = Info();
  bad_sig.ArmoredSig = "!!! not base64";
  EXPECT_EQ(StatusOf(Check(good, ProofType::GITHUB, bad_sig)), ProofStatus::BAD_SIGNATURE);
  // The program is checked first: a missing entry is a program fault.
  base::Error err = Check(good, ProofType::TWITTER, bad_sig);
  // Both the signature and the program are at fault here, and the program's fault is the one
  // reported.
  EXPECT_EQ(StatusOf(err), ProofStatus::INVALID_PVL);
  EXPECT_EQ(DescOf(err), "Invalid proof verification instructions! Let us know at " + env_.issue_tracker);
  // The caller gets only the general text, so the name of the missing service has to be found in
  // the log.
  EXPECT_NE(ctx_.Lines().find("No entry for service: TWITTER"), std::string::npos);
  EXPECT_EQ(StatusOf(Check("not json", ProofType::GITHUB)), ProofStatus::INVALID_PVL);
  EXPECT_NE(ctx_.Lines().find("Could not parse pvl"), std::string::npos);

  // PGP signatures open through the PGP key code.
  ProofInfo pgp = Info();
  pgp.ArmoredSig = "-----BEGIN PGP MESSAGE-----\nx\n-----END PGP MESSAGE-----";
  // With env_.pgp null the text goes to the plain opener, which cannot read it.
  EXPECT_EQ(StatusOf(Check(good, ProofType::GITHUB, pgp)), ProofStatus::BAD_SIGNATURE);
  // Answers any PGP text with the plain test signature, which shows that the text reached the
  // opener and that its result is used.
  struct FakePGP : PGPSigOpener {
    base::Result<libob::OpenedSignature> OpenPGPSig(std::string_view) override { return libob::OpenSig(SigText()); }
  } opener;
  // env_ keeps a bare pointer to this local, which is sound because no check is made after the
  // test body ends.
  env_.pgp = &opener;
  EXPECT_FALSE(Check(good, ProofType::GITHUB, pgp));
}

TEST_F(CheckTest, HostsAndProtocols) {
  // Copies the protocol register out and compares it with hint_url. The URL field of the proof
  // therefore carries the expected bare protocol in this test, and nothing is fetched.
  const std::string web = ProgramText("generic_web_site", R"([[{"fill":{"with":"%{protocol}","into":"p"}},
      {"assert_compare":{"cmp":"exact","a":"p","b":"hint_url"}}]])");
  for (auto [proto, bare] : {std::pair{"http:", "http"}, {"https://", "https"}, {"https", "https"}}) {
    ProofInfo info = Info(bare);
    info.Protocol = proto;
    EXPECT_FALSE(Check(web, ProofType::GENERIC_WEB_SITE, info)) << proto;
  }
  ProofInfo info = Info();
  info.Protocol = "dns";
  // This protocol is refused before a script runs, so the comparison in the program plays no part.
  EXPECT_EQ(DescOf(Check(web, ProofType::GENERIC_WEB_SITE, info)), "Bad protocol in sig: dns");
  // A dotted IP number, a port, a path and a user part each make a hostname bad.
  for (const char* host : {"1.2.3.4", "a.test:80", "a.test/x", "u@a.test"}) {
    // Starts again from a good proof, so the host is the only fault and the "dns" protocol set
    // above is gone.
    info = Info();
    info.Hostname = host;
    base::Error err = Check(web, ProofType::GENERIC_WEB_SITE, info);
    EXPECT_EQ(StatusOf(err), ProofStatus::BAD_SIGNATURE);
    EXPECT_EQ(DescOf(err), std::string("Bad hostname in sig: ") + host);
  }
  // Banned registers: the web has no remote user name, Twitter no host.
  const std::string read_user = R"([[{"fill":{"with":"%{username_service}","into":"x"}}]])";
  // Reading a banned register is the program's fault and not the proof's, hence INVALID_PVL. The
  // register's name is kept in the log.
  EXPECT_EQ(StatusOf(Check(ProgramText("generic_web_site", read_user), ProofType::GENERIC_WEB_SITE)),
            ProofStatus::INVALID_PVL);
  EXPECT_NE(ctx_.Lines().find("banned key 'username_service'"), std::string::npos);
  const std::string read_host = R"([[{"fill":{"with":"%{hostname}","into":"x"}}]])";
  // The same for a service with a user name, where hostname is the banned register.
  EXPECT_EQ(StatusOf(Check(ProgramText("twitter", read_host), ProofType::TWITTER)), ProofStatus::INVALID_PVL);
  EXPECT_NE(ctx_.Lines().find("banned key 'hostname'"), std::string::npos);
}

TEST_F(CheckTest, ScriptsAndCustomErrors) {
  // Compares "alice" with the URL, which fails with CONTENT_FAILURE.
  const std::string fail = R"([{"assert_compare":{"cmp":"exact","a":"username_oxbeam","b":"hint_url"}}])";
  // Looks for the signature inside "alice", which fails with TEXT_NOT_FOUND. The differing status
  // shows which script's error was kept.
  const std::string fail_other = R"([{"assert_find_base64":{"needle":"sig","haystack":"username_oxbeam"}}])";
  // Reads register x, which this step does not set, so it works only after setx in the same
  // script. "A.li.CE" without its dots is "AliCE", which equals "alice" when case is ignored.
  const std::string pass = R"([{"assert_compare":{"cmp":"stripdots-then-cicmp","a":"username_oxbeam","b":"x"}}])";
  const std::string setx = R"({"fill":{"with":"A.li.CE","into":"x"}})";
  // substr(1) drops the opening bracket of pass, so that setx and the comparison stand in one
  // list.
  const std::string pass_script = "[" + setx + "," + pass.substr(1);
  // One passing script is enough, even when it comes after a failing one.
  EXPECT_FALSE(Check(ProgramText("github", "[" + fail + "," + pass_script + "]"), ProofType::GITHUB));

  base::Error both = Check(ProgramText("github", "[" + fail + "," + fail_other + "]"), ProofType::GITHUB);
  // The status is that of the first script. The second one's TEXT_NOT_FOUND shows only in the log.
  EXPECT_EQ(StatusOf(both), ProofStatus::CONTENT_FAILURE);
  EXPECT_EQ(DescOf(both), "Multiple errors while verifying proof");
  EXPECT_NE(ctx_.Lines().find("multiple failures include"), std::string::npos);

  base::Error one = Check(ProgramText("github", "[" + fail_other + "]"), ProofType::GITHUB);
  EXPECT_EQ(StatusOf(one), ProofStatus::TEXT_NOT_FOUND);
  // With a single script the step's own description comes through, not the general text for
  // several.
  EXPECT_EQ(DescOf(one), "Signature not found");

  // A custom error replaces both the status and the text of a failed step. Registers in the text
  // are filled in, while a lone "%" as in "100%" is kept as it is.
  const std::string custom =
      R"([[{"assert_compare":{"cmp":"exact","a":"username_oxbeam","b":"hint_url",
            "error":["NOT_FOUND","gone from %{hint_url} 100%"]}}]])";
  base::Error replaced = Check(ProgramText("github", custom), ProofType::GITHUB);
  EXPECT_EQ(StatusOf(replaced), ProofStatus::NOT_FOUND);
  EXPECT_EQ(DescOf(replaced), "gone from https://site.test/proof 100%");

  // An unknown comparison method is a fault of the program, and a custom error must not hide that
  // behind NOT_FOUND.
  const std::string custom_on_invalid =
      R"([[{"assert_compare":{"cmp":"weird","a":"username_oxbeam","b":"hint_url","error":["NOT_FOUND","x"]}}]])";
  base::Error kept = Check(ProgramText("github", custom_on_invalid), ProofType::GITHUB);
  EXPECT_EQ(StatusOf(kept), ProofStatus::INVALID_PVL);
  EXPECT_NE(ctx_.Lines().find("Unsupported comparison method: 'weird'"), std::string::npos);
}

TEST_F(CheckTest, Regexes) {
  struct Case {
    std::string from, pattern;
    bool ci, multi, negate;
    ProofStatus want;  // OK: passes
    std::string detail;
  };
  // The first three patterns are refused as program faults: no "^", no "$", and an open bracket.
  // "^abc$" finds the middle line of "x\nABC\ny" only with multiline set. In the last two, v holds
  // "a.b*" and must match as plain text: "a.b*" passes, while "aXbbb" fails although the same text
  // read as a pattern would match it.
  const Case cases[] = {
      {"abc", "abc$", false, false, false, ProofStatus::INVALID_PVL, "must start with '^'"},
      {"abc", "^abc", false, false, false, ProofStatus::INVALID_PVL, "must end with '$'"},
      {"abc", "^(abc$", false, false, false, ProofStatus::INVALID_PVL, "Could not compile regex"},
      {"ABC", "^abc$", true, false, false, ProofStatus::OK, ""},
      {"x\nABC\ny", "^abc$", true, true, false, ProofStatus::OK, "(?im)"},
      {"x\nabc\ny", "^abc$", false, false, false, ProofStatus::CONTENT_FAILURE, "Regex did not match (^abc$)"},
      {"abc", "^abc$", false, false, true, ProofStatus::CONTENT_FAILURE, "Regex did match (^abc$)"},
      {"a.b*", "^%{v}$", false, false, false, ProofStatus::OK, ""},
      {"aXbbb", "^%{v}$", false, false, false, ProofStatus::CONTENT_FAILURE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " " + c.pattern);
    // Marshal writes the text as a quoted JSON string. The newlines in some inputs would make the
    // program invalid JSON if they were pasted in raw.
    const std::string pattern = jsonw::Wrapper::NewString(c.pattern).Marshal().value();
    const std::string from = jsonw::Wrapper::NewString(c.from).Marshal().value();
    // Register v is filled in every case, though only the last two patterns read it.
    const std::string scripts = std::string(R"([[{"fill":{"with":)") + from + R"(,"into":"s"}},
        {"fill":{"with":"a.b*","into":"v"}},
        {"assert_regex_match":{"from":"s","pattern":)" + pattern + R"(,"case_insensitive":)" +
                                (c.ci ? "true" : "false") + R"(,"multiline":)" + (c.multi ? "true" : "false") +
                                R"(,"negate":)" + (c.negate ? "true" : "false") + "}}]]";
    base::Error err = Check(ProgramText("github", scripts), ProofType::GITHUB);
    if (c.want == ProofStatus::OK) {
      EXPECT_FALSE(err) << err.Message() << ctx_.Lines();
      continue;
    }
    EXPECT_EQ(StatusOf(err), c.want);
    // The detail of an INVALID_PVL error is only in the log, while a failed match carries it in
    // the description.
    const std::string where = c.want == ProofStatus::INVALID_PVL ? ctx_.Lines() : DescOf(err);
    EXPECT_NE(where.find(c.detail), std::string::npos) << where;
  }
  // Captures: too few groups, no match, and an unset group.
  const std::string capture = R"([[{"fill":{"with":"key=val","into":"s"}},
      {"regex_capture":{"from":"s","pattern":"^(\\w+)=(\\w+)(x)?$","into":["k","v","x"]}},
      {"assert_compare":{"cmp":"exact","a":"x","b":"empty"}},
      {"fill":{"with":"%{k}%{v}","into":"kv"}},
      {"assert_compare":{"cmp":"exact","a":"kv","b":"want"}}]])";
  // substr(2) drops the "[[" of capture, so its steps join these two in one script. The captures
  // give k "key" and v "val", so kv is "keyval". The group (x)? takes no part in the match, and
  // its register must then equal the empty one.
  const std::string with_regs = R"([[{"fill":{"with":"","into":"empty"}},{"fill":{"with":"keyval","into":"want"}},)";
  EXPECT_FALSE(Check(ProgramText("github", with_regs + capture.substr(2)), ProofType::GITHUB)) << ctx_.Lines();
  const std::string too_few = R"([[{"fill":{"with":"a","into":"s"}},
      {"regex_capture":{"from":"s","pattern":"^(a)$","into":["x","y"]}}]])";
  // One group for two names counts as a content failure, not as a program fault.
  EXPECT_EQ(StatusOf(Check(ProgramText("github", too_few), ProofType::GITHUB)), ProofStatus::CONTENT_FAILURE);
}

TEST_F(CheckTest, DNSMode) {
  // The pattern covers the record from end to end, so a TXT record with anything before or after
  // the ID does not match.
  const std::string pvl =
      ProgramText("dns", R"([[{"assert_regex_match":{"pattern":"^oxbeam-site-verification=%{sig_id_medium}$","from":"txt"}}]])");
  const std::string record = "oxbeam-site-verification=" + MediumID();
  // Gives each check an engine of its own, holding just the records passed in.
  auto check = [&](std::map<std::string, std::vector<std::string>, std::less<>> canned) {
    ProofInfo info = Info();
    info.stub_dns = std::make_shared<StubDNSEngine>(std::move(canned));
    return Check(pvl, ProofType::DNS, info);
  };
  // The first record does not match, so this passes only if the search goes on to the second.
  EXPECT_FALSE(check({{"alice.test", {"other", record}}}));
  // The bare host has no records here, which counts as a failure but does not stop the second
  // domain from being tried.
  EXPECT_FALSE(check({{"_oxbeam.alice.test", {record}}}));
  base::Error err = check({{"alice.test", {"ERROR"}}});
  // The lookup of the bare host fails and the second domain has no records. The status comes from
  // the first, while the description joins both.
  EXPECT_EQ(StatusOf(err), ProofStatus::DNS_ERROR);
  EXPECT_EQ(DescOf(err),
            "DNS failure for alice.test: fake dns error; Checked 0 TXT entries of _oxbeam.alice.test, but didn't "
            "find signature oxbeam-site-verification=" +
                MediumID());
  err = check({{"alice.test", {"a", "b"}}});
  // Neither "a" nor "b" matches, and the count of two belongs to the bare host alone.
  EXPECT_EQ(StatusOf(err), ProofStatus::NOT_FOUND);
  EXPECT_NE(DescOf(err).find("Checked 2 TXT entries of alice.test"), std::string::npos);
  StubDNSEngine stub({});
  // A missing domain gives an empty list and not an error, so IsOk is the only sign that a lookup
  // was not expected.
  EXPECT_TRUE(stub.LookupTXT(base::Context::Background(), "x")->empty());
  EXPECT_FALSE(stub.IsOk());
  // Without a stub the environment's resolver is asked; none is a DNS error.
  EXPECT_EQ(StatusOf(Check(pvl, ProofType::DNS)), ProofStatus::DNS_ERROR);
}

TEST_F(CheckTest, FetchRules) {
  // parse_html counts as a fetch for this rule, so the fetch that follows it is the second one.
  const std::string parse_then_fetch = R"([[{"parse_html":{"from":"hint_url"}},{"fetch":{"kind":"html","from":"hint_url"}}]])";
  EXPECT_EQ(StatusOf(Check(ProgramText("github", parse_then_fetch), ProofType::GITHUB)), ProofStatus::INVALID_PVL);
  EXPECT_NE(ctx_.Lines().find("Script cannot contain more than one fetch"), std::string::npos);
  // Served so that the fetch in the next case succeeds, and the missing "into" is the only thing
  // left to go wrong.
  Serve("page");
  const std::string no_into = R"([[{"fetch":{"kind":"string","from":"hint_url"}}]])";
  EXPECT_EQ(StatusOf(Check(ProgramText("github", no_into), ProofType::GITHUB)), ProofStatus::INVALID_PVL);
  // The earlier program was refused without a call, so this single call belongs to the string
  // fetch. It shows that the page was requested before the missing "into" was reported.
  EXPECT_EQ(scraper_.calls.size(), 1u);
  // An HTML page does not go into a register, so here it is the presence of "into" that makes the
  // program faulty.
  const std::string html_into = R"([[{"fetch":{"kind":"html","from":"hint_url","into":"x"}}]])";
  EXPECT_EQ(StatusOf(Check(ProgramText("github", html_into), ProofType::GITHUB)), ProofStatus::INVALID_PVL);
  // Only http and https leave the process.
  EXPECT_EQ(StatusOf(Check(ProgramText("github", no_into), ProofType::GITHUB, Info("file:///etc/passwd"))),
            ProofStatus::FAILED_PARSE);
  // The count is still one, so neither the HTML case nor the file URL reached the scraper.
  EXPECT_EQ(scraper_.calls.size(), 1u);
  // The maker's test service goes to the API server, without the query.
  scraper_.pages["https://api.example.test:4443/p#f"] = {200, "ok"};
  const std::string fetch = R"([[{"fetch":{"kind":"string","from":"hint_url","into":"b"}}]])";
  // The path /p and the fragment #f are kept, while the scheme, user and host are replaced and the
  // query is dropped.
  EXPECT_FALSE(Check(ProgramText("test_proof", fetch), ProofType::TEST_PROOF, Info("http://u@else.test/p?q=1#f")));
  EXPECT_EQ(scraper_.calls.back(), "https://api.example.test:4443/p#f");
}

// ext_ is built from the other members and has to be declared last, since members are initialised
// in the order of their declaration.
class SelectTest : public ::testing::Test {
 protected:
  testing::FakeProofContext ctx_;
  CheckEnv env_;
  ProofInfo info_;
  Ext ext_{ctx_, env_, info_, ctx_.GetLog()};
};

// Gets the selectors by parsing a one-step program, so they have passed through the real parser.
// The CSS tests use it as well, because both kinds of selector share SelectorEntry. When the parse
// fails, the test is marked as failed and an empty list comes back, so the missing program is not
// read.
std::vector<SelectorEntry> Entries(std::string_view json) {
  base::Result<Program> p = Parse(ProgramText("github", R"([[{"selector_json":{"into":"x","selectors":)" +
                                                        std::string(json) + "}}]]"));
  EXPECT_TRUE(p.ok()) << p.error().Message();
  return p.ok() ? p->Services.at(ProofType::GITHUB)[0].Instructions[0].args.Selectors : std::vector<SelectorEntry>{};
}

TEST_F(SelectTest, JSON) {
  // The third entry of "o" has no "n", and "v" holds one value of each kind, so that each
  // conversion to text can be tried.
  const jsonw::Value doc =
      jsonw::Wrapper::Unmarshal(R"({"a":[1,2,3],"e":[],"o":[{"n":"x"},{"n":"y"},{"m":1}],
                                    "v":{"t":true,"i":42,"f":1.5,"z":null,"obj":{},"arr":[]}})")
          ->GetDataOrNil();
  struct Case {
    std::string selectors;
    std::vector<std::string> want;
  };
  // Index -1 counts from the end and gives 3. An index out of range, a missing key, or a key or
  // index used on the wrong kind of value gives an empty list and not an error. "all" over "o"
  // gives x and y and skips the entry without "n". Null, objects and arrays give no text.
  const Case cases[] = {
      {R"(["a",0])", {"1"}},         {R"(["a",-1])", {"3"}},           {R"(["e",0])", {}},
      {R"(["a",5])", {}},            {R"(["missing"])", {}},           {R"(["o",{"all":true},"n"])", {"x", "y"}},
      {R"(["v","t"])", {"true"}},    {R"(["v","i"])", {"42"}},         {R"(["v","f"])", {"1.5"}},
      {R"(["v","z"])", {}},          {R"(["v","obj"])", {}},           {R"(["v","arr"])", {}},
      {R"(["a","key"])", {}},        {R"([0])", {}},                   {R"(["a",{"all":true},{"all":true}])", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selectors);
    const std::vector<SelectorEntry> e = Entries(c.selectors);
    base::Result<std::vector<std::string>> got = RunSelectorJSON(ext_, doc, e);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  // "contents" belongs to CSS selectors, so JSON selection must refuse it with an error and not
  // just find nothing.
  base::Result<std::vector<std::string>> contents = RunSelectorJSON(ext_, doc, Entries(R"([{"contents":true}])"));
  ASSERT_FALSE(contents.ok());
  EXPECT_NE(DescOf(contents.error()).find("'all'"), std::string::npos);
}

TEST_F(SelectTest, CSS) {
  // The children of the div have no white space between them, so its contents are exactly three
  // nodes and index 1 is the second paragraph.
  const libob::HTMLDocument doc = libob::ParseHTML(R"(<html><body>
      <div id="main" class="box wide" lang="en-GB"><p>one</p><p class="x">two <b>bold</b></p><span>three</span></div>
      <ul><li>a</li><li>b</li><li>c</li><li>d</li></ul><a href="/u/alice" title="hi there">link</a>
      <!-- note --></body></html>)").value();
  struct Case {
    std::string selectors;
    std::string want;  // texts joined by "|"; "!" an error
  };
  // Matches come in document order, so "#main :last-child" gives the bold word before the span.
  // The formula 2n+1 takes positions 1 and 3, which are a and c. [lang|=en] accepts "en-GB", and
  // [title~=there] matches one word of "hi there". A selector that finds nothing gives an empty
  // result, while a malformed or unsupported one, an empty list, or a list that starts without a
  // selector is an error.
  const Case cases[] = {
      {R"j(["p"])j", "one|two bold"},
      {R"j(["div#main > p.x"])j", "two bold"},
      {R"j(["#main p:first-child"])j", "one"},
      {R"j(["#main :last-child"])j", "bold|three"},
      {R"j(["li:nth-child(2n+1)"])j", "a|c"},
      {R"j(["li:nth-child(even)"])j", "b|d"},
      {R"j(["li:nth-child(3)"])j", "c"},
      {R"j(["li:not(:first-child)"])j", "b|c|d"},
      {R"j(["p + span"])j", "three"},
      {R"j(["p ~ span, ul li:last-child"])j", "three|d"},
      {R"j(["[lang|=en] b"])j", "bold"},
      {R"j(["a[href^='/u/'][title~=there]"])j", "link"},
      {R"j(["a[href$=bob]"])j", ""},
      {R"j(["div.box.wide", {"contents":true}, 1])j", "two bold"},
      {R"j(["li", -1])j", "d"},
      {R"j(["li", 9])j", ""},
      {R"j(["ul *"])j", "a|b|c|d"},
      {R"j(["p["])j", "!"},
      {R"j(["p >"])j", "!"},
      {R"j(["li:nth-child(x)"])j", "!"},
      {R"j(["::before"])j", "!"},
      {R"j(["div:hover"])j", "!"},
      {R"j([{"all":true}])j", "!"},
      {R"j([])j", "!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selectors);
    base::Result<std::vector<int>> sel = RunSelectorCSS(doc, Entries(c.selectors));
    if (c.want == "!") {
      ASSERT_FALSE(sel.ok());
      // A bad selector is the program's fault, whatever the page holds.
      EXPECT_EQ(StatusOf(sel.error()), ProofStatus::INVALID_PVL);
      continue;
    }
    ASSERT_TRUE(sel.ok()) << sel.error().Message();
    std::string got;
    // An empty selection leaves got empty, which is how cases that match nothing are written in
    // the table.
    for (int i : *sel) got += (got.empty() ? "" : "|") + doc.Text(i);
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(CheckTest, CSSStepOutputs) {
  // Two paragraphs match "p" but only the first has data-k, and its text is split between a text
  // node and an element.
  Serve(R"(<p class="a" data-k="1">x <i>y</i></p><p class="a">z</p>)");
  // Only builds the script text, and the check is made in the loop below. The script reads a
  // register named want that the loop has yet to add.
  auto run = [&](std::string_view css) {
    const std::string scripts = R"([[{"fetch":{"kind":"html","from":"hint_url"}},{"selector_css":)" + std::string(css) +
                                R"(},{"fill":{"with":"%{out}","into":"copy"}},
        {"assert_compare":{"cmp":"exact","a":"copy","b":"want"}}]])";
    return scripts;
  };
  struct Case {
    std::string css, want;
    ProofStatus status;
  };
  // Two matches without "multi" fail, and so does no match at all. With "multi" the texts are
  // joined by a space, and elements lacking the attribute are left out, so data-k gives just "1".
  // With "data" the text node gives "x " and the element gives its tag name, so the joined result
  // "x  i" has two spaces.
  const Case cases[] = {
      {R"({"selectors":["p"],"into":"out"})", "", ProofStatus::CONTENT_FAILURE},
      {R"({"selectors":["p"],"multi":true,"into":"out"})", "x y z", ProofStatus::OK},
      {R"({"selectors":["p"],"multi":true,"attr":"data-k","into":"out"})", "1", ProofStatus::OK},
      {R"({"selectors":["p",0],"attr":"missing","into":"out"})", "", ProofStatus::OK},
      {R"({"selectors":["p",0,{"contents":true}],"multi":true,"data":true,"into":"out"})", "x  i", ProofStatus::OK},
      {R"({"selectors":["table"],"into":"out"})", "", ProofStatus::CONTENT_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.css);
    const std::string want = jsonw::Wrapper::NewString(c.want).Marshal().value();
    std::string scripts = run(c.css);
    // Position 2 is just after "[[", so the fill becomes the first step and want is set before the
    // comparison reads it.
    scripts.insert(2, R"({"fill":{"with":)" + want + R"(,"into":"want"}},)");
    base::Error err = Check(ProgramText("github", scripts), ProofType::GITHUB);
    if (c.status == ProofStatus::OK) {
      EXPECT_FALSE(err) << err.Message() << ctx_.Lines();
    } else {
      EXPECT_EQ(StatusOf(err), c.status);
    }
  }
}

}  // namespace
}  // namespace pvl
