/*
 * Turns selector text into lists of compounds and tests single document nodes against them.
 * Parsing is one left-to-right pass with a cursor that the parser's methods share, and the first
 * failure ends it without a selector. Matching runs the other way: it puts the rightmost compound
 * on the given node, then moves to parents or earlier siblings as the combinators ask. Names are
 * compared byte for byte with the document's, so type and attribute names are lower-cased during
 * parsing, while ids, classes and values keep their case.
 */
#include "pvl/css.h"

#include <cctype>

#include "base/format.h"
#include "libob/util/text.h"

namespace pvl {
namespace {

using libob::HTMLDocument;
using libob::HTMLNode;
using Simple = CSSSelector::Simple;

// Bytes from 0x80 up count as name characters, so a UTF-8 name passes through whole without being
// decoded. The casts are needed because isalnum is undefined for a negative char.
bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Serves a single parse: the cursor only moves forward and is not reset. The text is held as a
// view, so it must outlive the parser.
class SelectorParser {
 public:
  explicit SelectorParser(std::string_view text) : s_(text) {}

  // "a, b" gives two entries. Empty text and a trailing comma, as in "a,", both fail, because each
  // round demands at least one compound.
  base::Error ParseList(std::vector<CSSSelector::Complex>& out) {
    while (true) {
      CSSSelector::Complex c;
      TARN_RETURN_IF_ERROR(ParseComplex(c));
      out.push_back(std::move(c));
      SkipSpace();
      if (AtEnd()) return {};
      // ParseComplex returns without error at a character it cannot use, such as the ')' in "a)";
      // it becomes an error here.
      if (s_[i_] != ',') return Fail("unexpected character");
      ++i_;
    }
  }

