// CSS selectors over parsed HTML: types, "*", ids, classes, attributes,
// the four combinators, lists, :first-child, :last-child, :nth-child and
// :not of simple selectors. Selectors come from outside programs, so their
// length and number of steps are bounded and the document is walked without
// recursion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "libob/http/html.h"

namespace pvl {

class CSSSelector {
 public:
  static base::Result<CSSSelector> Parse(std::string_view text);
  bool Matches(const libob::HTMLDocument& doc, int node) const;

  struct Simple {
    enum class Kind { kType, kId, kClass, kAttr, kFirstChild, kLastChild, kNthChild };
    Kind kind = Kind::kType;
    bool negated = false;
    std::string name;   // tag, id, class or attribute name
    char op = 0;        // attribute: 0 (present), '=', '~', '^', '$', '*', '|'
    std::string value;  // attribute value
    int64_t a = 0, b = 0;  // nth-child: a*n + b
  };
  struct Compound {
    char combinator = 0;  // to the compound on its left: ' ', '>', '+', '~'
    std::vector<Simple> simples;
  };
  using Complex = std::vector<Compound>;

 private:
  bool MatchesComplex(const libob::HTMLDocument& doc, const Complex& c, int node) const;
  std::vector<Complex> list_;
};

inline constexpr size_t kMaxSelectorLength = 1024;
inline constexpr size_t kMaxCompounds = 8;

}  // namespace pvl
