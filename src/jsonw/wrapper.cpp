/*
 * Implements walking, typed reads and edits on a tree of Values whose containers are shared by
 * pointer. A step makes a new Wrapper through Child, which carries the access path, depth and held
 * error along, and then copies in the value found. Reads return a held error before they look at
 * the value. Setters check kind, bounds and nesting before they touch the shared container, so a
 * refused change leaves it as it was. The path methods are loops over the single-step ones, with
 * IndexPart deciding between key and index.
 */
#include "jsonw/wrapper.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <unordered_map>

#include "jsonw/codec.h"
#include "jsonw/numbers.h"

namespace jsonw {
namespace {

using Kind = Value::Kind;

// The result has at least one part, so callers may use back(): "" gives one empty part and "a..b"
// gives "a", "", "b". The parts are views into `path` and must not outlive it.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t dot = path.find('.', start);
    parts.push_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A path part that names an array element: decimal digits that make an int.
std::optional<int> IndexPart(std::string_view part) {
  // from_chars would accept a minus sign, so the first byte is tested: "-1" is a key. "007" is
  // index 7, and digits too large for an int fall back to being a key.
  if (part.empty() || part[0] < '0' || part[0] > '9') return std::nullopt;
  int i = 0;
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), i, 10);
  if (ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
  return i;
}

// Finds how many levels of containers a value holds (0 for a scalar), giving
// up past a limit; a value that contains itself never ends and so passes it.
// A container reached by several ways is measured once.
class NestingWalk {
 public:
  // The levels of `v`, or nullopt when they are more than `limit`.
  std::optional<int> Levels(const Value& v, int limit) {
    if (v.array() == nullptr && v.object() == nullptr) return 0;
    // The container itself takes up one level, so with none left it cannot fit.
    if (limit < 1) return std::nullopt;
    const void* container = v.array() ? static_cast<const void*>(v.array()) : v.object();
    // A container met again may sit deeper than before, hence the comparison with the present
    // limit. Without this table, containers that are shared at many levels would be walked once
    // for every route to them.
    if (auto it = known_.find(container); it != known_.end()) {
      if (it->second > limit) return std::nullopt;
      return it->second;
    }
    int below = 0;
    auto visit = [&](const Value& child) {
      // For [[1],2] with limit 2 the inner array is measured with limit 1 and gives 1, the scalar
      // gives 0, and the whole gives 2.
      std::optional<int> levels = Levels(child, limit - 1);
      if (levels) below = std::max(below, *levels);
      return levels.has_value();
    };
    if (const Array* a = v.array()) {
      for (const Value& child : *a) {
        if (!visit(child)) return std::nullopt;
      }
    } else {
      for (const auto& [key, child] : *v.object()) {
        if (!visit(child)) return std::nullopt;
      }
    }
    // Recorded only once the children are all measured. A container inside itself is therefore not
    // found in the table on the way down, and the shrinking limit ends the recursion.
    known_.emplace(container, below + 1);
    return below + 1;
  }

 private:
  std::unordered_map<const void*, int> known_;
};

// 2^63 and 2^64 as doubles, the first values past the integer ranges.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

}  // namespace

// Kept as text, an integer such as 9007199254740993 retains digits that a double would round away.
base::Result<Wrapper> Wrapper::Unmarshal(std::string_view bytes) {
  base::Result<Value> v = Parse(bytes, Numbers::kAsText);
  if (!v.ok()) return v.error();
  return Wrapper(std::move(v).value());
}

base::Result<Wrapper> Wrapper::FromJSONWithFloats(std::string_view json) {
  base::Result<Value> v = Parse(json, Numbers::kAsFloat);
  if (!v.ok()) return v.error();
  return Wrapper(std::move(v).value());
}

base::Result<std::string> Wrapper::Marshal() const { return Encode(dat_); }

std::string Wrapper::MarshalPretty() const {
  base::Result<std::string> text = Encode(dat_, "    ");
  return text.ok() ? *text : base::Format("<bad JSON structure: %s>", text.error());
}

std::string Wrapper::MarshalToDebug() const {
  base::Result<std::string> text = Marshal();
  return text.ok() ? *text : base::Format("<bad JSON structure: %s>", text.error());
}

// Going through text gives the target containers of its own, shared with nobody. Only the value is
// replaced, and only after both steps succeed; the target keeps its own path and depth.
base::Error Wrapper::UnmarshalAgain(Wrapper& target) const {
  base::Result<std::string> json = Marshal();
  if (!json.ok()) return json.error();
  base::Result<Wrapper> again = FromJSONWithFloats(*json);
  if (!again.ok()) return again.error();
  target.dat_ = again->dat_;
  return {};
}

base::Result<Value> Wrapper::GetData() const {
  if (err_) return base::Result<Value>(Value(), err_);
  return dat_;
}