 private:
  bool AtEnd() const { return i_ >= s_.size(); }
  void SkipSpace() {
    while (!AtEnd() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  base::Error Fail(std::string_view what) const {
    return base::Errorf("invalid css selector %q: %s at %d", s_, what, i_);
  }

  std::string Name() {
    const size_t from = i_;
    while (!AtEnd() && IsNameChar(s_[i_])) ++i_;
    return std::string(s_.substr(from, i_ - from));
  }

  // Each combinator is stored on the compound to its right, so "a > b" becomes {0, a}, {'>', b}.
  // On success the list holds at least one compound, which MatchesComplex depends on.
  base::Error ParseComplex(CSSSelector::Complex& out) {
    SkipSpace();
    while (true) {
      CSSSelector::Compound c;
      if (!out.empty()) {
        // Comparing the cursor before and after the spaces tells "a b", a descendant step, from
        // two parts that merely touch. In "a > b" the space is passed first and the '>' then
        // replaces the ' '.
        const size_t before = i_;
        SkipSpace();
        c.combinator = ' ';
        if (!AtEnd() && (s_[i_] == '>' || s_[i_] == '+' || s_[i_] == '~')) {
          c.combinator = s_[i_++];
          SkipSpace();
        } else if (before == i_) {
          return {};
        }
        // Spaces before a comma or the end are no combinator, so "a , b" is valid, while "a > , b"
        // is refused.
        if (AtEnd() || s_[i_] == ',') {
          if (c.combinator != ' ') return Fail("missing selector after combinator");
          return {};
        }
      }
      TARN_RETURN_IF_ERROR(ParseCompound(c.simples, false));
      out.push_back(std::move(c));
      // Checked after the push: eight compounds pass and the ninth fails.
      if (out.size() > kMaxCompounds) return Fail("too many steps");
      if (AtEnd() || s_[i_] == ',') return {};
    }
  }

  // Inside :not() only one simple selector, and no nested :not.
  base::Error ParseCompound(std::vector<Simple>& out, bool inside_not) {
    // '*' adds no simple. A compound with an empty list then accepts any element in
    // MatchesCompound.
    if (!AtEnd() && s_[i_] == '*') {
      ++i_;
    } else if (!AtEnd() && IsNameChar(s_[i_])) {
      out.push_back(Simple{.kind = Simple::Kind::kType, .name = libob::ToLowerASCII(Name())});
    }
    while (!AtEnd()) {
      const char c = s_[i_];
      if (c == '#' || c == '.') {
        ++i_;
        std::string name = Name();
        if (name.empty()) return Fail("missing name");
        out.push_back(Simple{.kind = c == '#' ? Simple::Kind::kId : Simple::Kind::kClass, .name = std::move(name)});
      } else if (c == '[') {
        ++i_;
        TARN_RETURN_IF_ERROR(ParseAttr(out));
      } else if (c == ':') {
        ++i_;
        TARN_RETURN_IF_ERROR(ParsePseudo(out, inside_not));
      } else {
        break;
      }
      if (inside_not) break;
    }
    // Having collected nothing is valid only just after a '*'. The test for position 0 comes first
    // so that the byte before the text is not read.
    if (out.empty() && (i_ == 0 || s_[i_ - 1] != '*')) return Fail("missing selector");
    return {};
  }

  // Entered just past the '[' and left just past the ']'.
  base::Error ParseAttr(std::vector<Simple>& out) {
    SkipSpace();
    Simple a{.kind = Simple::Kind::kAttr, .name = libob::ToLowerASCII(Name())};
    if (a.name.empty()) return Fail("missing attribute name");
    SkipSpace();
    if (AtEnd()) return Fail("unclosed attribute");
    // "[href]" skips this block and keeps op at 0, which asks only that the attribute be present.
    if (s_[i_] != ']') {
      if (s_[i_] == '=') {
        a.op = '=';
        ++i_;
      } else if (std::string_view("~^$*|").find(s_[i_]) != std::string_view::npos && i_ + 1 < s_.size() &&
                 s_[i_ + 1] == '=') {
        a.op = s_[i_];
        i_ += 2;
      } else {
        return Fail("bad attribute operator");
      }
      SkipSpace();
      // A quoted value runs to the next quote of the same kind, with no escapes, so it may hold
      // ']' or ',' or be empty. An unquoted one is limited to name characters and cannot be empty.
      if (!AtEnd() && (s_[i_] == '"' || s_[i_] == '\'')) {
        const char quote = s_[i_++];
        const size_t end = s_.find(quote, i_);
        if (end == std::string_view::npos) return Fail("unclosed string");
        a.value = std::string(s_.substr(i_, end - i_));
        i_ = end + 1;
      } else {
        a.value = Name();
        if (a.value.empty()) return Fail("missing attribute value");
      }
      SkipSpace();
      if (AtEnd() || s_[i_] != ']') return Fail("unclosed attribute");
    }
    ++i_;
    out.push_back(std::move(a));
    return {};
  }

  // The two names without arguments return before the parenthesis is looked for; the others leave
  // the cursor past their ')'.
  base::Error ParsePseudo(std::vector<Simple>& out, bool inside_not) {
    const std::string name = libob::ToLowerASCII(Name());
    if (name == "first-child") {
      out.push_back(Simple{.kind = Simple::Kind::kFirstChild});
      return {};
    }
    if (name == "last-child") {
      out.push_back(Simple{.kind = Simple::Kind::kLastChild});
      return {};
    }
    if (AtEnd() || s_[i_] != '(') return Fail("unknown pseudo-class");
    ++i_;
    SkipSpace();
    if (name == "nth-child") {
      Simple n{.kind = Simple::Kind::kNthChild};
      TARN_RETURN_IF_ERROR(ParseNth(n));
      out.push_back(n);
    } else if (name == "not" && !inside_not) {
      std::vector<Simple> inner;
      TARN_RETURN_IF_ERROR(ParseCompound(inner, true));
      // '*' leaves no simple behind, so ":not(*)" ends here too.
      if (inner.empty()) return Fail("empty :not");
      // Negation is a flag on the simple, which spares the matcher a nested list: "a:not(.b)"
      // becomes type a and a negated class b in one compound.
      for (Simple& s : inner) {
        s.negated = true;
        out.push_back(std::move(s));
      }
    } else {
      return Fail("unknown pseudo-class");
    }
    SkipSpace();
    if (AtEnd() || s_[i_] != ')') return Fail("unclosed pseudo-class");
    ++i_;
    return {};
  }

  // an+b, odd, even, or a plain number; |a| and |b| stay small.
  base::Error ParseNth(Simple& n) {
    // Everything up to the ')' is taken, stripped of spaces and lower-cased, so " 2N + 1 " is read
    // as "2n+1". The ')' itself is left for ParsePseudo to check.
    const size_t from = i_;
    while (!AtEnd() && s_[i_] != ')') ++i_;
    std::string t;
    for (char c : s_.substr(from, i_ - from)) {
      if (!std::isspace(static_cast<unsigned char>(c))) t += static_cast<char>(std::tolower(c));
    }
    if (t == "odd") t = "2n+1";
    if (t == "even") t = "2n";
    // Accepts at most six characters including the sign, so the sums in MatchesOne stay far from
    // overflow. A lone sign is refused, and the output is written only on success.
    auto number = [&](std::string_view v, int64_t& out) {
      if (v.empty() || v.size() > 6) return false;
      size_t k = (v[0] == '+' || v[0] == '-') ? 1 : 0;
      if (k == v.size()) return false;
      int64_t x = 0;
      for (; k < v.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(v[k]))) return false;
        x = x * 10 + (v[k] - '0');
      }
      out = v[0] == '-' ? -x : x;
      return true;
    };
    const size_t npos = t.find('n');
    // Without an 'n', a stays 0 and b is the one place that matches.
    if (npos == std::string::npos) {
      if (!number(t, n.b)) return Fail("bad nth-child");
      return {};
    }
    // A missing factor means 1: "-n+3" gives a = -1 and b = 3, which matches places 1 to 3.
    std::string a = t.substr(0, npos);
    if (a.empty() || a == "+") a = "1";
    if (a == "-") a = "-1";
    if (!number(a, n.a)) return Fail("bad nth-child");
    const std::string b = t.substr(npos + 1);
    // The offset needs its sign, so "2n1" is refused; "2n" has no offset and leaves b at 0.
    if (!b.empty() && (!(b[0] == '+' || b[0] == '-') || !number(b, n.b))) return Fail("bad nth-child");
    return {};
  }

