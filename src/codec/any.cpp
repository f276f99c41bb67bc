/*
 * Orders and prints the values an Any can hold. Compare ranks by kind first and then within the
 * kind, and the == and < operators rest on it. Arrays, maps and extension values call back into
 * Compare for their parts, and FormatValue recurses through arrays and maps in the same way. A
 * typed value brings a TypeOps pointer, which supplies its comparison and its name.
 */
#include "codec/any.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/fatal.h"

namespace codec {
namespace {

template <typename T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// NaN first, then by value.
int FloatOrder(double a, double b) {
  // NaN is neither below nor above any number, so Order alone would call it equal to all of them
  // and break the ordering. Two NaNs count as equal here.
  bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na && nb ? 0 : (na ? -1 : 1);
  return Order(a, b);
}

int ByteOrder(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t n = std::min(a.size(), b.size());
  // An empty span may have a null data pointer, which memcmp must not be given even for zero
  // bytes.
  if (n > 0) {
    if (int c = std::memcmp(a.data(), b.data(), n); c != 0) return c < 0 ? -1 : 1;
  }
  return Order(a.size(), b.size());
}

int NullOrder(bool a_null, bool b_null) { return a_null == b_null ? 0 : (a_null ? -1 : 1); }

int ArrayOrder(const Any::Array& a, const Any::Array& b) {
  if (int c = NullOrder(a.is_null(), b.is_null()); c != 0) return c;
  // The first differing element decides, and length matters only when one array is a prefix of the
  // other: [1 2] comes before [1 2 0], which comes before [1 3].
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (int c = Compare(a[i], b[i]); c != 0) return c;
  }
  return Order(a.size(), b.size());
}

int MapOrder(const Any::Map& a, const Any::Map& b) {
  if (int c = NullOrder(a.is_null(), b.is_null()); c != 0) return c;
  // Entries are compared pairwise in iteration order, key before value. So map[1:5] sorts after
  // map[1:4 2:0], although it has fewer entries.
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end(); ++i, ++j) {
    if (int c = Compare(i->first, j->first); c != 0) return c;
    if (int c = Compare(i->second, j->second); c != 0) return c;
  }
  return Order(a.size(), b.size());
}

int ExtOrder(const RawExt& a, const RawExt& b) {
  if (int c = Order(a.Tag, b.Tag); c != 0) return c;
  if (int c = ByteOrder(a.Data, b.Data); c != 0) return c;
  // With equal tags and bytes, an extension without a Value sorts before one that has it.
  if (int c = NullOrder(a.Value == nullptr, b.Value == nullptr); c != 0) return c;
  return a.Value ? Compare(*a.Value, *b.Value) : 0;
}

void AppendEntries(std::string& out, const Any::Array& array, const base::FormatSpec& spec) {
  out += "[";
  for (size_t i = 0; i < array.size(); ++i) {
    if (i > 0) out += " ";
    FormatValue(out, array[i], spec);
  }
  out += "]";
}

}  // namespace

namespace any_internal {
// Ref has nothing to return after this call, so it must not come back. Kinds print as their enum
// numbers: AsInt on a text reports that it wanted 2 and holds 6.
void WrongKind(Any::Kind want, Any::Kind have) {
  base::Fatal(base::Format("codec::Any: asked for kind %d, holds kind %d", static_cast<int>(want),
                           static_cast<int>(have)));
}
}  // namespace any_internal

// The type must describe the object behind value, since the untyped pointer is later passed to
// that type's compare.
Any Any::Typed(const TypeOps* type, std::shared_ptr<const void> value) {
  Any a;
  a.v_ = Box{type, std::move(value)};
  return a;
}

const TypeOps* Any::type() const {
  const Box* box = std::get_if<Box>(&v_);
  return box ? box->type : nullptr;
}

// The pointer is borrowed from the shared value in the box, so it must not outlive the last owner.
const void* Any::typed_value() const {
  const Box* box = std::get_if<Box>(&v_);
  return box ? box->value.get() : nullptr;
}

int Compare(const Any& a, const Any& b) {
  // Numbers of different kinds are never equal: a signed 1 sorts before an unsigned 1, and even
  // before an unsigned 0.
  if (a.kind() != b.kind()) return Order(a.kind(), b.kind());
  switch (a.kind()) {
    case Any::Kind::kNil: return 0;
    case Any::Kind::kBool: return Order(a.AsBool(), b.AsBool());
    case Any::Kind::kInt: return Order(a.AsInt(), b.AsInt());
    case Any::Kind::kUint: return Order(a.AsUint(), b.AsUint());
    case Any::Kind::kFloat32: return FloatOrder(a.AsFloat32(), b.AsFloat32());
    case Any::Kind::kFloat64: return FloatOrder(a.AsFloat64(), b.AsFloat64());
    case Any::Kind::kText: return ByteOrder(base::AsBytes(a.Text()), base::AsBytes(b.Text()));
    case Any::Kind::kBytes:
      // Null and empty bytes would look the same to ByteOrder; this check puts null first and
      // keeps them distinct.
      if (int c = NullOrder(a.BytesValue().is_null(), b.BytesValue().is_null()); c != 0) return c;
      return ByteOrder(a.BytesValue(), b.BytesValue());
    case Any::Kind::kArray: return ArrayOrder(a.ArrayValue(), b.ArrayValue());
    case Any::Kind::kMap: return MapOrder(a.MapValue(), b.MapValue());
    case Any::Kind::kExt: return ExtOrder(a.Ext(), b.Ext());
    case Any::Kind::kTyped:
      // Different types are ordered by the address of their TypeOps, so the order is consistent
      // within a run but says nothing about names. std::less gives a total order even for
      // unrelated pointers. Past this line both values have the same type, as compare needs.
      if (a.type() != b.type()) return std::less<const TypeOps*>()(a.type(), b.type()) ? -1 : 1;
      return a.type()->compare(a.typed_value(), b.typed_value());
  }
  return 0;
}

void FormatValue(std::string& out, const Any& value, const base::FormatSpec& spec) {
  switch (value.kind()) {
    case Any::Kind::kNil: out += "<nil>"; return;
    case Any::Kind::kBool: return base::AppendValue(out, value.AsBool(), spec);
    case Any::Kind::kInt: return base::AppendValue(out, value.AsInt(), spec);
    case Any::Kind::kUint: return base::AppendValue(out, value.AsUint(), spec);
    case Any::Kind::kFloat32: return base::AppendValue(out, value.AsFloat32(), spec);
    case Any::Kind::kFloat64: return base::AppendValue(out, value.AsFloat64(), spec);
    case Any::Kind::kText: return base::AppendValue(out, value.Text(), spec);
    case Any::Kind::kBytes: return base::AppendValue(out, value.BytesValue(), spec);
    case Any::Kind::kArray: return AppendEntries(out, value.ArrayValue(), spec);
    case Any::Kind::kMap: {
      out += "map[";
      bool first = true;
      for (const auto& [k, v] : value.MapValue()) {
        if (!first) out += " ";
        first = false;
        FormatValue(out, k, spec);
        out += ":";
        FormatValue(out, v, spec);
      }
      out += "]";
      return;
    }
    case Any::Kind::kExt:
      // Uses its own format, so the caller's spec does not reach the tag or the data.
      base::AppendFormat(out, "{%d %v}", value.Ext().Tag, value.Ext().Data);
      return;
    // Prints only the type's name in braces, not the content.
    case Any::Kind::kTyped: out += "{" + value.type()->name() + "}"; return;
  }
}

}  // namespace codec
