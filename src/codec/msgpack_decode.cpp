#include "codec/msgpack_decode.h"

#include <bit>
#include <cfloat>
#include <cmath>

#include "codec/ext.h"
#include "codec/failure.h"

namespace codec {

using namespace wire;

bool MsgpackDecDriver::DecodeBool() {
  uint8_t bd = Marker();
  Consume();
  if (bd == kFalse || bd == 0x00) return false;
  if (bd == kTrue || bd == 0x01) return true;
  in_.Failf("Invalid single-byte value for bool: %s: %x", kBadDescriptor, bd);
}

int64_t MsgpackDecDriver::ReadIntPayload(uint8_t bd) {
  switch (bd) {
    case kUint8: return static_cast<int64_t>(ReadBig(1));
    case kUint16: return static_cast<int64_t>(ReadBig(2));
    case kUint32: return static_cast<int64_t>(ReadBig(4));
    case kUint64: return static_cast<int64_t>(ReadBig(8));
    case kInt8: return static_cast<int8_t>(ReadBig(1));
    case kInt16: return static_cast<int16_t>(ReadBig(2));
    case kInt32: return static_cast<int32_t>(ReadBig(4));
    case kInt64: return static_cast<int64_t>(ReadBig(8));
  }
  in_.Failf("Unhandled single-byte unsigned integer value: %s: %x", kBadDescriptor, bd);
}

uint64_t MsgpackDecDriver::ReadUintPayload(uint8_t bd) {
  switch (bd) {
    case kUint8: return ReadBig(1);
    case kUint16: return ReadBig(2);
    case kUint32: return ReadBig(4);
    case kUint64: return ReadBig(8);
  }
  int64_t v;
  if (bd >= 0xe0) {
    v = static_cast<int8_t>(bd);
  } else if (bd >= kInt8 && bd <= kInt64) {
    v = ReadIntPayload(bd);
  } else {
    in_.Failf("Unhandled single-byte unsigned integer value: %s: %x", kBadDescriptor, bd);
  }
  if (v < 0) in_.Failf("Assigning negative signed value: %v, to unsigned type", v);
  return static_cast<uint64_t>(v);
}

void MsgpackDecDriver::CheckIntWidth(int64_t v, int bits) {
  int64_t limit = int64_t{1} << (bits - 1);
  if (v < -limit || v >= limit) in_.Failf("Overflow int value: %v", v);
}

void MsgpackDecDriver::FailUintWidth(uint64_t v) { in_.Failf("Overflow uint value: %v", v); }

void MsgpackDecDriver::FailContainerLen(uint8_t bd) {
  in_.Failf("readContainerLen: %s: hex: %x, decimal: %d", kBadDescriptor, bd, bd);
}

double MsgpackDecDriver::DecodeFloat(bool check32) {
  uint8_t bd = Marker();
  double f;
  if (bd == kFloat32) {
    Consume();
    f = std::bit_cast<float>(static_cast<uint32_t>(ReadBig(4)));
  } else if (bd == kFloat64) {
    Consume();
    f = std::bit_cast<double>(ReadBig(8));
  } else {
    f = static_cast<double>(DecodeInt(0));
  }
  if (check32 && std::isfinite(f) && std::fabs(f) > FLT_MAX) in_.Failf("msgpack: float32 overflow: %v", f);
  return f;
}

size_t MsgpackDecDriver::ExtLength(uint8_t bd) {
  switch (bd) {
    case kFixExt1: return 1;
    case kFixExt2: return 2;
    case kFixExt4: return 4;
    case kFixExt8: return 8;
    case kFixExt16: return 16;
    case kExt8: return ReadBig(1);
    case kExt16: return ReadBig(2);
    case kExt32: return ReadBig(4);
  }
  in_.Failf("decoding ext bytes: found unexpected byte: %x", bd);
}

void MsgpackDecDriver::DecodeNaked(Naked& out) {
  uint8_t bd = Marker();
  out.has_data = true;
  if (bd <= 0x7f || bd >= 0xe0 || (bd >= kInt8 && bd <= kInt64)) {
    out.type = ValueType::kInt;
    out.i = DecodeInt(0);
  } else if (bd >= kUint8 && bd <= kUint64) {
    out.u = DecodeUint(0);
    if (signed_integer_) {
      out.type = ValueType::kInt;
      out.i = static_cast<int64_t>(out.u);
    } else {
      out.type = ValueType::kUint;
    }
  } else if (bd == kNil) {
    Consume();
    out.type = ValueType::kNil;
  } else if (bd == kFalse || bd == kTrue) {
    Consume();
    out.type = ValueType::kBool;
    out.b = bd == kTrue;
  } else if (bd == kFloat32 || bd == kFloat64) {
    out.type = ValueType::kFloat;
    out.f = DecodeFloat(false);
  } else if (IsBin(bd)) {
    out.type = ValueType::kBytes;
    out.bytes = DecodeBytes();
  } else if (IsStr(bd)) {
    out.type = raw_to_string_ ? ValueType::kString : ValueType::kBytes;
    out.bytes = DecodeBytes();
  } else if (IsArray(bd)) {
    out.type = ValueType::kArray;  // the header stays pending for ReadArrayStart
  } else if (IsMap(bd)) {
    out.type = ValueType::kMap;
  } else if ((bd >= kFixExt1 && bd <= kFixExt16) || (bd >= kExt8 && bd <= kExt32)) {
    Consume();
    size_t n = ExtLength(bd);
    out.type = ValueType::kExt;
    out.tag = in_.ReadByte();
    std::span<const uint8_t> s = in_.ReadN(n);
    out.bytes = {s.data(), s.size(), false};
  } else {
    in_.Failf("Nil-Deciphered DecodeValue: %s: hex: %x, dec: %d", kBadDescriptor, bd, bd);
  }
}

uint64_t MsgpackDecDriver::DecodeExt(TargetRef target, uint64_t tag, const Ext* ext) {
  if (tag > 0xff) in_.Failf("decodeExt: tag must be <= 0xff; got: %v", tag);
  uint8_t bd = Marker();
  uint64_t received = 0;
  std::span<const uint8_t> payload;
  if (IsStr(bd) || IsBin(bd)) {
    payload = DecodeBytes().span();  // written with WriteExt off: no tag to check
  } else {
    Consume();
    size_t n = ExtLength(bd);
    uint8_t got = in_.ReadByte();
    if (ext != nullptr && got != tag) in_.Failf("Wrong extension tag. Got %b. Expecting: %v", got, tag);
    received = got;
    payload = in_.ReadN(n);
  }
  if (ext != nullptr) {
    if (base::Error err = ext->ReadExt(target, payload)) Raise(err);
  } else {
    RawExt* raw = static_cast<RawExt*>(target.target);
    raw->Tag = received;
    raw->Data.assign(payload.begin(), payload.end());
    raw->Data.SetPresent();
  }
  return received;
}

void MsgpackDecDriver::UncacheRead() {
  if (!bd_read_) return;
  in_.Unread();
  bd_read_ = false;
}

// Skips without recursion: a count of the values still to skip replaces the
// stack, so nesting depth costs nothing here.
void MsgpackDecDriver::Skip() {
  uint64_t pending = 1;
  while (pending > 0) {
    --pending;
    uint8_t bd = Marker();
    Consume();
    if (bd <= 0x7f || bd >= 0xe0 || bd == kNil || bd == kFalse || bd == kTrue) continue;
    if (bd >= 0x80 && bd <= 0x8f) {
      pending += 2 * uint64_t{bd & 0x0fu};
    } else if (bd >= 0x90 && bd <= 0x9f) {
      pending += bd & 0x0fu;
    } else if (bd >= 0xa0 && bd <= 0xbf) {
      in_.SkipN(bd & 0x1fu);
    } else {
      switch (bd) {
        case kBin8: case kStr8: in_.SkipN(ReadBig(1)); break;
        case kBin16: case kStr16: in_.SkipN(ReadBig(2)); break;
        case kBin32: case kStr32: in_.SkipN(ReadBig(4)); break;
        case kExt8: case kExt16: case kExt32:
        case kFixExt1: case kFixExt2: case kFixExt4: case kFixExt8: case kFixExt16: {
          size_t n = ExtLength(bd);
          in_.SkipN(n + 1);
          break;
        }
        case kFloat32: in_.SkipN(4); break;
        case kFloat64: in_.SkipN(8); break;
        case kUint8: case kInt8: in_.SkipN(1); break;
        case kUint16: case kInt16: in_.SkipN(2); break;
        case kUint32: case kInt32: in_.SkipN(4); break;
        case kUint64: case kInt64: in_.SkipN(8); break;
        case kArray16: pending += ReadBig(2); break;
        case kArray32: pending += ReadBig(4); break;
        case kMap16: pending += 2 * ReadBig(2); break;
        case kMap32: pending += 2 * ReadBig(4); break;
        default: in_.Failf("Nil-Deciphered DecodeValue: %s: hex: %x, dec: %d", kBadDescriptor, bd, bd);
      }
    }
  }
}

}  // namespace codec
