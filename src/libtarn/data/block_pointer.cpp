/*
 * Gives block references, pointers and infos their text forms and hashes, and holds the codec
 * instantiations for the two stored records. The text of an info nests that of its pointer, and
 * the hash of a pointer starts from the hash of its reference.
 */
#include "libtarn/data/block_pointer.h"

#include "codec/codec.h"  // IWYU pragma: keep
#include "libtarn/data/hashing.h"
#include "libtarn/data/tag_format.h"

namespace libtarn {

std::string String(BlockDirectType t) {
  switch (t) {
    case BlockDirectType::Unknown: return "unknown";
    case BlockDirectType::Direct: return "direct";
    case BlockDirectType::Indirect: return "indirect";
  }
  // Reached by numbers outside the enum, which its int32_t type can hold: 7 gives "<unknown
  // blockDirectType 7>".
  return base::Format("<unknown blockDirectType %d>", static_cast<int32_t>(t));
}

void FormatValue(std::string& out, BlockDirectType t, const base::FormatSpec& spec) { AppendTag(out, t, spec); }

std::string BlockRef::String() const {
  std::string s = "BlockRef{id: " + ID.String();
  if (!RefNonce.IsZero()) s += ", refNonce: " + RefNonce.String();
  return s + "}";
}

std::string BlockPointer::String() const {
  if (IsZero()) return "BlockPointer{}";
  // The call needs its namespace, since inside the struct the member String hides the free
  // function.
  return base::Format("BlockPointer{ID: %s, KeyGen: %d, DataVer: %d, Context: %s, DirectType: %s}", ID.String(),
                      KeyGen, DataVer, Context.String(), libtarn::String(DirectType));
}

std::string BlockInfo::String() const {
  // Both checks are needed, as the pointer's IsZero does not see the size: a zero pointer with
  // size 5 prints "BlockInfo{BlockPointer: BlockPointer{}, EncodedSize: 5}".
  if (BlockPointer::IsZero() && EncodedSize == 0) return "BlockInfo{}";
  return base::Format("BlockInfo{BlockPointer: %s, EncodedSize: %d}", BlockPointer::String(), EncodedSize);
}

}  // namespace libtarn

// Pairs with the TARN_CODEC_EXTERN lines in the header; a record declared there needs its line
// here.
TARN_CODEC_INSTANTIATE(libtarn::BlockPointer);
TARN_CODEC_INSTANTIATE(libtarn::BlockInfo);

namespace {

// A pointer hashes its reference's fields in place, with no BlockRef made.
size_t HashRef(const tarnblock::ID& id, const tarnblock::RefNonce& nonce) {
  return libtarn::HashCombine(libtarn::HashBytes(id.bytes()), libtarn::HashBytes(nonce.bytes()));
}

}  // namespace

size_t std::hash<libtarn::BlockRef>::operator()(const libtarn::BlockRef& ref) const {
  return HashRef(ref.ID, ref.RefNonce);
}

size_t std::hash<libtarn::BlockPointer>::operator()(const libtarn::BlockPointer& ptr) const {
  using libtarn::HashCombine;
  // Equal pointers must hash alike, so mix in only fields that operator== compares.
  size_t h = HashRef(ptr.ID, ptr.Context.RefNonce);
  h = HashCombine(h, std::hash<int32_t>{}(ptr.KeyGen));
  h = HashCombine(h, std::hash<int32_t>{}(ptr.DataVer));
  h = HashCombine(h, std::hash<int32_t>{}(static_cast<int32_t>(ptr.DirectType)));
  h = HashCombine(h, std::hash<std::string>{}(ptr.Context.Creator.String()));
  // Takes the writer as stored, not GetWriter(), so one left empty is hashed as empty rather than
  // as the creator.
  h = HashCombine(h, std::hash<std::string>{}(ptr.Context.Writer.String()));
  return HashCombine(h, std::hash<int>{}(static_cast<int>(ptr.Context.BlockType)));
}
