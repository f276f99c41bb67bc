/*
 * Derives conversation ids from a triple and checks ids against one. An id is the triple's SHA-256
 * with the first two bytes replaced by a shard, so checking recomputes the hash and compares from
 * the third byte on.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "base/fatal.h"
#include "protocol/chat1/ops.h"

namespace chat1 {

std::array<uint8_t, 32> ToHash(const ConversationIDTriple& t) {
  // Hashed as signed decimal text, so a type of 1 adds the single byte 31.
  const std::string type = std::to_string(static_cast<int32_t>(t.TopicType));
  std::array<uint8_t, 32> digest{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int size = 0;
  // The chain stops at the first failure, including a context that could not be allocated; freeing
  // a null context is harmless.
  const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, t.Tlfid.bytes().data(), t.Tlfid.bytes().size()) == 1 &&
                  EVP_DigestUpdate(ctx, t.TopicID.bytes().data(), t.TopicID.bytes().size()) == 1 &&
                  EVP_DigestUpdate(ctx, type.data(), type.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, digest.data(), &size) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) base::Fatal("SHA-256 failed");
  return digest;
}

ConversationID ToConversationID(const ConversationIDTriple& t, std::array<uint8_t, 2> shard) {
  std::array<uint8_t, 32> h = ToHash(t);
  h[0] = shard[0];
  h[1] = shard[1];
  return ConversationID(base::Bytes(h.data(), h.size()));
}

bool Derivable(const ConversationIDTriple& t, const ConversationID& id) {
  const std::array<uint8_t, 32> h = ToHash(t);
  const base::Bytes& b = id.bytes();
  // Keeps b.begin() + 2 within the id and refuses one with no hash bytes.
  if (b.size() <= 2) return false;
  return std::equal(h.begin() + 2, h.end(), b.begin() + 2, b.end());
}

bool Eq(const ConversationIDTriple& a, const ConversationIDTriple& b) {
  return a.Tlfid.Eq(b.Tlfid) && a.TopicType == b.TopicType && a.TopicID.Eq(b.TopicID);
}

}  // namespace chat1
