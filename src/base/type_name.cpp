/*
 * Turns a compiler's type name into readable text, falling back to the raw name when demangling
 * fails.
 */
#include "base/type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace base {

std::string DemangledName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  std::string out = status == 0 && name ? name.get() : type.name();
  // Spell the standard texts as readers know them.
  static constexpr std::string_view kLong =
      "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >";
  for (size_t pos; (pos = out.find(kLong)) != std::string::npos;) out.replace(pos, kLong.size(), "std::string");
  // Keeps the five characters of "std::" and drops "__cxx11::". It runs second, because kLong
  // contains that prefix and would no longer match.
  for (size_t pos; (pos = out.find("std::__cxx11::")) != std::string::npos;) out.erase(pos + 5, 9);
  return out;
}

}  // namespace base
