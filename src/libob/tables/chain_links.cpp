#include "libob/tables/chain_links.h"

namespace libob {
namespace {

ChainLinkTable& Bad() {
  static auto* t = new ChainLinkTable();
  return *t;
}
ChainLinkTable& BadWhitespace() {
  static auto* t = new ChainLinkTable();
  return *t;
}
ChainLinkTable& Resets() {
  static auto* t = new ChainLinkTable();
  return *t;
}

}  // namespace

const ChainLinkTable& badChainLinks() { return Bad(); }
const ChainLinkTable& badWhitespaceChainLinks() { return BadWhitespace(); }
const ChainLinkTable& hardcodedResets() { return Resets(); }

ScopedChainLinkRows::ScopedChainLinkRows(const ChainLinkTable& table, ChainLinkTable rows)
    : table_(const_cast<ChainLinkTable&>(table)), saved_(table) {
  for (auto& [k, v] : rows) table_[k] = std::move(v);
}

ScopedChainLinkRows::~ScopedChainLinkRows() { table_ = std::move(saved_); }

}  // namespace libob
