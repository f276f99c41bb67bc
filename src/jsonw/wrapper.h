// Wrapper: one JSON value with walking by key, index or dotted path, typed
// reads and changes in place, without checking an error after every step.
//
// The first failure sticks: it is held in the wrapper a step returns, together
// with the access path where it happened ("<root>.a[2].b"), and every later
// step and read passes it on.
//
//   auto w = jsonw::Wrapper::Unmarshal(R"({"a":[10,20]})");
//   int64_t v = w->AtPath("a.1").GetInt64().value_or(0);  // 20
//
// Children share the containers of their parents, so setting a member through
// a child changes the parent.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/result.h"
#include "jsonw/value.h"

namespace jsonw {

// The errors of a wrapper: "<path>: <detail>".
class Error : public base::ErrorBase {
 public:
  explicit Error(std::string msg) : msg_(std::move(msg)) {}
  std::string Message() const override { return msg_; }

 private:
  std::string msg_;
};

// A type that writes itself as JSON (for NewObjectWrapper).
template <typename T>
concept JSONMarshaler = requires(const T& v) {
  { v.MarshalJSON() } -> std::convertible_to<base::Result<std::string>>;
};
// A type that reads itself from JSON (for UnmarshalAgain).
template <typename T>
concept JSONUnmarshaler = requires(T& v, std::string_view json) {
  { v.UnmarshalJSON(json) } -> std::convertible_to<base::Error>;
};

// The most elements that the new arrays of one SetValueAtPath may hold.
inline constexpr uint64_t kMaxPathArrayElements = 1000000;

class Wrapper {
 public:
  // A wrapper around a value, at "<root>".
  Wrapper() = default;
  explicit Wrapper(Value value) : dat_(std::move(value)) {}

  static Wrapper NewDictionary() { return Wrapper(Value::NewObject()); }
  static Wrapper NewArray(size_t length) { return Wrapper(Value::NewArray(length)); }
  static Wrapper NewNil() { return Wrapper(); }
  static Wrapper NewBool(bool b) { return Wrapper(Value(b)); }
  static Wrapper NewInt64(int64_t i) { return Wrapper(Value(i)); }
  static Wrapper NewUint64(uint64_t u) { return Wrapper(Value(u)); }
  static Wrapper NewFloat64(double f) { return Wrapper(Value(f)); }
  static Wrapper NewString(std::string s) { return Wrapper(Value(std::move(s))); }
  static Wrapper NewBytes(base::Bytes b) { return Wrapper(Value(std::move(b))); }

  // Reads the first JSON value of `bytes`, numbers kept as their text; what
  // follows the value is not examined.
  static base::Result<Wrapper> Unmarshal(std::string_view bytes);
  // The JSON of `value` read back, numbers as floating point.
  template <JSONMarshaler T>
  static base::Result<Wrapper> NewObjectWrapper(const T& value) {
    base::Result<std::string> json = value.MarshalJSON();
    if (!json.ok()) return json.error();
    return FromJSONWithFloats(*json);
  }
  static base::Result<Wrapper> FromJSONWithFloats(std::string_view json);

  // Sorted keys, no white space; see jsonw/codec.h for the exact form.
  base::Result<std::string> Marshal() const;
  // Indented by four spaces a level; "<bad JSON structure: ...>" on failure.
  std::string MarshalPretty() const;
  // The Marshal text, or "<bad JSON structure: ...>".
  std::string MarshalToDebug() const;
  // Encodes the value and reads it into `target` (numbers as floating point).
  base::Error UnmarshalAgain(Wrapper& target) const;
  template <JSONUnmarshaler T>
  base::Error UnmarshalAgain(T& target) const {
    base::Result<std::string> json = Marshal();
    if (!json.ok()) return json.error();
    return target.UnmarshalJSON(*json);
  }

  bool IsOk() const { return !err_; }
  base::Error Error() const { return err_; }
  // The value with no error; null and the error with one.
  base::Result<Value> GetData() const;
  base::Result<Value> GetInterface() const { return GetData(); }
  const Value& GetDataOrNil() const { return dat_; }
  bool IsNil() const { return dat_.IsNull(); }
  std::string AccessPath() const { return access_; }
  // "<path>: " and the formatted detail.
  template <typename... Args>
  base::Error NewError(std::string_view format, const Args&... args) const {
    return jsonw::Error(access_ + ": " + base::Format(format, args...));
  }

