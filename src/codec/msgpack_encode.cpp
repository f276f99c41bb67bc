#include "codec/msgpack_encode.h"

#include "codec/ext.h"
#include "codec/failure.h"

namespace codec::wire {

void WriteLength32(Output& out, uint8_t marker, size_t n) {
  if (n > 0xffffffff) Raisef("msgpack: length %d is beyond what MessagePack can carry", n);
  WriteBig(out, marker, n, 4);
}

void WriteExtPreamble(Output& out, uint8_t tag, size_t n) {
  switch (n) {
    case 1: return out.Write2(kFixExt1, tag);
    case 2: return out.Write2(kFixExt2, tag);
    case 4: return out.Write2(kFixExt4, tag);
    case 8: return out.Write2(kFixExt8, tag);
    case 16: return out.Write2(kFixExt16, tag);
  }
  if (n < 256) {
    uint8_t buf[3] = {kExt8, static_cast<uint8_t>(n), tag};
    out.Write(buf, 3);
  } else if (n <= 0xffff) {
    WriteBig(out, kExt16, n, 2);
    out.WriteByte(tag);
  } else {
    WriteLength32(out, kExt32, n);
    out.WriteByte(tag);
  }
}

void WriteExtValue(Output& out, ValueRef value, uint64_t tag, const Ext& ext, bool write_ext) {
  base::Result<base::Bytes> payload = ext.WriteExt(value);
  if (!payload.ok()) Raise(payload.error());
  const base::Bytes& bytes = *payload;
  if (bytes.is_null()) return out.WriteByte(kNil);
  if (!write_ext) return WriteBytes(out, bytes, false);  // the payload as a plain string, untagged
  WriteExtPreamble(out, static_cast<uint8_t>(tag), bytes.size());
  out.Write(bytes.span());
}

void WriteRawExt(Output& out, const RawExt& value) {
  WriteExtPreamble(out, static_cast<uint8_t>(value.Tag), value.Data.size());
  out.Write(value.Data.span());
}

}  // namespace codec::wire
