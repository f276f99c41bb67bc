/*
 * Tests the program decoder, the script validator, the register store with its substitutions, and
 * the domain and protocol checks. Most work from tables whose rows pair an input with the expected
 * outcome, and a trace or streamed value names the row that failed. Wrap and OneScript turn
 * fragments into whole programs, so that a row shows only the part under test. ValidateTest parses
 * a program and passes it to ValidateChunk with a fake context, whose log is read at the end.
 */
#include "pvl/program.h"

#include <gtest/gtest.h>

#include "pvl/regs.h"
#include "pvl/state.h"
#include "pvl/testing/fakes.h"

namespace pvl {
namespace {

using oxbeam1::ProofStatus;
using oxbeam1::ProofType;

// services is pasted in as raw JSON, so it has to be a complete value; pvl_version and revision
// are 1 to get past the checks in Parse.
std::string Wrap(std::string_view services) {
  return R"({"pvl_version":1,"revision":1,"services":)" + std::string(services) + "}";
}

// A program for TWITTER with one script of the given instructions.
std::string OneScript(std::string_view instructions) { return Wrap(R"({"twitter":[[)" + std::string(instructions) + "]]}"); }

TEST(ProgramTest, DecodingErrors) {
  struct Case {
    std::string text;
    // "*" asks for a failure with any message.
    std::string error;  // empty: decodes
  };
  // The rows also pin which error wins. With a number for "with" in instruction 0 and a misspelt
  // kind in instruction 1, the count error of instruction 1 is expected; with the first
  // instruction alone, its type error comes out. The row with upper-case keys shows that neither
  // key case nor an unknown key matters.
  const Case cases[] = {
      {R"({"revision":1,"services":{}})", "pvl_version required"},
      {R"({"pvl_version":-1,"revision":1})", "pvl_version required"},
      {R"({"pvl_version":1})", "revision required"},
      {R"({"pvl_version":1,"revision":-1})", "revision required"},
      {R"({"PVL_Version":2,"REVISION":3,"unknown":[1,2]})", ""},
      {"not json", "*"},
      {OneScript(R"({"fill":{"with":"x","into":"y"},"fetch":{"kind":"html"}})"),
       "2 != 1 variants appeared in instruction 0"},
      {OneScript(R"({"fill":{"with":"x","into":"y"}},{"misspelt":{}})"),
       "0 != 1 variants appeared in instruction 1; previous: [ins fill]"},
      {OneScript(R"({"fill":{"with":5,"into":"y"}},{"misspelt":{}})"),
       "0 != 1 variants appeared in instruction 1; previous: [ins fill]"},
      {OneScript(R"({"fill":{"with":5,"into":"y"}})"), "*"},
      {OneScript(R"({"fill":{"with":"x","into":"y","error":["CONTENT_FAILURE"]}})"),
       "error desc must be of length 2"},
      {OneScript(R"({"fill":{"with":"x","into":"y","error":["NO_SUCH","d"]}})"),
       "unrecognized proof status 'NO_SUCH'"},
      {OneScript(R"({"selector_json":{"selectors":[{"other":true}]}})"), "invalid selector (not recognized)"},
      {OneScript(R"({"selector_json":{"selectors":[1.5]}})"), "invalid selector (not dict)"},
      {OneScript(R"({"selector_json":{"selectors":[[0]]}})"), "invalid selector (not dict)"},
      {OneScript(R"({"selector_json":{"selectors":[true]}})"), "invalid selector (not dict)"},
      {OneScript(R"({"selector_json":{"selectors":[{"all":"yes"}]}})"), "invalid selector (not dict)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<Program> p = Parse(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(p.ok()) << p.error().Message();
    } else {
      ASSERT_FALSE(p.ok());
      if (c.error != "*") {
        EXPECT_EQ(p.error().Message(), c.error);
      }
    }
  }
}

TEST(ProgramTest, DecodesServicesInstructionsAndSelectors) {
  base::Result<Program> p = Parse(Wrap(R"({
      "Twitter": [[{"selector_json": {"selectors": [0, -1, "key", {"all": true}, {"contents": true},
                                                     {"all": true, "contents": true}], "into": "x",
                                       "error": ["NOT_FOUND", "gone %{hint_url}"]}},
                   {"regex_capture": {"pattern": "^(a)$", "into": ["r1", "r2"], "Case_Insensitive": true}},
                   {"fill": null, "fetch": {"kind": "json"}}]],
      "no_such_service": [], "DNS": [], "generic_web_site": []})"));
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(p->PvlVersion, 1);
  // Four names go in and three come out: no_such_service is dropped, while DNS and
  // generic_web_site stay although their lists are empty.
  ASSERT_EQ(p->Services.size(), 3u);
  EXPECT_TRUE(p->Services.contains(ProofType::DNS));
  EXPECT_TRUE(p->Services.contains(ProofType::GENERIC_WEB_SITE));
  const Script& s = p->Services.at(ProofType::TWITTER).at(0);
  ASSERT_EQ(s.Instructions.size(), 3u);
  const auto& sel = s.Instructions[0].args.Selectors;
  ASSERT_EQ(sel.size(), 6u);
  EXPECT_TRUE(sel[0].IsIndex && sel[0].Index == 0);
  EXPECT_TRUE(sel[1].IsIndex && sel[1].Index == -1);
  EXPECT_TRUE(sel[2].IsKey && sel[2].Key == "key");
  EXPECT_TRUE(sel[3].IsAll);
  EXPECT_TRUE(sel[4].IsContents);
  EXPECT_TRUE(sel[5].IsAll && !sel[5].IsContents);
  ASSERT_TRUE(s.Instructions[0].args.Error.has_value());
  EXPECT_EQ(s.Instructions[0].args.Error->Status, ProofStatus::NOT_FOUND);
  EXPECT_EQ(s.Instructions[0].args.Error->Description, "gone %{hint_url}");
  EXPECT_EQ(s.Instructions[1].args.IntoList, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_TRUE(s.Instructions[1].args.CaseInsensitive);
  // fill is null here and does not count as a variant, so the instruction has just fetch and
  // decodes.
  EXPECT_EQ(s.Instructions[2].Name(), "fetch");
  EXPECT_EQ(s.Instructions[2].String(), "[ins fetch]");
  EXPECT_EQ(Instruction().Name(), "<invalid instruction>");
}

TEST(ProgramTest, TwoSpellingsSelectOneService) {
  for (const char* key : {"Twitter", "TWITTER", "twitter"}) {
    base::Result<Program> p = Parse(Wrap(std::string(R"({")") + key + R"(":[[{"fill":{"with":"a","into":"b"}}]]})"));
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(p->Services.contains(ProofType::TWITTER)) << key;
  }
}

class ValidateTest : public ::testing::Test {
 protected:
  // A function that returns a value cannot use ASSERT, which returns void, so a parse failure is
  // recorded with EXPECT and then returned by hand before *p is read.
  base::Error Validate(const std::string& text, ProofType service) {
    base::Result<Program> p = Parse(text);
    EXPECT_TRUE(p.ok()) << p.error().Message();
    if (!p.ok()) return p.error();
    return ValidateChunk(ext_, *p, service);
  }
  testing::FakeProofContext ctx_;
  CheckEnv env_;
  ProofInfo info_;
  // Built from the three members above, with a call to ctx_.GetLog(); members are initialised in
  // declaration order, so this one has to stay last.
  Ext ext_{ctx_, env_, info_, ctx_.GetLog()};
};

TEST_F(ValidateTest, Messages) {
  struct Case {
    std::string text;
    ProofType service;
    std::string error;  // empty: valid
  };
  const std::string fetch_html = R"({"fetch":{"kind":"html","from":"hint_url"}})";
  const std::string fetch_json = R"({"fetch":{"kind":"json","from":"hint_url"}})";
  const std::string sel_json = R"({"selector_json":{"selectors":[0],"into":"x"}})";
  const std::string sel_css = R"({"selector_css":{"selectors":["p"],"into":"x"}})";
  // A json selector placed before the fetch is refused, yet a css selector with no fetch at all is
  // valid. The last row has one good script and one with a second fetch, so it also shows that
  // scripts after the first are checked.
  const Case cases[] = {
      {OneScript(fetch_json + "," + sel_json), ProofType::TWITTER, ""},
      {R"({"pvl_version":2,"revision":1,"services":{}})", ProofType::TWITTER, "PVL is for the wrong version 2 != 1"},
      {OneScript(fetch_html), ProofType::GITHUB, "No entry for service: GITHUB"},
      {Wrap(R"({"twitter":[]})"), ProofType::TWITTER, "Empty scripts list for service: TWITTER"},
      {Wrap(R"({"twitter":[[]]})"), ProofType::TWITTER, "Empty script"},
      {Wrap(R"({"dns":[[)" + fetch_html + "]]}"), ProofType::DNS, "DNS script cannot contain fetch instruction"},
      {Wrap(R"({"dns":[[)" + sel_json + "]]}"), ProofType::DNS, "DNS script cannot use json selector"},
      {OneScript(fetch_html + "," + fetch_html), ProofType::TWITTER, "Script cannot contain multiple fetch instructions"},
      {OneScript(R"({"fetch":{"kind":"dns"}})"), ProofType::TWITTER, "Unsupported fetch type: dns"},
      {OneScript(sel_json + "," + fetch_json), ProofType::TWITTER, "Script cannot select before fetch"},
      {OneScript(fetch_html + "," + sel_json), ProofType::TWITTER, "*"},
      {OneScript(sel_css), ProofType::TWITTER, ""},
      {OneScript(fetch_html + R"(,{"selector_css":{"selectors":["p"],"attr":"href","data":true}})"), ProofType::TWITTER,
       "Script contains css selector with both 'attr' and 'data' set"},
      {Wrap(R"({"twitter":[[)" + fetch_html + "],[" + fetch_html + "," + fetch_html + "]]}"), ProofType::TWITTER,
       "Script cannot contain multiple fetch instructions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Error err = Validate(c.text, c.service);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Message();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(StatusOf(err), ProofStatus::INVALID_PVL);
    if (c.error != "*") {
      EXPECT_EQ(DescOf(err), c.error);
    }
  }
  // ctx_ lives through all rows, so its log holds them all. Only the last row has two scripts, and
  // its bad fetch is the second instruction of the second one; script:1 pc:1 shows that both
  // numbers count from 0.
  EXPECT_NE(ctx_.Lines().find("PVL @(service:TWITTER script:1 pc:1) Script failed validation"), std::string::npos);
}

TEST(RegsTest, StoreRules) {
  NamedRegsStore r;
  // Set and Ban return an error, so EXPECT_FALSE means success. The empty value counts as set: it
  // reads back as empty and blocks a second Set.
  EXPECT_FALSE(r.Set("a_1", ""));
  EXPECT_EQ(*r.Get("a_1"), "");
  EXPECT_EQ(DescOf(r.Set("a_1", "x")), "register 'a_1' was already set");
  EXPECT_FALSE(r.Ban("b"));
  EXPECT_EQ(DescOf(r.Set("b", "x")), "banned key 'b'");
  EXPECT_EQ(DescOf(r.Get("b").error()), "banned key 'b'");
  EXPECT_EQ(DescOf(r.Ban("b")), "cannot ban already banned register 'b'");
  EXPECT_EQ(DescOf(r.Ban("a_1")), "cannot ban already set register 'a_1'");
  EXPECT_EQ(DescOf(r.Get("c").error()), "register 'c' is not set");
  // The name rule comes first in Get, Set and Ban alike: an upper-case letter, a hyphen, the empty
  // name and a non-ASCII letter get the same message, not one about the register being unset.
  for (const char* bad : {"A", "a-b", "", "é"}) {
    const std::string want = std::string("invalid register name '") + bad + "'";
    EXPECT_EQ(DescOf(r.Get(bad).error()), want);
    EXPECT_EQ(DescOf(r.Set(bad, "v")), want);
    EXPECT_EQ(DescOf(r.Ban(bad)), want);
    EXPECT_EQ(StatusOf(r.Ban(bad)), ProofStatus::INVALID_PVL);
  }
}

TEST(RegsTest, Substitution) {
  NamedRegsStore r;
  ASSERT_FALSE(r.Set("x", "a.b*"));
  // y holds text that itself looks like a substitution; the <%{y}> row expects %{x} to come out as
  // it is, so inserted values are not expanded again.
  ASSERT_FALSE(r.Set("y", "%{x}"));
  ASSERT_FALSE(r.Ban("z"));
  struct Case {
    std::string tmpl, exact, quoted;  // "!" + message: fails
  };
  // An opening without its closing brace is plain text. In the two rows with nope and z both
  // lookups fail, and the message expected is that of the later one in either order.
  const Case cases[] = {
      {"%{x}", "a.b*", "a\\.b\\*"},
      {"100%{x", "100%{x", "100%{x"},
      {"<%{y}>", "<%{x}>", "<%\\{x\\}>"},
      {"%{x}%{x}", "a.b*a.b*", "a\\.b\\*a\\.b\\*"},
      {"%{}", "!Invalid substitution: invalid register name ''", ""},
      {"%{X}", "!Invalid substitution: invalid register name 'X'", ""},
      {"%{z}", "!Invalid substitution: banned key 'z'", ""},
      {"%{nope}%{z}", "!Invalid substitution: banned key 'z'", ""},
      {"%{z}%{nope}", "!Invalid substitution: register 'nope' is not set", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    base::Result<std::string> exact = SubstituteExact(c.tmpl, r);
    if (c.exact.starts_with("!")) {
      ASSERT_FALSE(exact.ok());
      EXPECT_EQ(DescOf(exact.error()), c.exact.substr(1));
      EXPECT_EQ(StatusOf(exact.error()), ProofStatus::INVALID_PVL);
      continue;
    }
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(*exact, c.exact);
    EXPECT_EQ(*SubstituteReEscape(c.tmpl, r), c.quoted);
  }
}

TEST(RegsTest, DomainsAndProtocols) {
  // One closing dot is allowed and two are not; digits may stand inside the last label (c0m) but
  // cannot make up all of it (example.123).
  for (const char* good : {"example.com", "example.com.", "localhost", "a-b.c0m", "x.y.z"}) {
    EXPECT_TRUE(ValidateDomain(good)) << good;
  }
  for (const char* bad : {"1.2.3.4", "example.123", "", "example.com:80", "example.com/x", "u@example.com",
                          "example.com?q", "example.com#f", "[::1]", "::1", "example.com..", "a b"}) {
    EXPECT_FALSE(ValidateDomain(bad)) << bad;
  }
  struct Case {
    std::string text, bare;
    bool ok;
  };
  const std::vector<std::string> web = {"http", "https"};
  // The bare name comes back even when the protocol is known but not in the list: dns gives "dns"
  // with false, while ftp gives "" with false. A closing : or :// is cut off, :/ is not accepted,
  // and upper case is not folded.
  const Case cases[] = {
      {"http", "http", true},   {"http:", "http", true},    {"http://", "http", true},
      {"https", "https", true}, {"https:", "https", true},  {"https://", "https", true},
      {"dns", "dns", false},    {"dns://", "dns", false},   {"HTTP", "", false},
      {"ftp", "", false},       {"https:/", "", false},     {"", "", false},
  };
  for (const Case& c : cases) {
    auto [bare, ok] = ValidateProtocol(c.text, web);
    EXPECT_EQ(bare, c.bare) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  EXPECT_TRUE(ValidateProtocol("dns:", {"dns"}).second);
  EXPECT_EQ(*ServiceToString(ProofType::GENERIC_WEB_SITE), "generic_web_site");
  // For a value without a name ServiceToString fails, while the debug form falls back to the
  // number.
  EXPECT_EQ(DescOf(ServiceToString(static_cast<ProofType>(77)).error()), "Unsupported service 77");
  EXPECT_EQ(DebugServiceToString(static_cast<ProofType>(77)), "77");
}

}  // namespace
}  // namespace pvl
