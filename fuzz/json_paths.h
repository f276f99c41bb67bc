// The members of a parsed JSON document as the wrapper's paths ("a.0.b"), so
// that a target asks for what the document holds rather than for guesses.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "jsonw/value.h"

namespace fuzz {

struct JsonPath {
  std::string text;
  jsonw::Value node;
  // Every step can be spelled in a path: keys that are not empty, hold no
  // "." and do not start with a digit (which would read as an index).
  bool plain = true;
};

inline bool PlainKey(const std::string& key) {
  return !key.empty() && key.find('.') == std::string::npos && !(key[0] >= '0' && key[0] <= '9');
}

// At most `limit` members, depth first, below the root.
inline std::vector<JsonPath> JsonPaths(const jsonw::Value& root, size_t limit) {
  std::vector<JsonPath> out;
  std::vector<JsonPath> stack{{"", root, true}};
  while (!stack.empty() && out.size() < limit) {
    JsonPath at = std::move(stack.back());
    stack.pop_back();
    const std::string prefix = at.text.empty() ? "" : at.text + ".";
    if (const jsonw::Object* object = at.node.object()) {
      for (const auto& [key, value] : *object) stack.push_back({prefix + key, value, at.plain && PlainKey(key)});
    } else if (const jsonw::Array* array = at.node.array()) {
      for (size_t i = 0; i < array->size() && i < limit; ++i) {
        stack.push_back({prefix + std::to_string(i), (*array)[i], at.plain});
      }
    }
    if (!at.text.empty()) out.push_back(std::move(at));
  }
  return out;
}

// Paths that no document is built around: empty parts, leading dots, signs,
// indices past any array, and one longer than a path part could be.
inline const std::vector<std::string>& OddPaths() {
  static const auto* paths = new std::vector<std::string>{
      "", ".", "..", "a..b", ".a", "a.", "0", "-1", "a.-1", "a.0.b", "99999999999", "a.2147483647",
      std::string(300, 'k'),
  };
  return *paths;
}

}  // namespace fuzz
