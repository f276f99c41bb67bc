/*
 * Finds items in a push state, and turns a state into bytes and a digest. The queries scan Items
 * in order and give pointers into the state itself, so a result is good only while that state
 * lives and its Items are left unchanged. Hash digests just the bytes that Marshal writes, so a
 * change to the encoding shows in the hash.
 */
#include "protocol/pellum1/state.h"

#include <openssl/evp.h>

#include "base/fatal.h"
#include "codec/codec.h"
#include "protocol/pellum1/accessors.h"

namespace pellum1 {
namespace {

template <typename Pred>
std::vector<const ItemAndMetadata*> Select(const State& s, Pred pred) {
  std::vector<const ItemAndMetadata*> out;
  for (const ItemAndMetadata& item : s.Items) {
    if (pred(item)) out.push_back(&item);
  }
  return out;
}

// Built on first use and never deleted, so it can still be used while other statics are torn down
// at exit.
const codec::MsgpackHandle& CanonicalHandle() {
  static const codec::MsgpackHandle* handle = [] {
    auto* h = new codec::MsgpackHandle;
    h->WriteExt = true;
    return h;
  }();
  return *handle;
}

}  // namespace

std::vector<const ItemAndMetadata*> Items(const State& s) {
  return Select(s, [](const ItemAndMetadata&) { return true; });
}

const ItemAndMetadata* GetItem(const State& s, const MsgID& id) { return GetItem(s, id.String()); }

// Items with no metadata or an empty ID are passed over. Md is tested first because the two tests
// after it read through it.
const ItemAndMetadata* GetItem(const State& s, std::string_view want) {
  for (const ItemAndMetadata& item : s.Items) {
    if (item.Md && !item.Md->MsgID.bytes().empty() && item.Md->MsgID.String() == want) return &item;
  }
  return nullptr;
}

std::vector<const ItemAndMetadata*> ItemsInCategory(const State& s, const Category& category) {
  return Select(s, [&](const ItemAndMetadata& i) { return InCategory(i, category); });
}

std::vector<const ItemAndMetadata*> ItemsWithCategoryPrefix(const State& s, const Category& prefix) {
  return Select(s, [&](const ItemAndMetadata& i) { return HasCategoryPrefix(i, prefix); });
}

base::Result<base::Bytes> Marshal(const State& s) {
  base::Bytes out;
  codec::Encoder encoder(CanonicalHandle(), &out);
  TARN_RETURN_IF_ERROR(encoder.Encode(s));
  return out;
}

base::Result<std::array<uint8_t, 32>> Hash(const State& s) {
  TARN_ASSIGN_OR_RETURN(const base::Bytes bytes, Marshal(s));
  std::array<uint8_t, 32> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    base::Fatal("SHA-256 failed");
  }
  return digest;
}

}  // namespace pellum1