// The message carries this wrapper's path, so a failed step names the container that had the wrong
// kind, not the child asked for.
base::Error Wrapper::TypeError(std::string_view wanted) const {
  return NewError("type error: wanted %s, got %s", wanted, dat_.KindName());
}

base::Result<bool> Wrapper::GetBool() const {
  if (err_) return err_;
  if (const bool* b = dat_.get<bool>()) return *b;
  return TypeError("bool");
}

base::Result<std::string> Wrapper::GetString() const {
  if (err_) return err_;
  if (const std::string* s = dat_.get<std::string>()) return *s;
  // Only numbers kept as text read as strings; those held as a double or an integer are a type
  // error.
  if (const NumberText* n = dat_.get<NumberText>()) return n->text;
  if (const base::Bytes* b = dat_.get<base::Bytes>()) return b->str();
  return TypeError("string");
}

base::Result<base::Bytes> Wrapper::GetBytes() const {
  if (err_) return err_;
  if (const base::Bytes* b = dat_.get<base::Bytes>()) return *b;
  return TypeError("[]byte");
}

base::Result<double> Wrapper::GetFloat() const {
  if (err_) return err_;
  switch (dat_.kind()) {
    case Kind::kNumberText: return ParseFloat(dat_.get<NumberText>()->text);
    case Kind::kFloat: return *dat_.get<double>();
    // Integers beyond 2^53 in size may be rounded here.
    case Kind::kInt: return static_cast<double>(*dat_.get<int64_t>());
    case Kind::kUint: return static_cast<double>(*dat_.get<uint64_t>());
    default: return TypeError("float-like");
  }
}

base::Result<int64_t> Wrapper::GetInt64() const {
  if (err_) return err_;
  switch (dat_.kind()) {
    // Only plain digits with an optional minus pass, so the text "1.0" or "1e3" is a syntax error
    // although GetFloat reads it.
    case Kind::kNumberText: return ParseInt64(dat_.get<NumberText>()->text);
    case Kind::kInt: return *dat_.get<int64_t>();
    case Kind::kFloat: {
      double f = *dat_.get<double>();
      // Written as a negated range test so that NaN fails as well. The cast below is undefined
      // outside the range, and within it drops the fraction: -1.9 becomes -1.
      if (!(f >= -kTwo63 && f < kTwo63)) return NewError("Signed int64 overflow error");
      return static_cast<int64_t>(f);
    }
    case Kind::kUint: {
      uint64_t u = *dat_.get<uint64_t>();
      // Compared as unsigned, since converting the limit the other way round would turn large
      // values negative.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return NewError("Signed int64 overflow error");
      }
      return static_cast<int64_t>(u);
    }
    default: return TypeError("int");
  }
}

base::Result<uint64_t> Wrapper::GetUint64() const {
  if (err_) return err_;
  switch (dat_.kind()) {
    case Kind::kNumberText: {
      base::Result<int64_t> i = ParseInt64(dat_.get<NumberText>()->text);
      if (!i.ok()) return i.error();
      if (*i < 0) return NewError("Unsigned uint64 underflow error");
      return static_cast<uint64_t>(*i);
    }
    case Kind::kUint: return *dat_.get<uint64_t>();
    case Kind::kFloat: {
      double f = *dat_.get<double>();
      if (f < 0) return NewError("Unsigned uint64 underflow error");
      // NaN is not below zero and gets past the first test; the negation catches it here, before
      // the cast.
      if (!(f < kTwo64)) return NewError("Unsigned uint64 overflow error");
      return static_cast<uint64_t>(f);
    }
    case Kind::kInt: {
      int64_t i = *dat_.get<int64_t>();
      if (i < 0) return NewError("Unsigned uint64 underflow error");
      return static_cast<uint64_t>(i);
    }
    default: return TypeError("uint");
  }
}

base::Result<int> Wrapper::GetInt() const {
  base::Result<int64_t> i = GetInt64();
  if (!i.ok()) return i.error();
  // GetInt64 has already dealt with held errors and wrong kinds, so only the narrowing is left to
  // check.
  if (*i < std::numeric_limits<int>::min() || *i > std::numeric_limits<int>::max()) {
    return NewError("Signed int overflow error");
  }
  return static_cast<int>(*i);
}

base::Result<unsigned> Wrapper::GetUint() const {
  base::Result<uint64_t> u = GetUint64();
  if (!u.ok()) return u.error();
  if (*u > std::numeric_limits<unsigned>::max()) return NewError("Unsigned uint overflow error");
  return static_cast<unsigned>(*u);
}

