/*
 * A recursive-descent reader that builds a Value tree in one pass over the input. The methods
 * share a single cursor, at_: ParseValue picks a method from the byte under it, and each method
 * moves it past what it has read. On a syntax error the cursor stays on the offending byte,
 * because Unexpected builds its message from that position alone. Objects and arrays recurse
 * through ParseValue, with a depth count that bounds the stack.
 */
#include "base/format.h"
#include "base/utf8.h"
#include "jsonw/codec.h"
#include "jsonw/numbers.h"

namespace jsonw {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class Parser {
 public:
  Parser(std::string_view in, Numbers numbers) : in_(in), numbers_(numbers) {}

  // Stops right after the first value, so "{} x" yields an empty object and the x is never looked
  // at.
  base::Result<Value> Run() {
    SkipSpace();
    Value v;
    if (base::Error err = ParseValue(v, 0)) return err;
    return v;
  }

 private:
  // Callers must not have moved past the bad byte, since it is read from at_; the offset counts
  // bytes from 0.
  base::Error Unexpected() const {
    if (at_ >= in_.size()) return base::NewError("json: unexpected end of input");
    return base::Errorf("json: invalid character %q at offset %d", in_.substr(at_, 1), at_);
  }

  void SkipSpace() {
    while (at_ < in_.size() && IsSpace(in_[at_])) ++at_;
  }

  // A mismatch leaves the cursor where it was, which lets callers try another character or report
  // this one.
  bool Consume(char c) {
    if (at_ < in_.size() && in_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // Expects white space to be skipped already. `depth` is the number of containers around this
  // value, 0 at the top.
  base::Error ParseValue(Value& out, int depth) {
    if (at_ >= in_.size()) return Unexpected();
    switch (in_[at_]) {
      case '{': return ParseObject(out, depth + 1);
      case '[': return ParseArray(out, depth + 1);
      case '"': {
        std::string s;
        TARN_RETURN_IF_ERROR(ParseString(s));
        out = Value(std::move(s));
        return {};
      }
      case 't': return Literal("true", Value(true), out);
      case 'f': return Literal("false", Value(false), out);
      case 'n': return Literal("null", Value(), out);
      // Bytes that cannot start any value land here too and are refused by ParseNumber; that is
      // how the "]" in "[1,]" becomes an error.
      default: return ParseNumber(out);
    }
  }

  // "trux" fails at offset 3, the first byte that differs, and `out` is then left unchanged.
  base::Error Literal(std::string_view word, Value v, Value& out) {
    for (char c : word) {
      if (!Consume(c)) return Unexpected();
    }
    out = std::move(v);
    return {};
  }

  base::Error ParseObject(Value& out, int depth) {
    // The outermost container has depth 1, so exactly kMaxDepth nested levels are accepted and the
    // next one is refused before anything of it is read.
    if (depth > kMaxDepth) return base::NewError("json: nesting too deep");
    ++at_;
    auto object = std::make_shared<Object>();
    SkipSpace();
    if (!Consume('}')) {
      for (;;) {
        SkipSpace();
        // This also rejects a trailing comma: in {"a":1,} the byte after the comma is a brace, not
        // a quote.
        if (at_ >= in_.size() || in_[at_] != '"') return Unexpected();
        std::string key;
        TARN_RETURN_IF_ERROR(ParseString(key));
        SkipSpace();
        if (!Consume(':')) return Unexpected();
        SkipSpace();
        // A repeated key overwrites the earlier member, so {"a":1,"a":2} holds only 2.
        Value member;
        TARN_RETURN_IF_ERROR(ParseValue(member, depth));
        (*object)[std::move(key)] = std::move(member);
        SkipSpace();
        if (Consume('}')) break;
        if (!Consume(',')) return Unexpected();
      }
    }
    out = Value(std::move(object));
    return {};
  }

  base::Error ParseArray(Value& out, int depth) {
    if (depth > kMaxDepth) return base::NewError("json: nesting too deep");
    ++at_;
    auto array = std::make_shared<Array>();
    SkipSpace();
    if (!Consume(']')) {
      for (;;) {
        SkipSpace();
        Value element;
        TARN_RETURN_IF_ERROR(ParseValue(element, depth));
        array->push_back(std::move(element));
        SkipSpace();
        if (Consume(']')) break;
        if (!Consume(',')) return Unexpected();
      }
    }
    out = Value(std::move(array));
    return {};
  }

  // Four hex digits at at_, or -1.
  // On failure at_ is left at the offending byte (or the end).
  int32_t Hex4() {
    // For "00e9" v goes 0, 0, 14, 233. Four digits reach at most 0xFFFF, so no valid result can be
    // mistaken for -1.
    int32_t v = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
      if (at_ >= in_.size()) return -1;
      char c = in_[at_];
      int d = IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  base::Error ParseEscape(std::string& out) {
    if (at_ >= in_.size()) return Unexpected();
    // The escape letter is consumed up front; the default case steps back so that the error names
    // that letter.
    char c = in_[at_++];
    switch (c) {
      case '"': out += '"'; return {};
      case '\\': out += '\\'; return {};
      case '/': out += '/'; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'u': break;
      default: --at_; return Unexpected();
    }
    int32_t r = Hex4();
    if (r < 0) return Unexpected();
    if (r >= 0xD800 && r < 0xDC00) {
      // A high surrogate pairs with a following low one; alone it is invalid.
      size_t save = at_;
      if (Consume('\\') && Consume('u')) {
        int32_t low = Hex4();
        if (low >= 0xDC00 && low < 0xE000) {
          base::AppendRune(out, 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00));
          return {};
        }
      }
      at_ = save;
      r = 0xFFFD;
    } else if (r >= 0xDC00 && r < 0xE000) {
      r = 0xFFFD;
    }
    base::AppendRune(out, static_cast<uint32_t>(r));
    return {};
  }

  base::Error ParseString(std::string& out) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ >= in_.size()) return Unexpected();
      // Unsigned, because where char is signed the bytes from 0x80 up would be negative and pass
      // for control characters below.
      unsigned char c = static_cast<unsigned char>(in_[at_]);
      if (c == '"') {
        ++at_;
        return {};
      }
      if (c == '\\') {
        ++at_;
        TARN_RETURN_IF_ERROR(ParseEscape(out));
      } else if (c < 0x20) {
        return Unexpected();
      } else if (c < 0x80) {
        out += static_cast<char>(c);
        ++at_;
      } else if (size_t n; base::DecodeRune(in_.substr(at_), &n) >= 0) {
        out.append(in_.substr(at_, n));
        at_ += n;
      } else {
        // Only one byte is replaced before decoding resumes, so valid text after a bad byte is
        // kept.
        base::AppendRune(out, 0xFFFD);
        ++at_;
      }
    }
  }

