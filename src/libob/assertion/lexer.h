// Tokens of assertion expressions: "||" or "," (OR), "&&" or "+" (AND),
// parentheses, and atoms (runs of anything else but blanks, "&" and "|").
#pragma once

#include <string>
#include <string_view>

namespace libob {

struct Token {
  enum Kind : int { NONE = 0, OR = 1, AND = 2, LPAREN = 3, RPAREN = 4, URL = 5, EOF_ = 6, ERROR = 7 };

  Kind Typ = NONE;
  // Empty for EOF_ and ERROR.
  std::string value;

  bool Eq(const Token& other) const { return Typ == other.Typ && value == other.value; }
};

class Lexer {
 public:
  // Leading spaces, tabs and newlines are dropped at once.
  explicit Lexer(std::string_view text);

  // The next token. Stray text before a token (a single "&" or "|") is
  // skipped; a rest that holds no token gives ERROR, and EOF_ after it.
  Token Get();
  // The next Get returns the last token again.
  void Putback() { putback_ = true; }
  // Every later Get returns EOF_.
  void Drain();

 private:
  void StripBlanks();

  std::string buffer_;
  size_t pos_ = 0;
  Token last_;
  bool putback_ = false;
};

inline Lexer NewLexer(std::string_view text) { return Lexer(text); }

}  // namespace libob