base::Error Wrapper::CheckNesting(size_t steps, const Value& value) const {
  // The number of containers that will enclose the value. A wrapper two steps down that sets a
  // member has 2 + 1 = 3, which leaves the value kMaxDepth - 3 levels. The comparison comes before
  // the cast to int, so the limit handed to the walk is never negative.
  const size_t above = static_cast<size_t>(depth_) + steps;
  if (above <= static_cast<size_t>(kMaxDepth) &&
      NestingWalk().Levels(value, kMaxDepth - static_cast<int>(above)).has_value()) {
    return {};
  }
  return NewError("nesting too deep: more than %d levels", kMaxDepth);
}

// The child starts out null, and a step that fails returns it that way; IsNil is therefore true
// after a failure too. An error already held is copied unchanged, which keeps the path of the
// first failure.
Wrapper Wrapper::Child(std::string step) const {
  Wrapper child;
  child.access_ = access_ + step;
  child.err_ = err_;
  child.depth_ = depth_ + 1;
  return child;
}

Wrapper Wrapper::AtKey(std::string_view name) const {
  Wrapper child = Child(base::Format(".%s", name));
  if (err_) return child;
  const Object* object = dat_.object();
  if (object == nullptr) {
    child.err_ = TypeError("dict");
    return child;
  }
  auto it = object->find(std::string(name));
  if (it == object->end()) {
    // Built by the child, so the path includes the missing name: "<root>.b: no such key: b".
    child.err_ = child.NewError("no such key: %s", name);
    return child;
  }
  // Copying an array or object copies the pointer, so edits through the child reach the parent. A
  // scalar is a separate copy and can only be replaced through its container.
  child.dat_ = it->second;
  return child;
}

Wrapper Wrapper::AtIndex(int i) const {
  Wrapper child = Child(base::Format("[%d]", i));
  if (err_) return child;
  const Array* array = dat_.array();
  if (array == nullptr) {
    child.err_ = TypeError("array");
    return child;
  }
  if (i < 0 || static_cast<size_t>(i) >= array->size()) {
    child.err_ = NewError("index out of bounds %d >= %d", i, array->size());
    return child;
  }
  child.dat_ = (*array)[i];
  return child;
}

// An empty path returns this wrapper itself, and "a..b" stops at a.
Wrapper Wrapper::AtPath(std::string_view path) const {
  Wrapper w = *this;
  for (std::string_view part : SplitPath(path)) {
    if (part.empty()) break;
    // The part alone decides, not the container: "0" on an object fails as a wrong kind, while
    // AtKey("0") would find such a member.
    std::optional<int> index = IndexPart(part);
    w = index ? w.AtIndex(*index) : w.AtKey(part);
    // A null ends the walk without an error, so "a.b.c" on {"a":null} gives null.
    if (w.IsNil() || w.err_) break;
  }
  return w;
}

std::pair<int, bool> Wrapper::AtPathGetInt(std::string_view path) const {
  base::Result<int> i = AtPath(path).GetInt();
  return i.ok() ? std::pair{*i, true} : std::pair{0, false};
}

base::Result<int> Wrapper::Len() const {
  if (err_) return err_;
  if (const Array* array = dat_.array()) return static_cast<int>(array->size());
  return TypeError("array");
}

base::Result<std::vector<std::string>> Wrapper::Keys() const {
  if (err_) return err_;
  const Object* object = dat_.object();
  if (object == nullptr) return TypeError("dict");
  std::vector<std::string> keys;
  keys.reserve(object->size());
  // The map iterates in sorted order, so the keys come out sorted; they are copies and stay valid
  // when the object changes.
  for (const auto& [key, value] : *object) keys.push_back(key);
  return keys;
}

base::Result<Wrapper> Wrapper::ToDictionary() const {
  if (err_) return err_;
  if (dat_.object() == nullptr) return TypeError("dict");
  return *this;
}

base::Result<Wrapper> Wrapper::ToArray() const {
  if (err_) return err_;
  if (dat_.array() == nullptr) return TypeError("array");
  return *this;
}

base::Error Wrapper::SetKey(std::string_view name, const Wrapper& value) {
  if (err_) return err_;
  Object* object = dat_.object();
  if (object == nullptr) return TypeError("dict");
  TARN_RETURN_IF_ERROR(CheckNesting(1, value.dat_));
  // The container inside `value` is shared, not cloned, so later edits through either wrapper show
  // in both.
  object->insert_or_assign(std::string(name), value.dat_);
  return {};
}

base::Error Wrapper::DeleteKey(std::string_view name) {
  if (err_) return err_;
  Object* object = dat_.object();
  if (object == nullptr) return TypeError("dict");
  // Erasing an absent key does nothing and is no error.
  object->erase(std::string(name));
  return {};
}

base::Error Wrapper::SetIndex(int i, const Wrapper& value) {
  if (err_) return err_;
  Array* array = dat_.array();
  if (array == nullptr) return TypeError("array");
  if (i < 0 || static_cast<size_t>(i) >= array->size()) {
    return NewError("index out of bounds %d >= %d", i, array->size());
  }
  TARN_RETURN_IF_ERROR(CheckNesting(1, value.dat_));
  (*array)[i] = value.dat_;
  return {};
}

