/*
 * Cuts assertion text into tokens, one for each call of Get. pos_ rests on a non-blank character
 * or at the end between calls, so trailing blanks lead to EOF_ and not to an error.
 */
#include "libob/assertion/lexer.h"

namespace libob {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool IsAtomChar(char c) {
  switch (c) {
    case ' ': case '\n': case '\t': case '&': case '|': case '(': case ')': case ',': case '+':
      return false;
    default:
      return true;
  }
}

// The kind and length of the token other than "||" that begins at rest[i],
// or NONE.
Token::Kind TokenAt(std::string_view rest, size_t i, size_t* len) {
  *len = 1;
  switch (rest[i]) {
    case ',': return Token::OR;
    case '+': return Token::AND;
    case '(': return Token::LPAREN;
    case ')': return Token::RPAREN;
    case '&':
      // A single "&" is no token; only the pair means AND.
      if (rest.substr(i, 2) != "&&") return Token::NONE;
      *len = 2;
      return Token::AND;
    default:
      if (!IsAtomChar(rest[i])) return Token::NONE;
      while (i + *len < rest.size() && IsAtomChar(rest[i + *len])) ++*len;
      return Token::URL;
  }
}

}  // namespace

Lexer::Lexer(std::string_view text) : buffer_(text) { StripBlanks(); }

void Lexer::StripBlanks() {
  while (pos_ < buffer_.size() && IsBlank(buffer_[pos_])) ++pos_;
}

void Lexer::Drain() {
  pos_ = buffer_.size();
  putback_ = false;
}

Token Lexer::Get() {
  if (putback_) {
    putback_ = false;
    // Hands out the last token again without moving pos_.
    return last_;
  }
  std::string_view rest = std::string_view(buffer_).substr(pos_);
  Token t;
  if (rest.empty()) {
    // pos_ stays put, so further calls give EOF_ again.
    t.Typ = Token::EOF_;
    last_ = t;
    return t;
  }
  // Only "||" has to stand at the very front; the other tokens are searched for.
  size_t start = 0, len = 0;
  if (rest.substr(0, 2) == "||") {
    t.Typ = Token::OR, len = 2;
  } else {
    while (start < rest.size() && (t.Typ = TokenAt(rest, start, &len)) == Token::NONE) ++start;
  }
  if (t.Typ == Token::NONE) {
    // Nothing in the rest begins a token. Skipping all of it makes the next call return EOF_
    // rather than the same error.
    pos_ = buffer_.size();
    t.Typ = Token::ERROR;
    last_ = t;
    return t;
  }
  t.value = rest.substr(start, len);
  // start counts the characters skipped before the token, so both lengths are added.
  pos_ += start + len;
  StripBlanks();
  last_ = t;
  return t;
}

}  // namespace libob
