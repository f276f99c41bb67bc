/*
 * Keeps one block's references consistent by nonce. Storing and dropping both run lookupRef first,
 * so a nonce held with another context fails before the map changes. An absent nonce is no
 * failure: storing then inserts an entry and dropping does nothing.
 */
#include "libtarn/storage/block_ref_map.h"

#include "base/format.h"

namespace libtarn {

std::string blockContextMismatchError::Message() const {
  return base::Format("Context mismatch: expected %s, got %s", expected.String(), actual.String());
}

base::Result<bool> blockRefMap::lookupRef(const tarnblock::Context& context) const {
  auto it = find(context.GetRefNonce());
  if (it == end()) return false;
  if (it->second.Context != context) return base::Error(blockContextMismatchError(it->second.Context, context));
  return true;
}

base::Error blockRefMap::storeRef(const tarnblock::Context& context, blockRefStatus status, const std::string& tag) {
  TARN_RETURN_IF_ERROR(lookupRef(context).error());
  (*this)[context.GetRefNonce()] = blockRefEntry{status, context, tag};
  return {};
}

base::Error blockRefMap::dropRef(const tarnblock::Context& context, const std::string& tag) {
  base::Result<bool> held = lookupRef(context);
  TARN_RETURN_IF_ERROR(held.error());
  if (!*held) return {};
  auto it = find(context.GetRefNonce());
  // An entry stored without a tag goes only when the given tag is empty too: stored "" against
  // given "a" fails both tests, so the entry stays.
  if (tag.empty() || tag == it->second.MostRecentTag) erase(it);
  return {};
}

bool blockRefMap::hasNonArchivedRef() const {
  for (const auto& [nonce, entry] : *this) {
    if (entry.Status == blockRefStatus::liveBlockRef) return true;
  }
  return false;
}

blockRefMap blockRefMap::deepCopy() const {
  if (empty()) return blockRefMap();
  return blockRefMap(Entries(base()));
}

}  // namespace libtarn