// Each index after `from` stands for a new array of index + 1 elements. For "a.2.b.3" from 0 that
// is 3 + 4 = 7.
base::Error Wrapper::CheckNewArrays(const std::vector<std::string_view>& parts, size_t from) const {
  uint64_t elements = 0;
  for (size_t k = from + 1; k < parts.size(); ++k) {
    const std::optional<int> index = IndexPart(parts[k]);
    if (!index) continue;
    // Widened before adding 1, as the largest int plus 1 would overflow.
    elements += static_cast<uint64_t>(*index) + 1;
    if (elements > kMaxPathArrayElements) {
      return NewError("index %d too large: the arrays a path makes hold at most %d elements", *index,
                      kMaxPathArrayElements);
    }
  }
  return {};
}

base::Error Wrapper::SetValueAtPath(std::string_view path, const Wrapper& value) {
  const std::vector<std::string_view> parts = SplitPath(path);
  if (err_) return err_;
  // Covers the whole path before the first write, so a path that is too deep leaves no half-built
  // containers behind.
  TARN_RETURN_IF_ERROR(CheckNesting(parts.size(), value.dat_));
  Wrapper w = *this;
  bool making = false;
  for (size_t k = 0; k < parts.size(); ++k) {
    const bool last = k + 1 == parts.size();
    const std::optional<int> next = last ? std::nullopt : IndexPart(parts[k + 1]);
    const std::optional<int> index = IndexPart(parts[k]);
    Wrapper found = index ? w.AtIndex(*index) : w.AtKey(parts[k]);
    // On {} with path "a.1.b", step "a" makes an array of two elements, step "1" puts an object in
    // its second slot, and step "b" stores the value. A missing member shows up as null, and one
    // of the wrong kind is replaced.
    if (last || found.IsNil() || found.dat_.kind() != (next ? Kind::kArray : Kind::kObject)) {
      // From the first container made on, every later step makes one too.
      if (!making) TARN_RETURN_IF_ERROR(CheckNewArrays(parts, k));
      making = true;
      Wrapper made = last ? value : next ? NewArray(static_cast<size_t>(*next) + 1) : NewDictionary();
      // Existing arrays do not grow: "a.5" on {"a":[1]} fails in SetIndex with an index error.
      TARN_RETURN_IF_ERROR(index ? w.SetIndex(*index, made) : w.SetKey(parts[k], made));
      // Shares the container just stored, so the next step fills it in place. Its depth starts
      // again at 0, which is why the check at the top has to count the full path.
      found = made;
    }
    w = found;
  }
  return {};
}

base::Error Wrapper::DeleteValueAtPath(std::string_view path) {
  const std::vector<std::string_view> parts = SplitPath(path);
  Wrapper w = *this;
  // Stops one part short, because the last part is removed from the container reached here. The
  // null test covers both a null member and a step that failed.
  for (size_t k = 0; k + 1 < parts.size(); ++k) {
    std::optional<int> index = IndexPart(parts[k]);
    w = index ? w.AtIndex(*index) : w.AtKey(parts[k]);
    if (w.IsNil()) return {};
  }
  std::optional<int> index = IndexPart(parts.back());
  // An element becomes null rather than being erased, so later indices stay put: deleting "1" from
  // [1,2,3] leaves [1,null,3].
  return index ? w.SetIndex(*index, NewNil()) : w.DeleteKey(parts.back());
}

void Wrapper::AssertEqAtPath(std::string_view path, const Wrapper& expected, base::Error* slot) const {
  // Keeps the first failure of a series; with no slot the error is dropped.
  auto fail = [slot](base::Error err) {
    if (slot != nullptr && !*slot) *slot = std::move(err);
  };
  base::Result<std::string> actual = AtPath(path).Marshal();
  if (!actual.ok()) return fail(actual.error());
  base::Result<std::string> want = expected.Marshal();
  if (!want.ok()) return fail(want.error());
  // Compares the encoded texts, so member order does not matter but kept number texts do: 1.0 and
  // 1 differ.
  if (*actual != *want) {
    fail(jsonw::Error(base::Format("Equality assertion failed at %s: %s != %s", path, *actual, *want)));
  }
}

// Reading into a map sorts the keys and lets the last duplicate win: {"b":1,"a":2,"a":3} becomes
// {"a":3,"b":1}.
base::Result<std::string> Canonicalize(std::string_view bytes) {
  base::Result<Wrapper> w = Wrapper::Unmarshal(bytes);
  if (!w.ok()) return w.error();
  return w->Marshal();
}

}  // namespace jsonw
