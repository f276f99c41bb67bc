/*
 * Walks a merkle path from a trusted root hash down to one identifier, and decodes the JSON that
 * such paths and leaves arrive in. importPathFromJSON turns a JSON array into steps, and
 * VerifyPath checks them in order, each interior node supplying the hash that the next step's text
 * must match. The value it returns is a JSON array, which parseMerkleUserLeaf or
 * parseMerkleTeamLeaf decodes through the shared parseLeaf. Both leaf kinds read their chain
 * entries with parseTriple.
 */
#include "libob/merkle/merkle_path.h"

#include "base/format.h"
#include "libob/errors/sig_errors.h"
#include "libob/naclwrap/key_ids.h"
#include "libob/naclwrap/sig_strings.h"
#include "libob/sigchain/link_id.h"
#include "libob/util/trace.h"
#include "logger/logger.h"

namespace libob {
namespace {

// Whether some key of an interior node's table begins the identifier.
bool AnyKeyPrefixes(const jsonw::Wrapper& tab, const std::string& identifier) {
  base::Result<std::vector<std::string>> keys = tab.Keys();
  if (!keys.ok()) return false;
  for (const std::string& key : *keys) {
    // An empty key would match every identifier, so it is skipped. For an identifier starting
    // 0123, key "01" matches and "02" does not.
    if (!key.empty() && identifier.starts_with(key)) return true;
  }
  return false;
}

}  // namespace

base::Result<jsonw::Wrapper> VerifyPath(const PathSteps& path, const NodeHash& current, const std::string& identifier) {
  NodeHashAny hash;
  // Points at the caller's root hash first and at the local hash afterwards; hash is declared
  // outside the loop so that it lives on from one step to the next.
  const NodeHash* want = &current;
  std::optional<jsonw::Wrapper> leaf;
  bool proven_absent = false;
  for (size_t i = 0; i < path.size(); ++i) {
    const PathStep& step = path[i];
    // The hash covers the exact text received, and is checked before parsing so that nothing is
    // read from a node the parent did not vouch for.
    if (!want->Check(step.node)) return base::Errorf("Hash mismatch at level=%d", i);
    base::Result<jsonw::Wrapper> node = jsonw::Wrapper::Unmarshal(step.node);
    if (!node.ok()) return base::Errorf("Can't parse JSON at level=%d: %s", i, node.error().Message());
    if (step.prefix.size() > identifier.size()) {
      return base::Errorf("Path prefix longer than identifier: %v > %v", step.prefix.size(), identifier.size());
    }
    // An empty prefix passes here, which lets a tree whose root is itself a leaf node work;
    // interior nodes refuse it below.
    if (!step.prefix.empty() && !identifier.starts_with(step.prefix)) {
      return base::Errorf("Path mismatch at level %d: %s != %s", i, identifier.substr(0, step.prefix.size()),
                          step.prefix);
    }
    base::Result<int> type = node->AtKey("type").GetInt();
    if (!type.ok()) return base::Errorf("At level %d, failed to get a valid 'type'", i);
    const jsonw::Wrapper tab = node->AtKey("tab");
    // Clears the previous step's outcome, so that only the last node decides the result.
    leaf.reset();
    proven_absent = false;
    if (*type == 1) {
      if (step.prefix.empty()) return base::Errorf("Empty prefix len at level=%d", i);
      const jsonw::Wrapper child = tab.AtKey(step.prefix);
      if (child.IsOk()) {
        base::Result<NodeHashAny> next = GetNodeHash(child);
        if (!next.ok()) return base::Errorf("Bad node hash at level=%d: %s", i, next.error().Message());
        // Overwrites the hash that want may already point at, which is fine because this step's
        // check is done. With prefix "01", the next node must match the hash stored under "01".
        hash = *next;
        want = &hash;
        continue;
      }
      // Absence holds only if no child could lead to the identifier.
      if (AnyKeyPrefixes(tab, identifier)) {
        return base::Errorf("Path at level=%d skips a child that prefixes the identifier", i);
      }
      // Steps after a missing child have no parent hash to be checked against, so they are refused
      // instead of ignored.
      if (i + 1 != path.size()) return base::Errorf("Path goes on past a missing child at level=%d", i);
      return MerkleNotFoundError(identifier, child.Error().Message());
    }
    const jsonw::Wrapper value = tab.AtKey(identifier);
    // A null stored under the identifier counts as absence, the same as a missing key.
    if (value.IsOk() && !value.IsNil()) {
      leaf = value;
    } else {
      proven_absent = true;
    }
  }
  if (leaf) return *leaf;
  if (proven_absent) return MerkleNotFoundError(identifier, "tree path didn't end in a leaf");
  // Reached when the last node was interior and did have the named child, or when the path has no
  // steps at all. Neither shows whether the identifier is in the tree.
  return base::Errorf("Path for %s ends above its leaf", identifier);
}

// A missing prefix leaves the step's prefix empty, but one that is present and not a string is an
// error. The node stays a string because VerifyPath hashes that text.
base::Result<PathStep> pathStepFromJSON(const jsonw::Wrapper& w) {
  PathStep step;
  const jsonw::Wrapper prefix = w.AtKey("prefix");
  if (prefix.IsOk()) {
    TARN_ASSIGN_OR_RETURN(step.prefix, prefix.GetString());
  }
  TARN_ASSIGN_OR_RETURN(step.node, w.AtKey("node").AtKey("val").GetString());
  return step;
}

base::Result<PathSteps> importPathFromJSON(const jsonw::Wrapper& w) {
  PathSteps steps;
  if (w.GetDataOrNil().IsNull()) return steps;
  TARN_ASSIGN_OR_RETURN(int n, w.Len());
  for (int i = 0; i < n; ++i) {
    TARN_ASSIGN_OR_RETURN(PathStep step, pathStepFromJSON(w.AtIndex(i)));
    steps.push_back(std::move(step));
  }
  return steps;
}

// Reads [seqno, link ID] or [seqno, link ID, signature ID]. Without the third element SigID keeps
// its default.
base::Result<std::optional<MerkleTriple>> parseTriple(const jsonw::Wrapper& w) {
  if (w.GetDataOrNil().IsNull()) return std::optional<MerkleTriple>();
  TARN_ASSIGN_OR_RETURN(int n, w.Len());
  if (n == 0) return std::optional<MerkleTriple>();
  if (n == 1) return base::NewError("Bad merkle 'triple', with < 2 values");
  if (n > 3) return base::NewError("Bad merkle triple, with > 3 values");
  MerkleTriple t;
  TARN_ASSIGN_OR_RETURN(int64_t seqno, w.AtIndex(0).GetInt64());
  t.Seqno = seqno;
  TARN_ASSIGN_OR_RETURN(t.LinkID, GetLinkID(w.AtIndex(1)));
  if (n == 3) {
    TARN_ASSIGN_OR_RETURN(t.SigID, GetSigID(w.AtIndex(2), false));
  }
  return std::optional(t);
}

namespace {

base::Error parseV1(const jsonw::Wrapper& w, MerkleUserLeaf* leaf) {
  TARN_ASSIGN_OR_RETURN(leaf->public_, parseTriple(w));
  return {};
}

// Slots are version, public triple, private triple and eldest key. The last two may be missing or
// null, and then stay unset.
base::Error parseV2(const jsonw::Wrapper& w, int n, MerkleUserLeaf* leaf) {
  if (n < 2) return base::NewError("No public chain.");
  TARN_ASSIGN_OR_RETURN(leaf->public_, parseTriple(w.AtIndex(1)));
  if (n > 2) {
    TARN_ASSIGN_OR_RETURN(leaf->private_, parseTriple(w.AtIndex(2)));
  }
  if (n > 3 && !w.AtIndex(3).IsNil()) {
    TARN_ASSIGN_OR_RETURN(leaf->eldest, GetKID(w.AtIndex(3)));
  }
  return {};
}

base::Error parseUserLeafBody(const jsonw::Wrapper& w, MerkleUserLeaf* leaf) {
  TARN_ASSIGN_OR_RETURN(int n, w.Len());
  if (n < 2) return base::NewError("Expected an array of length 2 or more");
  TARN_ASSIGN_OR_RETURN(int64_t version, w.AtIndex(0).GetInt64());
  // A string in slot 1 marks a bare triple, whose first number is a seqno and not a version. So
  // [5,"ee..."] is read as version 1 with seqno 5 instead of failing as version 5.
  if (w.AtIndex(1).GetDataOrNil().get<std::string>() != nullptr) version = 1;
  if (version == 1) return parseV1(w, leaf);
  if (version == 2) return parseV2(w, n, leaf);
  return base::Errorf("Unexpected version: %d", version);
}

// Stricter than the user form: the private slot must be there, though it may be null, and no
// version but 2 is accepted.
base::Error parseTeamLeafBody(const jsonw::Wrapper& w, MerkleTeamLeaf* leaf) {
  TARN_ASSIGN_OR_RETURN(int n, w.Len());
  if (n < 3) return base::Errorf("Expected an array of length >=3 but got %v", n);
  base::Result<int64_t> version = w.AtIndex(0).GetInt64();
  if (!version.ok()) return version.error();
  if (*version != 2) return base::Errorf("Expected version 2 but got %v", *version);
  TARN_ASSIGN_OR_RETURN(leaf->Public, parseTriple(w.AtIndex(1)));
  TARN_ASSIGN_OR_RETURN(leaf->Private, parseTriple(w.AtIndex(2)));
  return {};
}

// Both leaf kinds log under the user's name.
template <typename Leaf, typename Body>
base::Result<Leaf> parseLeaf(const base::Context& ctx, const std::optional<jsonw::Wrapper>& w, logger::Logger& log,
                             std::string_view kind, Body body) {
  log.CDebugf(ctx, "+ ParsingMerkleUserLeaf");
  Leaf leaf;
  if (!w) {
    log.CDebugf(ctx, "| empty leaf found; %s wasn't in tree", kind);
    return leaf;
  }
  // The body fills leaf in place and may stop halfway; on an error the partly filled leaf is
  // dropped.
  base::Error err = body(*w, &leaf);
  log.CDebugf(ctx, "- ParsingMerkleUserLeaf -> %v", ErrToOk(err));
  if (err) return err;
  return leaf;
}

}  // namespace

// Sets the triples and the eldest key from the JSON. The uid, username and idVersion fields keep
// their defaults, so ToGeneric has no real ID until the caller sets uid.
base::Result<MerkleUserLeaf> parseMerkleUserLeaf(const base::Context& ctx, const std::optional<jsonw::Wrapper>& w,
                                                 logger::Logger& log) {
  return parseLeaf<MerkleUserLeaf>(ctx, w, log, "user", parseUserLeafBody);
}

// TeamID is likewise left at its default for the caller to set.
base::Result<MerkleTeamLeaf> parseMerkleTeamLeaf(const base::Context& ctx, const std::optional<jsonw::Wrapper>& w,
                                                 logger::Logger& log) {
  return parseLeaf<MerkleTeamLeaf>(ctx, w, log, "team", parseTeamLeafBody);
}

}  // namespace libob
