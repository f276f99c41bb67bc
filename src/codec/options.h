// The options every handle carries. Every option is off, zero or absent by
// default; a handle's user sets them before sharing the handle.
#pragma once

#include <cstdint>

#include "codec/type_ops.h"

namespace codec {

// Which strings the encoder hands to the driver as symbols. Both drivers write
// a symbol exactly like a text, so the choice never changes the bytes written.
using AsSymbolFlag = uint8_t;
inline constexpr AsSymbolFlag AsSymbolDefault = 0;
inline constexpr AsSymbolFlag AsSymbolMapStringKeysFlag = 8;
inline constexpr AsSymbolFlag AsSymbolStructFieldNameFlag = 16;

struct EncodeOptions {
  // Every record is written as an array of its field values.
  bool StructToArray = false;
  // Map entries in canonical key order, so that equal maps give equal bytes.
  // Records in map form are in ascending name order either way.
  bool Canonical = false;
  // Fails on a record reached again through a pointer while it is written.
  bool CheckCircularRef = false;
  AsSymbolFlag AsSymbols = AsSymbolDefault;
  // A record's kept unknown fields are written back beside its known fields.
  bool EncodeUnknownFields = false;
};

struct DecodeOptions {
  // The map type made when a map arrives for an any-value target; absent: a
  // map from any value to any value. Set it with OpsOf<T>() of a map type.
  const TypeOps* MapType = nullptr;
  // The list type made when an array arrives for an any-value target; absent:
  // a list of any values.
  const TypeOps* SliceType = nullptr;
  // Bound on the elements allocated in advance from an announced length;
  // 0: derived from the element size.
  int MaxInitLen = 0;
  // Map entries that match no field of a record that keeps unknown fields are
  // kept as raw encoded bytes under their key.
  bool DecodeUnknownFields = false;
  bool ErrorIfNoField = false;
  bool ErrorIfNoArrayExpand = false;
  // Integers that arrive in unsigned forms reach any-value targets as signed.
  bool SignedInteger = false;
  bool MapValueReset = false;
  bool InterfaceReset = false;
  // Accepted for compatibility; texts are copies either way, so it changes nothing.
  bool InternString = false;
};

}  // namespace codec
