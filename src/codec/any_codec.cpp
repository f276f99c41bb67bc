// Encoding and decoding any values.
#include "codec/codec.h"
#include "codec/failure.h"

namespace codec::internal {
namespace {

// An any value that already holds a value keeps its kind: what arrives is read
// into a value of that kind (a typed value into a copy of it).
void DecodeIntoHeld(Decoder& d, Any& v) {
  switch (v.kind()) {
    case Any::Kind::kNil: return;
    // Scalars are read into a local that starts at zero, and v is assigned only afterwards. A read
    // that raises therefore leaves the old value in v.
    case Any::Kind::kBool: { bool x{}; DecodeNonNil(d, x); v = Any(x); return; }
    case Any::Kind::kInt: { int64_t x{}; DecodeNonNil(d, x); v = Any(x); return; }
    case Any::Kind::kUint: { uint64_t x{}; DecodeNonNil(d, x); v = Any(x); return; }
    case Any::Kind::kFloat32: { float x{}; DecodeNonNil(d, x); v = Any(x); return; }
    case Any::Kind::kFloat64: { double x{}; DecodeNonNil(d, x); v = Any(x); return; }
    case Any::Kind::kText: { std::string x; DecodeNonNil(d, x); v = Any(std::move(x)); return; }
    case Any::Kind::kBytes: { base::Bytes x = v.BytesValue(); DecodeNonNil(d, x); v = Any(std::move(x)); return; }
    // Arrays and maps are filled in place, without a local copy, so a failure midway leaves v
    // partly changed. A held map also keeps the entries whose keys do not arrive, because
    // DecodeMap only adds or replaces.
    case Any::Kind::kArray: return DecodeNonNil(d, v.MutableArray());
    case Any::Kind::kMap: return DecodeNonNil(d, v.MutableMap());
    case Any::Kind::kExt: { RawExt x = v.Ext(); DecodeNonNil(d, x); v = Any(std::move(x)); return; }
    case Any::Kind::kTyped: {
      const TypeOps* type = v.type();
      // Decoding into a clone keeps what the input leaves out, such as record fields a map does
      // not name. The held value itself is not written to, so whoever else shares it sees no
      // change.
      std::shared_ptr<void> copy = type->clone(v.typed_value());
      // A clone may come back null; a new value then takes its place, because decode needs a
      // target to write into.
      if (!copy) copy = type->make();
      type->decode(d, copy.get());
      v = Any::Typed(type, std::move(copy));
      return;
    }
  }
}

// A value of the type `type` filled from what arrives.
Any MakeTyped(Decoder& d, const TypeOps* type) {
  std::shared_ptr<void> value = type->make();
  type->decode(d, value.get());
  return Any::Typed(type, std::move(value));
}

// A map or an array: of the type the handle names for any-value targets, or
// else the built-in any-value container.
template <typename Builtin>
Any DecodeContainer(Decoder& d, const TypeOps* type) {
  // When the handle names the built-in container itself, the direct path below is taken, so the
  // result has the plain array or map kind and not kTyped.
  if (type != nullptr && type != OpsOf<Builtin>()) return MakeTyped(d, type);
  Builtin container;
  // The container's start is still unread here: DecodeNaked only told its kind, and DecodeNonNil
  // reads the length itself.
  DecodeNonNil(d, container);
  return Any(std::move(container));
}

Any DecodeExtension(Decoder& d, const Naked& n) {
  const extTypeTagFn* entry = d.options().has_exts() ? d.options().getExtForTag(n.tag) : nullptr;
  // An unregistered tag is no error: tag and payload are kept as a RawExt, which EncodeAny can
  // write out again.
  if (entry == nullptr) {
    RawExt raw;
    raw.Tag = n.tag;
    raw.Data = base::Bytes(n.bytes.span());
    return Any(std::move(raw));
  }
  if (!entry->ext) d.Failf("no converter is registered for extension type %s", entry->rtid->name());
  std::shared_ptr<void> value = entry->rtid->make();
  // ReadExt returns its error, while the decoder's inner steps raise theirs; Raise carries it up
  // to the catch in Decoder::Decode or DecodeRef.
  if (base::Error err = entry->ext->ReadExt(TargetRef{value.get(), entry->rtid}, n.bytes.span())) Raise(err);
  return Any::Typed(entry->rtid, std::move(value));
}

}  // namespace

void DecodeAny(Decoder& d, Any& v) {
  // A held value decides the kind unless InterfaceReset is set. An Any holding kInt reads the next
  // value by the int64_t rule, while an empty one takes whatever kind arrives.
  if (!v.is_nil() && !d.options().InterfaceReset) return DecodeIntoHeld(d, v);
  Naked n;
  d.DecodeNaked(n);
  switch (n.type) {
    case ValueType::kNil: v = Any(); return;
    case ValueType::kInt: v = Any(n.i); return;
    case ValueType::kUint: v = Any(n.u); return;
    case ValueType::kFloat: v = Any(n.f); return;
    case ValueType::kBool: v = Any(n.b); return;
    case ValueType::kString:
    case ValueType::kSymbol: v = Any(std::string(n.bytes.text())); return;
    case ValueType::kBytes: v = Any(base::Bytes(n.bytes.span())); return;
    case ValueType::kMap: v = DecodeContainer<Any::Map>(d, d.options().MapType); return;
    case ValueType::kArray: v = DecodeContainer<Any::Array>(d, d.options().SliceType); return;
    case ValueType::kExt: v = DecodeExtension(d, n); return;
    default: Raisef("kInterfaceNaked: unexpected valueType: %d", static_cast<int>(n.type));
  }
}

void EncodeAny(Encoder& e, const Any& v) {
  // The switch has no default, so a new Any::Kind needs a case here and in DecodeIntoHeld; without
  // one, nothing would be written for it.
  switch (v.kind()) {
    case Any::Kind::kNil: return e.EncodeNil();
    case Any::Kind::kBool: return e.EncodeBool(v.AsBool());
    case Any::Kind::kInt: return e.EncodeInt(v.AsInt());
    case Any::Kind::kUint: return e.EncodeUint(v.AsUint());
    case Any::Kind::kFloat32: return e.EncodeFloat32(v.AsFloat32());
    case Any::Kind::kFloat64: return e.EncodeFloat64(v.AsFloat64());
    case Any::Kind::kText: return e.EncodeString(v.Text());
    case Any::Kind::kBytes: return EncodeValue(e, v.BytesValue());
    case Any::Kind::kArray: return EncodeValue(e, v.ArrayValue());
    case Any::Kind::kMap: return EncodeValue(e, v.MapValue());
    case Any::Kind::kExt: return e.EncodeRawExt(v.Ext());
    case Any::Kind::kTyped: return v.type()->encode(e, v.typed_value());
  }
}

int CompareEncodings(const TypeOps* type, const void* a, const void* b) {
  // Built on the first call and shared by later ones; it is not deleted, so comparisons still work
  // while static objects are being destroyed. Canonical key order keeps a map's iteration order
  // out of the result.
  static const MsgpackHandle* handle = [] {
    auto* h = new MsgpackHandle;
    h->WriteExt = true;
    h->Canonical = true;
    return h;
  }();
  base::Bytes x, y;
  Encoder ex(*handle, &x), ey(*handle, &y);
  if (ex.EncodeRef({a, type}) || ey.EncodeRef({b, type})) {
    // If either value cannot be encoded, the addresses decide, and only the same object compares
    // as 0. std::less orders unrelated pointers too, which a plain < does not promise.
    return std::less<const void*>()(a, b) ? -1 : (a == b ? 0 : 1);
  }
  // The order is that of the encoded bytes, and an encoding that is a prefix of the other comes
  // first.
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end())
             ? -1
             : (x == y ? 0 : 1);
}

}  // namespace codec::internal
