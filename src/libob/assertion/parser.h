// The recursive-descent parser of assertion expressions. AND binds tighter
// than OR; both group to the right, each node with two children.
#pragma once

#include <string_view>

#include "base/error.h"
#include "libob/assertion/expression.h"
#include "libob/assertion/lexer.h"

namespace libob {

class Parser {
 public:
  // Deeper nesting (parentheses or chained operators) fails rather than
  // exhausting the stack.
  static constexpr int kMaxDepth = 500;

  Parser(Lexer lexer, bool and_only) : lexer_(std::move(lexer)), andOnly_(and_only) {}

  // The expression; the last error recorded is in err(). An expression beside
  // an error may be partial and means nothing.
  AssertionExpressionPtr Parse(const AssertionContext* ctx);
  const base::Error& err() const { return err_; }

 private:
  AssertionExpressionPtr ParseExpr(const AssertionContext* ctx);
  AssertionExpressionPtr ParseTerm(const AssertionContext* ctx);
  AssertionExpressionPtr ParseFactor(const AssertionContext* ctx);
  // Each failure replaces the last, except that running too deep is final.
  void Record(base::Error err);
  bool Enter();

  Lexer lexer_;
  base::Error err_;
  bool andOnly_;
  int depth_ = 0;
  bool too_deep_ = false;
};

// The expression of `text` with any OR an error; atoms are parsed non-strict,
// so a bare name is a user of the system's own service. The expression means
// something only without an error.
base::Result<AssertionExpressionPtr> AssertionParseAndOnly(const AssertionContext* ctx, std::string_view text);

}  // namespace libob