  std::string_view s_;
  size_t i_ = 0;
};

// Compares whole words between whitespace: "nav big" has "big" but not "bi". An empty word matches
// nothing, since j > i is required.
bool HasWord(std::string_view list, std::string_view word) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && std::isspace(static_cast<unsigned char>(list[i]))) ++i;
    size_t j = i;
    while (j < list.size() && !std::isspace(static_cast<unsigned char>(list[j]))) ++j;
    if (j > i && list.substr(i, j - i) == word) return true;
    i = j;
  }
  return false;
}

// Null means the attribute is absent, which callers must tell from an empty value. The pointer
// leads into the node, so it is good only while the document is unchanged.
const std::string* Attribute(const HTMLNode& n, std::string_view name) {
  for (const auto& [k, v] : n.attributes) {
    if (k == name) return &v;
  }
  return nullptr;
}

// The 1-based place among the parent's element children, and their count.
std::pair<int64_t, int64_t> ElementPosition(const HTMLDocument& doc, int node) {
  const HTMLNode& n = doc.node(node);
  // A node without a parent counts as an only child and so passes both :first-child and
  // :last-child.
  if (n.parent < 0) return {1, 1};
  int64_t place = 0, count = 0;
  for (int c : doc.node(n.parent).children) {
    // Children that are not elements take no place. The place would stay 0 for such a node, but
    // MatchesCompound turns those away before asking.
    if (doc.node(c).kind != HTMLNode::Kind::kElement) continue;
    ++count;
    if (c == node) place = count;
  }
  return {place, count};
}

