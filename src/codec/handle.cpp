/*
 * Keeps a handle's extension table, a short list searched in order by type or by tag, and makes
 * the MessagePack drivers from the handle's options.
 */
#include "codec/handle.h"

#include "codec/decoder.h"
#include "codec/encoder.h"

namespace codec {

base::Error BasicHandle::setExt(const TypeOps* rtid, uint64_t tag, std::shared_ptr<const Ext> ext) {
  for (extTypeTagFn& entry : exts_) {
    if (entry.rtid == rtid) {
      // Replacing in place keeps the entry's position, which decides between types that share a
      // tag.
      entry.tag = tag;
      entry.ext = std::move(ext);
      return {};
    }
  }
  if (exts_.empty()) exts_.reserve(4);
  // Adding may move the entries, so pointers from getExt and getExtForTag do not outlive a later
  // registration.
  exts_.push_back({rtid, tag, std::move(ext)});
  return {};
}

const extTypeTagFn* BasicHandle::getExt(const TypeOps* rtid) const {
  for (const extTypeTagFn& entry : exts_) {
    if (entry.rtid == rtid) return &entry;
  }
  return nullptr;
}

const extTypeTagFn* BasicHandle::getExtForTag(uint64_t tag) const {
  for (const extTypeTagFn& entry : exts_) {
    if (entry.tag == tag) return &entry;
  }
  return nullptr;
}

std::unique_ptr<EncDriver> MsgpackHandle::newEncDriver(Encoder& encoder) const {
  return std::make_unique<MsgpackEncDriver>(encoder.output(), WriteExt);
}

std::unique_ptr<DecDriver> MsgpackHandle::newDecDriver(Decoder& decoder) const {
  return std::make_unique<MsgpackDecDriver>(decoder.input(), RawToString, SignedInteger);
}

}  // namespace codec
