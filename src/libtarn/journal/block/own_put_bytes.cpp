/*
 * Keeps put blocks by ID up to a byte limit, with held_ equal to the sum of their sizes under one
 * lock.
 */
#include "libtarn/journal/block/own_put_bytes.h"

namespace libtarn {

void ownPutBytes::remember(const tarnblock::HashedBytes& bytes,
                           const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  std::lock_guard lock(mu_);
  // A known ID keeps its first entry, so its size is counted once; a put over the limit is skipped
  // and evicts nothing.
  if (puts_.contains(bytes.id()) || held_ + bytes.size() > maxBytes_) return;
  puts_.emplace(bytes.id(), ownPut{bytes, serverHalf});
  held_ += bytes.size();
}

std::optional<ownPut> ownPutBytes::find(const tarnblock::ID& id) const {
  std::lock_guard lock(mu_);
  auto it = puts_.find(id);
  if (it == puts_.end()) return std::nullopt;
  return it->second;
}

void ownPutBytes::forget(const tarnblock::ID& id) {
  std::lock_guard lock(mu_);
  auto it = puts_.find(id);
  if (it == puts_.end()) return;
  held_ -= it->second.bytes.size();
  puts_.erase(it);
}

size_t ownPutBytes::heldBytes() const {
  std::lock_guard lock(mu_);
  return held_;
}

}  // namespace libtarn
