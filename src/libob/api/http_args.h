// The arguments of an API request, sent as a query string or a form.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace libob {

using HTTPValue = std::variant<std::string, int64_t, bool>;

inline HTTPValue S(std::string text) { return HTTPValue(std::move(text)); }
inline HTTPValue I(int64_t n) { return HTTPValue(n); }
inline HTTPValue B(bool b) { return HTTPValue(b); }

// The value's text: the text itself, decimal digits, "1" or "0".
std::string String(const HTTPValue& v);

// Raw query or form values: each name with its texts, in order.
using URLValues = std::map<std::string, std::vector<std::string>>;

// The form encoding: names sorted, a name with several texts once per text,
// pairs joined by "&", each part escaped as QueryEscape does.
std::string EncodeValues(const URLValues& values);

class HTTPArgs {
 public:
  HTTPArgs() = default;
  HTTPArgs(std::initializer_list<std::pair<const std::string, HTTPValue>> args) : args_(args) {}

  void Add(std::string key, HTTPValue v) { args_[std::move(key)] = std::move(v); }
  bool IsEmpty() const { return args_.empty(); }
  const std::map<std::string, HTTPValue>& values() const { return args_; }
  // Each name with the one text of its value.
  URLValues ToValues() const;

  // "k1=v1&k2=v2" with the keys sorted; everything but letters, digits and
  // "-_.~" percent-escaped, blanks as "+".
  std::string EncodeToString() const;

 private:
  std::map<std::string, HTTPValue> args_;
};

// Escapes text for a query string as EncodeToString does.
std::string QueryEscape(std::string_view s);

}  // namespace libob
