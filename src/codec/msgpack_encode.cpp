#include "codec/msgpack_encode.h"

#include "codec/ext.h"
#include "codec/failure.h"

namespace codec {

void MsgpackEncDriver::WriteLength32(uint8_t marker, size_t n) {
  if (n > 0xffffffff) Raisef("msgpack: length %d is beyond what MessagePack can carry", n);
  WriteBig(marker, n, 4);
}

void MsgpackEncDriver::ExtPreamble(uint8_t tag, size_t n) {
  switch (n) {
    case 1: return out_.Write2(wire::kFixExt1, tag);
    case 2: return out_.Write2(wire::kFixExt2, tag);
    case 4: return out_.Write2(wire::kFixExt4, tag);
    case 8: return out_.Write2(wire::kFixExt8, tag);
    case 16: return out_.Write2(wire::kFixExt16, tag);
  }
  if (n < 256) {
    uint8_t buf[3] = {wire::kExt8, static_cast<uint8_t>(n), tag};
    out_.Write(buf, 3);
  } else if (n <= 0xffff) {
    WriteBig(wire::kExt16, n, 2);
    out_.WriteByte(tag);
  } else {
    WriteLength32(wire::kExt32, n);
    out_.WriteByte(tag);
  }
}

void MsgpackEncDriver::EncodeExt(ValueRef value, uint64_t tag, const Ext& ext) {
  base::Result<base::Bytes> payload = ext.WriteExt(value);
  if (!payload.ok()) Raise(payload.error());
  const base::Bytes& bytes = *payload;
  if (bytes.is_null()) return EncodeNil();
  if (!write_ext_) return EncodeStringBytes(true, bytes);
  ExtPreamble(static_cast<uint8_t>(tag), bytes.size());
  out_.Write(bytes.span());
}

void MsgpackEncDriver::EncodeRawExt(const RawExt& value) {
  ExtPreamble(static_cast<uint8_t>(value.Tag), value.Data.size());
  out_.Write(value.Data.span());
}

}  // namespace codec