  void Digits() {
    while (at_ < in_.size() && IsDigit(in_[at_])) ++at_;
  }

  base::Error ParseNumber(Value& out) {
    const size_t start = at_;
    Consume('-');
    // A leading zero stands alone. In "[01]" the number ends after the 0, and the array then fails
    // on the 1.
    if (Consume('0')) {
    } else if (at_ < in_.size() && IsDigit(in_[at_])) {
      Digits();
    } else {
      return Unexpected();
    }
    if (Consume('.')) {
      if (at_ >= in_.size() || !IsDigit(in_[at_])) return Unexpected();
      Digits();
    }
    if (Consume('e') || Consume('E')) {
      if (!Consume('+')) Consume('-');
      if (at_ >= in_.size() || !IsDigit(in_[at_])) return Unexpected();
      Digits();
    }
    std::string_view text = in_.substr(start, at_ - start);
    // Text numbers skip the range check, so 1e999 is accepted in this mode and fails only when
    // read as a double.
    if (numbers_ == Numbers::kAsText) {
      out = Value(NumberText{std::string(text)});
      return {};
    }
    base::Result<double> d = ParseFloat(text);
    // The checks above have settled the syntax, so range is the one reason left for ParseFloat to
    // fail.
    if (!d.ok()) return base::Errorf("json: number %s out of range", NumberExcerpt(text, false));
    out = Value(*d);
    return {};
  }

  // A view, not a copy: the input must outlive the parser, while the strings put into values are
  // copies.
  std::string_view in_;
  Numbers numbers_;
  size_t at_ = 0;
};

}  // namespace

base::Result<Value> Parse(std::string_view input, Numbers numbers) { return Parser(input, numbers).Run(); }

}  // namespace jsonw
