#include "protocol/oxbeam1/record_texts.h"

#include "base/format.h"

namespace oxbeam1 {

std::string ToString(const Folder& f) {
  return (f.Private ? "private/" : "public/") + f.Name;
}

std::string String(const BlockReference& r) {
  return base::Format("%s,%x", r.Bid.BlockHash, base::Bytes(r.Nonce.data(), r.Nonce.size()));
}

std::string String(const BlockReferenceCount& c) {
  return base::Format("%s,%d", String(c.Ref), c.LiveCount);
}

std::string String(const SocialAssertion& a) { return base::Format("%s@%s", a.User, a.Service); }

}  // namespace oxbeam1
