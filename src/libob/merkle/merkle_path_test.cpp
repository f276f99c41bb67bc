/*
 * Checks path walking, path import and leaf parsing with tables of small JSON inputs. The walk
 * tests build node texts with the helpers below, hash them for real, and reduce each result to one
 * string, so that a leaf, a proven absence and a plain error can share one expected column. The
 * import and leaf tests feed JSON straight to the parsers and compare either the decoded fields or
 * the error text.
 */
#include "libob/merkle/merkle_path.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "libob/errors/sig_errors.h"
#include "libob/merkle/test_digests.h"
#include "logger/single_context.h"

namespace libob {
namespace {

using testing::Sha256Hex;
using testing::Sha512Hex;
// Has 32 characters and starts with 0123, so the prefixes "01" and "0123" fit it while "02" does
// not.
const std::string kUID = "0123456789abcdef0123456789abcd19";
const std::string kLinkID = std::string(64, 'e');

// The argument is the inside of the tab object, without its braces. Type 2 makes VerifyPath look
// up the full identifier, whereas type 1 below makes it look up the step's prefix.
std::string Leaf(const std::string& tab) { return base::Format(R"({"tab":{%s},"type":2})", tab); }
std::string Interior(const std::string& tab) { return base::Format(R"({"tab":{%s},"type":1})", tab); }
std::string Entry(const std::string& key, const std::string& value) { return base::Format("\"%s\":%s", key, value); }
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// What a walk ended with: the leaf's JSON, "absent" for a proven absence, or a
// plain error's text.
std::string Walk(const PathSteps& path, const std::string& root_hex, const std::string& id = kUID) {
  base::Result<NodeHashAny> root = NodeHashFromHex(root_hex);
  EXPECT_TRUE(root.ok());
  base::Result<jsonw::Wrapper> leaf = VerifyPath(path, *root, id);
  if (leaf.ok()) return leaf->Marshal().value();
  // Tells a proven absence from every other failure by error type, so a plain error cannot pass
  // for "absent".
  if (base::errorAs<MerkleNotFoundError>(leaf.error())) return "absent";
  return leaf.error().Message();
}

TEST(VerifyPath, Walks) {
  const std::string value = base::Format(R"([2,[1,"%s"]])", kLinkID);
  const std::string leaf = Leaf(Entry(kUID, value));
  // Shares its first four characters with kUID but is another 32-character key, so finding the
  // leaf value takes the whole identifier and not just a prefix.
  const std::string other_leaf = Leaf(Entry("0123" + std::string(28, '0'), "[]"));
  const std::string child = Sha256Hex(leaf);
  // The child is named by its SHA-256 hash, while the cases give the root as SHA-512, so a
  // two-step walk checks both kinds.
  const std::string to_leaf = Interior(Entry("01", Quoted(child)));
  struct Case {
    std::string name;
    PathSteps path;
    std::string root;
    std::string want;
  };
  std::string changed = leaf;
  // The second-last character is the type digit, so "type":2 becomes "type":3. The text is still
  // valid JSON and would be read as a leaf node, which leaves the hash check alone to reject it.
  changed[changed.size() - 2] = '3';
  // Three one-step cases separate absence from a short path. Prefix "01" on a node holding just
  // "02" is absent; prefix "01" on a node holding "01" ends above its leaf; prefix "0123" on that
  // same node is refused because its key "01" also leads to the ID.
  const std::vector<Case> cases = {
      {"one leaf node", {{"", leaf}}, Sha512Hex(leaf), value},
      {"one byte changed", {{"", changed}}, Sha512Hex(leaf), "Hash mismatch at level=0"},
      {"interior then leaf", {{"01", to_leaf}, {"0123", leaf}}, Sha512Hex(to_leaf), value},
      {"bad child hash", {{"01", to_leaf}, {"0123", changed}}, Sha512Hex(to_leaf), "Hash mismatch at level=1"},
      {"empty prefix", {{"", to_leaf}}, Sha512Hex(to_leaf), "Empty prefix len at level=0"},
      {"33-character prefix", {{kUID + "0", to_leaf}}, Sha512Hex(to_leaf), "Path prefix longer than identifier: 33 > 32"},
      {"prefix mismatch", {{"02", to_leaf}}, Sha512Hex(to_leaf), "Path mismatch at level 0: 01 != 02"},
      {"not JSON", {{"", "{"}}, Sha512Hex("{"), "Can't parse JSON at level=0: "},
      {"no type", {{"", "{}"}}, Sha512Hex("{}"), "At level 0, failed to get a valid 'type'"},
      {"leaf node without the ID", {{"", other_leaf}}, Sha512Hex(other_leaf), "absent"},
      {"interior node without a prefixing key",
       {{"01", Interior(Entry("02", Quoted(child)))}},
       Sha512Hex(Interior(Entry("02", Quoted(child)))),
       "absent"},
      // Cut short: the path stops above a child that leads to the ID.
      {"cut above a matching child", {{"01", to_leaf}}, Sha512Hex(to_leaf), "Path for " + kUID + " ends above its leaf"},
      {"names a prefix the node lacks while another matches",
       {{"0123", to_leaf}},
       Sha512Hex(to_leaf),
       "Path at level=0 skips a child that prefixes the identifier"},
      {"no steps", {}, Sha512Hex(leaf), "Path for " + kUID + " ends above its leaf"},
  };
  for (const Case& c : cases) {
    std::string got = Walk(c.path, c.root);
    // An expected text ending in ": " is compared as a beginning only, since the JSON parser's own
    // message follows it.
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

TEST(PathSteps, FromJSON) {
  struct Case {
    std::string json;
    size_t steps;
    bool ok;
  };
  // The third row's first step has no prefix and still imports. The failing rows have a prefix
  // that is not a string, a step without a node, and an object where the array belongs.
  for (const Case& c : std::vector<Case>{{"null", 0, true},
                                          {"[]", 0, true},
                                          {R"([{"node":{"val":"{}"}},{"prefix":"ab","node":{"val":"{}"}}])", 2, true},
                                          {R"([{"prefix":true,"node":{"val":"{}"}}])", 0, false},
                                          {R"([{"prefix":"ab"}])", 0, false},
                                          {R"({"node":{"val":"{}"}})", 0, false}}) {
    base::Result<PathSteps> steps = importPathFromJSON(jsonw::Wrapper::Unmarshal(c.json).value());
    EXPECT_EQ(steps.ok(), c.ok) << c.json;
    // The count is compared on success only, so the 0 in the failing rows has no effect.
    if (steps.ok()) {
      EXPECT_EQ(steps->size(), c.steps) << c.json;
    }
  }
  // The node text "x" is not JSON, yet the step imports: node text is parsed during the walk and
  // not here.
  EXPECT_EQ(pathStepFromJSON(jsonw::Wrapper::Unmarshal(R"({"prefix":"ab","node":{"val":"x"}})").value())->prefix, "ab");
}

TEST(MerkleLeaves, User) {
  const std::string sig(64, 'c');
  const std::string kid = "0120" + std::string(64, 'd') + "0a";
  struct Case {
    std::string json;  // empty: no leaf
    // Empty means that parsing must succeed.
    std::string err;
    // Expected seqnos of the public and private triples; no value means that the triple must be
    // absent.
    std::optional<int64_t> pub, priv;
    bool sig_id = false;
    bool eldest = false;
  };
  const std::string t1 = base::Format(R"([1,"%s"])", kLinkID);
  // The rows starting with a bare triple take the version 1 route, so 5 is a seqno there, while in
  // [3,[...]] the 3 is read as a version and refused. [2,[]] parses well and simply has no public
  // triple.
  const std::vector<Case> cases = {
      {"", "", {}, {}},
      {t1, "", 1, {}},
      {base::Format(R"([5,"%s","%s"])", kLinkID, sig), "", 5, {}, true},
      {"[2," + t1 + "]", "", 1, {}},
      {base::Format(R"([2,%s,[7,"%s"],"%s"])", t1, kLinkID, kid), "", 1, 7, false, true},
      {"[2," + t1 + ",null,null]", "", 1, {}},
      {"[2,[]]", "", {}, {}},
      {base::Format(R"(["1","%s"])", kLinkID), "type error", {}, {}},
      {"[3," + t1 + "]", "Unexpected version: 3", {}, {}},
      {"[2]", "Expected an array of length 2 or more", {}, {}},
      {"[2,[1]]", "Bad merkle 'triple', with < 2 values", {}, {}},
      {base::Format(R"([2,[1,"%s","%s",4]])", kLinkID, sig), "Bad merkle triple, with > 3 values", {}, {}},
      {R"([2,[1,"zz"]])", "bad", {}, {}},
  };
  std::shared_ptr<logger::Null> null = logger::NewNull();
  logger::Logger& log = *null;
  for (const Case& c : cases) {
    std::optional<jsonw::Wrapper> w;
    // An empty string leaves w without a value, which tests the missing leaf and not a JSON null.
    if (!c.json.empty()) w = jsonw::Wrapper::Unmarshal(c.json).value();
    base::Result<MerkleUserLeaf> leaf = parseMerkleUserLeaf(base::Context::Background(), w, log);
    EXPECT_EQ(leaf.ok(), c.err.empty()) << c.json;
    if (!leaf.ok()) {
      // These two words are labels and not messages. Their rows fail inside the integer and link
      // ID readers, so only the failure itself is checked.
      if (c.err != "type error" && c.err != "bad") {
        EXPECT_EQ(leaf.error().Message(), c.err) << c.json;
      }
      // A failed result holds no leaf, so the field checks below must be skipped.
      continue;
    }
    EXPECT_EQ(leaf->Public().has_value(), c.pub.has_value()) << c.json;
    if (c.pub) {
      EXPECT_EQ(leaf->Public()->Seqno, *c.pub);
    }
    if (c.pub) {
      EXPECT_EQ(leaf->Public()->LinkID.String(), kLinkID);
    }
    EXPECT_EQ(leaf->private_.has_value(), c.priv.has_value()) << c.json;
    if (c.priv) {
      EXPECT_EQ(leaf->private_->Seqno, *c.priv);
    }
    // The signature ID lives inside the public triple, so it is checked only in rows that expect
    // one.
    if (c.pub) {
      EXPECT_EQ(leaf->Public()->SigID.Exists(), c.sig_id) << c.json;
    }
    // A null fourth slot and a missing one must both leave the key unset; only the row that passes
    // kid expects it.
    EXPECT_EQ(leaf->eldest.Exists(), c.eldest) << c.json;
  }
}

TEST(MerkleLeaves, Team) {
  const std::string t = base::Format(R"([4,"%s"])", kLinkID);
  struct Case {
    std::string json;
    std::string err;
  };
  std::shared_ptr<logger::Null> null = logger::NewNull();
  logger::Logger& log = *null;
  // [2,t] fails while [2,t,null] passes, because the private slot may be null but not left out. In
  // the last row the error comes from the private triple and must arrive unchanged.
  for (const Case& c : std::vector<Case>{{"", ""},
                                          {"[2," + t + "," + t + "]", ""},
                                          {"[2," + t + ",null]", ""},
                                          {"[2," + t + "]", "Expected an array of length >=3 but got 2"},
                                          {"[3," + t + "," + t + "]", "Expected version 2 but got 3"},
                                          {"[2," + t + ",[1]]", "Bad merkle 'triple', with < 2 values"}}) {
    std::optional<jsonw::Wrapper> w;
    if (!c.json.empty()) w = jsonw::Wrapper::Unmarshal(c.json).value();
    base::Result<MerkleTeamLeaf> leaf = parseMerkleTeamLeaf(base::Context::Background(), w, log);
    // Success is mapped to an empty string, so one comparison covers both the passing and the
    // failing rows.
    EXPECT_EQ(leaf.ok() ? "" : leaf.error().Message(), c.err) << c.json;
    // The row without a leaf succeeds but has no public triple, so its seqno must not be read.
    if (leaf.ok() && !c.json.empty()) {
      EXPECT_EQ(leaf->Public->Seqno, 4);
    }
  }
}

}  // namespace
}  // namespace libob