  base::Result<bool> GetBool() const;
  // Texts, numbers read as text (their digits) and byte lists.
  base::Result<std::string> GetString() const;
  base::Result<base::Bytes> GetBytes() const;
  base::Result<double> GetFloat() const;
  base::Result<int64_t> GetInt64() const;
  base::Result<uint64_t> GetUint64() const;
  base::Result<int> GetInt() const;
  base::Result<unsigned> GetUint() const;

  // The Void reads store the result in *out on success; on failure they leave
  // it alone and store the error in *slot if there is a slot and it holds no
  // error yet, so that the first failure of a series wins.
  void GetBoolVoid(bool* out, base::Error* slot) const { Store(GetBool(), out, slot); }
  void GetStringVoid(std::string* out, base::Error* slot) const { Store(GetString(), out, slot); }
  void GetBytesVoid(base::Bytes* out, base::Error* slot) const { Store(GetBytes(), out, slot); }
  void GetFloatVoid(double* out, base::Error* slot) const { Store(GetFloat(), out, slot); }
  void GetInt64Void(int64_t* out, base::Error* slot) const { Store(GetInt64(), out, slot); }
  void GetIntVoid(int* out, base::Error* slot) const { Store(GetInt(), out, slot); }
  void GetUint64Void(uint64_t* out, base::Error* slot) const { Store(GetUint64(), out, slot); }
  void GetUintVoid(unsigned* out, base::Error* slot) const { Store(GetUint(), out, slot); }
  void GetDataVoid(Value* out, base::Error* slot) const { Store(GetData(), out, slot); }

  Wrapper AtKey(std::string_view name) const;
  Wrapper AtIndex(int i) const;
  // Splits the path at "."; parts of decimal digits are indices, others keys.
  // The walk ends at an empty part or after a step that gives null or fails.
  Wrapper AtPath(std::string_view path) const;
  // The int at the path, and whether reading it succeeded.
  std::pair<int, bool> AtPathGetInt(std::string_view path) const;
  base::Result<int> Len() const;
  base::Result<std::vector<std::string>> Keys() const;
  base::Result<Wrapper> ToDictionary() const;
  base::Result<Wrapper> ToArray() const;

  // Changes in place. The other wrapper's error is not looked at.
  //
  // What is set keeps the nesting within kMaxDepth (jsonw/codec.h) levels,
  // counted from the wrapper this one was walked from: deeper values are
  // refused with "nesting too deep", so that what is built can be written and
  // read back.
  base::Error SetKey(std::string_view name, const Wrapper& value);
  base::Error DeleteKey(std::string_view name);
  // Never changes the array's length.
  base::Error SetIndex(int i, const Wrapper& value);
  // Creates the missing containers along the path (an array of index + 1
  // elements when the next part is an index) and replaces members of another
  // kind. The arrays one path makes hold kMaxPathArrayElements elements in
  // all: an index that would pass that is refused before anything changes, as
  // is a path deeper than the nesting limit.
  base::Error SetValueAtPath(std::string_view path, const Wrapper& value);
  // Sets an array element to null or removes an object member. A path that
  // leads nowhere changes nothing and is no error.
  base::Error DeleteValueAtPath(std::string_view path);
  // Stores "Equality assertion failed at ..." in *slot when the JSON at `path`
  // differs from the expected value's.
  void AssertEqAtPath(std::string_view path, const Wrapper& expected, base::Error* slot) const;

 private:
  template <typename T>
  static void Store(base::Result<T> result, T* out, base::Error* slot) {
    if (result.ok()) {
      *out = std::move(result).value();
    } else if (slot != nullptr && !*slot) {
      *slot = result.error();
    }
  }
  base::Error TypeError(std::string_view wanted) const;
  // The error for `value` placed `steps` containers below this one when that
  // passes the nesting limit.
  base::Error CheckNesting(size_t steps, const Value& value) const;
  // The error when the arrays made for the steps of `parts` after `from`
  // would hold more than kMaxPathArrayElements elements.
  base::Error CheckNewArrays(const std::vector<std::string_view>& parts, size_t from) const;
  Wrapper Child(std::string step) const;

  Value dat_;
  base::Error err_;
  std::string access_ = "<root>";
  // Containers between this value and the wrapper it was walked from.
  int depth_ = 0;
};

// Unmarshal and Marshal: sorted keys, no white space, numbers exactly as in
// the input, texts re-escaped.
base::Result<std::string> Canonicalize(std::string_view bytes);

}  // namespace jsonw