// Ignores the negated flag; MatchesCompound applies it to the result.
bool MatchesOne(const HTMLDocument& doc, int node, const Simple& s) {
  const HTMLNode& n = doc.node(node);
  switch (s.kind) {
    case Simple::Kind::kType: return n.tag == s.name;
    case Simple::Kind::kId: {
      const std::string* id = Attribute(n, "id");
      return id != nullptr && *id == s.name;
    }
    case Simple::Kind::kClass: {
      const std::string* cls = Attribute(n, "class");
      return cls != nullptr && HasWord(*cls, s.name);
    }
    case Simple::Kind::kAttr: {
      const std::string* v = Attribute(n, s.name);
      if (v == nullptr) return false;
      switch (s.op) {
        case 0: return true;
        case '=': return *v == s.value;
        case '~': return HasWord(*v, s.value);
        // Every string begins with, ends with and contains the empty string, so an empty value is
        // made to match nothing for these three operators.
        case '^': return !s.value.empty() && v->starts_with(s.value);
        case '$': return !s.value.empty() && v->ends_with(s.value);
        case '*': return !s.value.empty() && v->find(s.value) != std::string::npos;
        // "en" matches "en" and "en-US" but not "english".
        case '|': return *v == s.value || v->starts_with(s.value + "-");
      }
      return false;
    }
    case Simple::Kind::kFirstChild: return ElementPosition(doc, node).first == 1;
    case Simple::Kind::kLastChild: {
      auto [place, count] = ElementPosition(doc, node);
      return place == count;
    }
    case Simple::Kind::kNthChild: {
      const int64_t place = ElementPosition(doc, node).first;
      // Handled apart because the remainder below would divide by zero.
      if (s.a == 0) return place == s.b;
      const int64_t diff = place - s.b;
      // The quotient is n and must not be negative. For 2n+1, place 5 gives 4 / 2 = 2 and matches,
      // while place 4 leaves remainder 1. For -n+3, place 4 gives 1 / -1 = -1 and is refused.
      return diff % s.a == 0 && diff / s.a >= 0;
    }
  }
  return false;
}

bool MatchesCompound(const HTMLDocument& doc, int node, const CSSSelector::Compound& c) {
  // MatchesComplex queues -1 when a parent or sibling is missing, so this test must come before
  // the node is fetched.
  if (node < 0 || doc.node(node).kind != HTMLNode::Kind::kElement) return false;
  for (const Simple& s : c.simples) {
    // A plain simple fails when its result is false, a negated one when it is true; in both cases
    // the result equals the flag.
    if (MatchesOne(doc, node, s) == s.negated) return false;
  }
  return true;
}

// Remembers the latest element seen until it reaches the node itself; -1 means no element stands
// before it.
int PreviousElement(const HTMLDocument& doc, int node) {
  const HTMLNode& n = doc.node(node);
  if (n.parent < 0) return -1;
  int prev = -1;
  for (int c : doc.node(n.parent).children) {
    if (c == node) return prev;
    if (doc.node(c).kind == HTMLNode::Kind::kElement) prev = c;
  }
  return -1;
}

}  // namespace

base::Result<CSSSelector> CSSSelector::Parse(std::string_view text) {
  if (text.size() > kMaxSelectorLength) return base::NewError("css selector too long");
  CSSSelector out;
  SelectorParser p(text);
  TARN_RETURN_IF_ERROR(p.ParseList(out.list_));
  return out;
}

bool CSSSelector::Matches(const HTMLDocument& doc, int node) const {
  for (const Complex& c : list_) {
    if (MatchesComplex(doc, c, node)) return true;
  }
  return false;
}

// Right to left, with an explicit stack of the choices still open at the
// descendant and sibling combinators; a step count bounds the search.
bool CSSSelector::MatchesComplex(const HTMLDocument& doc, const Complex& c, int node) const {
  struct Choice {
    size_t k;  // the compound to match next
    int node;
  };
  // The subtraction relies on the parser never storing an empty complex selector.
  std::vector<Choice> open{{c.size() - 1, node}};
  size_t steps = 0;
  // Running out of steps gives the same false as a real mismatch.
  while (!open.empty() && ++steps < 100000) {
    Choice at = open.back();
    open.pop_back();
    if (!MatchesCompound(doc, at.node, c[at.k])) continue;
    if (at.k == 0) return true;
    const char comb = c[at.k].combinator;
    if (comb == '>') {
      open.push_back({at.k - 1, doc.node(at.node).parent});
    } else if (comb == '+') {
      open.push_back({at.k - 1, PreviousElement(doc, at.node)});
    } else if (comb == ' ') {
      // All ancestors are kept, since the nearest match may lead nowhere: for "a > b c", the
      // closest b may lack an a as parent while a farther b has one.
      for (int p = doc.node(at.node).parent; p >= 0; p = doc.node(p).parent) open.push_back({at.k - 1, p});
    } else {
      for (int p = PreviousElement(doc, at.node); p >= 0; p = PreviousElement(doc, p)) open.push_back({at.k - 1, p});
    }
  }
  return false;
}

}  // namespace pvl
