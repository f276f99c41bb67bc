// Value: one dynamically typed JSON value. Arrays and objects are shared by
// reference: copies of a Value refer to the same containers. Freeing a value
// takes constant stack however deeply its containers nest.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/nullable.h"

namespace jsonw {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value>;

// A number kept as the decimal text it was read as.
struct NumberText {
  std::string text;
  friend bool operator==(const NumberText&, const NumberText&) = default;
};

class Value {
 public:
  // In the order of the variant below.
  enum class Kind { kNull, kBool, kNumberText, kFloat, kInt, kUint, kString, kBytes, kArray, kObject };

  Value() = default;
  explicit Value(bool b) : v_(b) {}
  explicit Value(NumberText n) : v_(std::move(n)) {}
  explicit Value(double f) : v_(f) {}
  explicit Value(int64_t i) : v_(i) {}
  explicit Value(uint64_t u) : v_(u) {}
  explicit Value(std::string s) : v_(std::move(s)) {}
  explicit Value(base::Bytes b) : v_(std::move(b)) {}
  explicit Value(std::shared_ptr<Array> a) : v_(std::move(a)) {}
  explicit Value(std::shared_ptr<Object> o) : v_(std::move(o)) {}
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value();

  static Value NewArray(size_t length) { return Value(std::make_shared<Array>(length)); }
  static Value NewObject() { return Value(std::make_shared<Object>()); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return kind() == Kind::kNull; }

  // The alternative of type T, or null.
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }
  Array* array() const {
    auto* a = std::get_if<std::shared_ptr<Array>>(&v_);
    return a ? a->get() : nullptr;
  }
  Object* object() const {
    auto* o = std::get_if<std::shared_ptr<Object>>(&v_);
    return o ? o->get() : nullptr;
  }

  // The kind's name in type errors: "invalid", "bool", "string", "float64",
  // "int64", "uint64", "slice" or "map".
  std::string_view KindName() const;

 private:
  // True when this value holds the last reference to an array or object.
  bool OwnsLastContainer() const;
  // Moves the arrays and objects held in this value's container into `out`.
  void MoveNestedInto(std::vector<Value>& out);

  std::variant<std::monostate, bool, NumberText, double, int64_t, uint64_t, std::string, base::Bytes,
               std::shared_ptr<Array>, std::shared_ptr<Object>>
      v_;
};

}  // namespace jsonw
