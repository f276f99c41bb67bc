// Readable type names, for messages that name a value's type ("%T").
#pragma once

#include <string>
#include <string_view>
#include <typeinfo>

namespace base {

// The demangled name of a type, e.g. "oxbeam1::GetBlockArg".
std::string DemangledName(const std::type_info& type);

template <typename T>
concept HasOwnTypeName = requires { { T::kTypeName } -> std::convertible_to<std::string_view>; };

// The name a type goes by in messages: its own kTypeName when it declares one,
// otherwise its demangled C++ name. Computed once per type.
template <typename T>
const std::string& TypeName() {
  static const std::string* name = [] {
    if constexpr (HasOwnTypeName<T>) {
      return new std::string(T::kTypeName);
    } else {
      return new std::string(DemangledName(typeid(T)));
    }
  }();
  return *name;
}

}  // namespace base
