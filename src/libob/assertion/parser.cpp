/*
 * Parses by recursive descent: ParseExpr handles OR over ParseTerm, which handles AND over
 * ParseFactor, which reads an atom or re-enters ParseExpr for a parenthesis. Each operator is
 * found by reading one token ahead and putting it back when it belongs to a caller. Failures are
 * recorded, not thrown, and parsing may go on after one, so a non-null result does not mean
 * success.
 */
#include "libob/assertion/parser.h"

#include "libob/assertion/atoms.h"
#include "libob/errors/identify_errors.h"

namespace libob {
namespace {

// Counts one level of recursion for as long as it lives.
class DepthGuard {
 public:
  explicit DepthGuard(int* depth) : depth_(depth) { ++*depth_; }
  ~DepthGuard() { --*depth_; }

 private:
  int* depth_;
};

}  // namespace

void Parser::Record(base::Error err) {
  if (!too_deep_) err_ = std::move(err);
}

bool Parser::Enter() {
  // ParseExpr and ParseTerm each take a level, so a parenthesis costs two and a chained operator
  // one. 249 nested pairs use exactly 500 levels; the 250th fails.
  if (depth_ < kMaxDepth) return true;
  // Recorded before the flag is set, because Record ignores everything after it. Draining the
  // lexer then gives the unwinding callers EOF_ instead of the remaining text.
  Record(NewAssertionParseError("Assertion expression nested too deeply"));
  too_deep_ = true;
  lexer_.Drain();
  return false;
}

AssertionExpressionPtr Parser::ParseExpr(const AssertionContext* ctx) {
  if (!Enter()) return nullptr;
  DepthGuard guard(&depth_);
  AssertionExpressionPtr term = ParseTerm(ctx);
  Token next = lexer_.Get();
  if (next.Typ != Token::OR) {
    lexer_.Putback();
    return term;
  }
  // Inside parentheses this message is replaced: "(a1,b1)" ends as "Illegal parenthetical
  // expression", since ParseFactor sees the null and records its own error.
  if (andOnly_) {
    Record(NewAssertionParseError("Unexpected 'OR' operator"));
    return nullptr;
  }
  AssertionExpressionPtr rest = ParseExpr(ctx);
  return std::make_shared<AssertionOr>(std::vector<AssertionExpressionPtr>{term, rest});
}

AssertionExpressionPtr Parser::ParseTerm(const AssertionContext* ctx) {
  if (!Enter()) return nullptr;
  DepthGuard guard(&depth_);
  AssertionExpressionPtr factor = ParseFactor(ctx);
  Token next = lexer_.Get();
  if (next.Typ != Token::AND) {
    lexer_.Putback();
    return factor;
  }
  AssertionExpressionPtr rest = ParseTerm(ctx);
  // Either child may be null after a failure: "a1+)" builds a node of a1 and null, with the error
  // recorded beside it.
  return std::make_shared<AssertionAnd>(std::vector<AssertionExpressionPtr>{factor, rest});
}

AssertionExpressionPtr Parser::ParseFactor(const AssertionContext* ctx) {
  Token t = lexer_.Get();
  switch (t.Typ) {
    case Token::LPAREN: {
      AssertionExpressionPtr inner = ParseExpr(ctx);
      if (!inner) {
        Record(NewAssertionParseError("Illegal parenthetical expression"));
        return nullptr;
      }
      if (lexer_.Get().Typ != Token::RPAREN) {
        Record(NewAssertionParseError("Unbalanced parentheses"));
        return nullptr;
      }
      return inner;
    }
    case Token::URL: {
      // A partly checked atom stays the factor beside its error.
      base::Result<AssertionURLPtr> url = ParseAssertionURL(ctx, t.value, false);
      if (!url.ok()) Record(url.error());
      return url.has_value() ? *url : nullptr;
    }
    case Token::EOF_:
      Record(NewAssertionParseError("Unexpected EOF"));
      return nullptr;
    default:
      Record(NewAssertionParseError("Unexpected token: %s", t.value));
      return nullptr;
  }
}

AssertionExpressionPtr Parser::Parse(const AssertionContext* ctx) {
  AssertionExpressionPtr expr = ParseExpr(ctx);
  // Returning before the junk check keeps the earlier error, such as "Unexpected EOF" for empty
  // input.
  if (!expr) return nullptr;
  Token t = lexer_.Get();
  if (t.Typ != Token::EOF_) {
    Record(NewAssertionParseError("Found junk at end of input: %s", t.value));
    return nullptr;
  }
  return expr;
}

base::Result<AssertionExpressionPtr> AssertionParseAndOnly(const AssertionContext* ctx, std::string_view text) {
  Parser p(NewLexer(text), true);
  AssertionExpressionPtr expr = p.Parse(ctx);
  if (p.err()) return {expr, p.err()};
  return expr;
}

}  // namespace libob
