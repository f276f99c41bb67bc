// Ops over small fixed trees for tests of the chains and of resolution:
// every pointer is PointerTo(seed), and each op moves its directory (or
// file) from a before seed to an after seed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/ops/sync_op.h"

namespace libtarn::testing {

inline BlockPointer P(uint8_t seed) { return PointerTo(seed); }

inline std::shared_ptr<createOp> Create(const std::string& name, uint8_t dirBefore, uint8_t dirAfter,
                                        std::vector<uint8_t> refs = {}, EntryType type = EntryType::File) {
  auto o = *newCreateOp(name, P(dirBefore), type);
  o->AddUpdate(P(dirBefore), P(dirAfter));
  for (uint8_t r : refs) o->AddRefBlock(P(r));
  return o;
}

inline std::shared_ptr<rmOp> Rm(const std::string& name, uint8_t dirBefore, uint8_t dirAfter,
                                std::vector<uint8_t> unrefs = {}) {
  auto o = *newRmOp(name, P(dirBefore));
  o->AddUpdate(P(dirBefore), P(dirAfter));
  for (uint8_t u : unrefs) o->AddUnrefBlock(P(u));
  return o;
}

inline std::shared_ptr<syncOp> Sync(uint8_t before, uint8_t after, uint64_t off, uint64_t len,
                                    std::vector<uint8_t> refs = {}, std::vector<uint8_t> unrefs = {}) {
  auto o = *newSyncOp(P(before));
  o->AddUpdate(P(before), P(after));
  if (len == 0) {
    o->addTruncate(off);
  } else {
    o->addWrite(off, len);
  }
  for (uint8_t r : refs) o->AddRefBlock(P(r));
  for (uint8_t u : unrefs) o->AddUnrefBlock(P(u));
  return o;
}

inline std::shared_ptr<renameOp> Rename(const std::string& oldName, uint8_t oldBefore, uint8_t oldAfter,
                                        const std::string& newName, uint8_t newBefore, uint8_t newAfter,
                                        uint8_t renamed, EntryType type = EntryType::File) {
  auto o = *newRenameOp(oldName, P(oldBefore), newName, P(newBefore), P(renamed), type);
  o->AddUpdate(P(oldBefore), P(oldAfter));
  if (newBefore != oldBefore) o->AddUpdate(P(newBefore), P(newAfter));
  return o;
}

inline std::shared_ptr<setAttrOp> SetAttr(const std::string& name, uint8_t dirBefore, uint8_t dirAfter,
                                          attrChange attr, uint8_t file) {
  auto o = *newSetAttrOp(name, P(dirBefore), attr, P(file));
  o->AddUpdate(P(dirBefore), P(dirAfter));
  return o;
}

// Chains made op by op, as the revisions would make them, without a codec.
inline std::unique_ptr<crChains> ChainsOf(const std::vector<OpPtr>& ops, std::vector<uint8_t> files = {}) {
  auto chains = std::make_unique<crChains>();
  for (const OpPtr& o : ops) {
    base::Error err = chains->makeChainForOp(o);
    if (err) base::Fatal("ChainsOf: " + err.Message());
  }
  for (uint8_t f : files) {
    if (auto chain = chains->chainByOriginal(P(f))) chain->file = true;
  }
  return chains;
}

// The text of each op of the chain with original `seed`.
inline std::vector<std::string> OpTexts(const crChains& chains, uint8_t seed) {
  std::shared_ptr<crChain> chain = chains.chainByOriginal(P(seed));
  if (!chain) return {"<no chain>"};
  std::vector<std::string> texts;
  for (const OpPtr& o : chain->ops) texts.push_back(o->String());
  return texts;
}

// A path of (seed, name) nodes from the root.
inline path PathOf(std::vector<std::pair<uint8_t, std::string>> nodes) {
  path p;
  for (auto& [seed, name] : nodes) p.nodes.push_back(pathNode{P(seed), name});
  return p;
}

}  // namespace libtarn::testing

namespace libtarn::testing {

// `o` with updates of its ancestors (before seed, after seed), bottom up.
template <typename Op>
std::shared_ptr<Op> Up(std::shared_ptr<Op> o, std::vector<std::pair<uint8_t, uint8_t>> updates) {
  for (auto [before, after] : updates) o->AddUpdate(P(before), P(after));
  return o;
}

}  // namespace libtarn::testing
