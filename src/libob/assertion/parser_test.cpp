/*
 * Checks the lexer and parser through printed forms: token lists become strings of kind numbers
 * and values, and expressions are compared by String() or by their error message. A fake context
 * supplies the social services, so the atoms need no real one. Later tests look at node shapes,
 * error types, the depth limit and the choice of the best component for identifying a user.
 */
#include "libob/assertion/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libob/assertion/atoms.h"
#include "libob/assertion/testing/fake_assertion_context.h"
#include "libob/errors/identify_errors.h"

namespace libob {
namespace {

// Collects tokens up to and including EOF_. An ERROR token does not end the loop, so the tables
// below can show what follows it.
std::vector<Token> Lex(std::string_view text) {
  Lexer lexer(text);
  std::vector<Token> tokens;
  for (;;) {
    tokens.push_back(lexer.Get());
    if (tokens.back().Typ == Token::EOF_) return tokens;
  }
}

// Prints each token as its kind number and quoted value, so "a" gives "5'a' 6'' ".
std::string Show(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) out += std::to_string(t.Typ) + "'" + t.value + "' ";
  return out;
}

// The odd cases pin down edges: a carriage return is not a blank and stays in the atom, and in
// "a&&&b" the first two characters form the operator while the third is skipped as stray.
TEST(LexerTest, Tokens) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "6'' "},
      {" \t\n", "6'' "},
      {"a", "5'a' 6'' "},
      {"a||b", "5'a' 1'||' 5'b' 6'' "},
      {"a,b", "5'a' 1',' 5'b' 6'' "},
      {"a&&b", "5'a' 2'&&' 5'b' 6'' "},
      {"a + b", "5'a' 2'+' 5'b' 6'' "},
      {"(a)", "3'(' 5'a' 4')' 6'' "},
      {"a|b", "5'a' 5'b' 6'' "},
      {"a&b", "5'a' 5'b' 6'' "},
      {"a&&&b", "5'a' 2'&&' 5'b' 6'' "},
      {"|", "7'' 6'' "},
      {"a &", "5'a' 7'' 6'' "},
      {"a\r", "5'a\r' 6'' "},
      {" a \t&&\n b ", "5'a' 2'&&' 5'b' 6'' "},
      {"a@x:y/z", "5'a@x:y/z' 6'' "},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(Lex(c.in)), c.want) << c.in;
}

TEST(LexerTest, PutbackAndEq) {
  Lexer lexer("a b");
  Token a = lexer.Get();
  lexer.Putback();
  EXPECT_TRUE(lexer.Get().Eq(a));
  // This Get moves on to "b", which shows that one Putback repeats the token only once.
  EXPECT_FALSE(lexer.Get().Eq(a));
  EXPECT_TRUE((Token{Token::URL, "x"}).Eq(Token{Token::URL, "x"}));
  EXPECT_FALSE((Token{Token::URL, "x"}).Eq(Token{Token::AND, "x"}));
}

// The printed form of an expression as the full grammar (OR allowed) parses it.
std::string ParseFull(std::string_view text) {
  testing::FakeAssertionContext ctx;
  Parser p(NewLexer(text), false);
  AssertionExpressionPtr e = p.Parse(&ctx);
  // The error is tested first because the expression may be null or partial beside it.
  if (p.err()) return "error: " + p.err().Message();
  return e->String();
}

// Printing normalises: "||" comes out as ",", and parentheses appear only where an OR sits under
// an AND, so "((a1))" prints as "a1".
TEST(ParserTest, FullGrammar) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a1,b1,c1", "a1,b1,c1"},
      {"a1+b1+c1", "a1+b1+c1"},
      {"a1,b1+c1", "a1,b1+c1"},
      {"(a1,b1)+c1", "(a1,b1)+c1"},
      {"a1+(b1||c1)", "a1+(b1,c1)"},
      {"((a1))", "a1"},
      {"Alice@Twitter || bob", "alice@twitter,bob"},
      {"a1,", "error: Unexpected EOF"},
      {"(a1,b1", "error: Unbalanced parentheses"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFull(c.in), c.want) << c.in;
}

TEST(ParserTest, Shapes) {
  testing::FakeAssertionContext ctx;
  Parser p(NewLexer("a1,b1+c1"), false);
  auto e = p.Parse(&ctx);
  ASSERT_FALSE(p.err());
  // AND binds tighter, so the top node is the OR, with a1 on the left and the AND of b1 and c1 on
  // the right.
  auto* top = dynamic_cast<const AssertionOr*>(e.get());
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->terms().size(), 2u);
  EXPECT_NE(dynamic_cast<const AssertionOxbeam*>(top->terms()[0].get()), nullptr);
  auto* right = dynamic_cast<const AssertionAnd*>(top->terms()[1].get());
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(right->Len(), 2u);
  EXPECT_TRUE(e->HasOr());
  EXPECT_FALSE(e->NeedsParens());
  EXPECT_TRUE(right->HasFactor({"oxbeam", "c1"}));
  EXPECT_FALSE(right->HasFactor({"oxbeam", "d1"}));

  Parser q(NewLexer("(a1,b1)+c1"), false);
  auto and_or = q.Parse(&ctx);
  EXPECT_TRUE(and_or->HasOr());
  EXPECT_TRUE(and_or->NeedsParens());
}

// The expected message is the last one recorded. "#x+#y" therefore names #y, and in "a1+) b1" the
// unexpected ")" gives way to the junk error for b1. "a1|b1" loses its stray "|" in the lexer,
// leaving two atoms with no operator between them. "uid:bad)" reaches the junk check only because
// its atom came back non-null.
TEST(ParserTest, AndOnly) {
  testing::FakeAssertionContext ctx;
  struct Case {
    std::string in, want;
  } cases[] = {
      {"alice+bob@twitter", "alice+bob@twitter"},
      {" a1 \t&&\n b1 ", "a1+b1"},
      {"(a1+b1)", "a1+b1"},
      {"alice,bob", "error: Unexpected 'OR' operator"},
      {"alice||bob", "error: Unexpected 'OR' operator"},
      {"", "error: Unexpected EOF"},
      {" \n\t", "error: Unexpected EOF"},
      {"a1+", "error: Unexpected EOF"},
      {"(a1", "error: Unbalanced parentheses"},
      {"a1)", "error: Found junk at end of input: )"},
      {"()", "error: Illegal parenthetical expression"},
      {"a1|b1", "error: Found junk at end of input: b1"},
      {"|", "error: Unexpected token: "},
      {"+a1", "error: Unexpected token: +"},
      {"a1+)", "error: Unexpected token: )"},
      {"a1+) b1", "error: Found junk at end of input: b1"},
      {"#x+#y", "error: Invalid key-value identity: #y"},
      {"uid:bad)", "error: Found junk at end of input: )"},
      {"web:+a1", "error: Bad assertion, no value given (key=web)"},
  };
  for (const Case& c : cases) {
    auto e = AssertionParseAndOnly(&ctx, c.in);
    std::string got = e.ok() ? (*e)->String() : "error: " + e.error().Message();
    EXPECT_EQ(got, c.want) << c.in;
  }
}

TEST(ParserTest, OwnFailuresAreAssertionParseErrors) {
  testing::FakeAssertionContext ctx;
  EXPECT_TRUE(base::isType<AssertionParseError>(AssertionParseAndOnly(&ctx, "a1,b1").error()));
  // The split of an atom into key and value makes this error with base::Errorf, so it is of
  // another type than the parser's own.
  EXPECT_FALSE(base::isType<AssertionParseError>(AssertionParseAndOnly(&ctx, "#x").error()));
}

// Both forms of recursion must hit the limit: parentheses go through ParseExpr, a chain through
// ParseTerm. The passing chain has 201 atoms and needs 202 levels, one for ParseExpr and one for
// each atom's ParseTerm, well under 500.
TEST(ParserTest, DeepNestingFails) {
  testing::FakeAssertionContext ctx;
  std::string parens = std::string(100000, '(') + "a1" + std::string(100000, ')');
  EXPECT_EQ(AssertionParseAndOnly(&ctx, parens).error().Message(), "Assertion expression nested too deeply");
  std::string chain = "a1";
  for (int i = 0; i < 20000; ++i) chain += "+a1";
  EXPECT_EQ(AssertionParseAndOnly(&ctx, chain).error().Message(), "Assertion expression nested too deeply");
  std::string fine = "a1";
  for (int i = 0; i < 200; ++i) fine += "+a1";
  EXPECT_TRUE(AssertionParseAndOnly(&ctx, fine).ok());
}

class BestComponentTest : public ::testing::Test {
 protected:
  std::string Best(std::string_view text) {
    Parser p(NewLexer(text), false);
    auto e = p.Parse(&ctx_);
    // EXPECT is used because an ASSERT cannot return from a function that yields a string.
    EXPECT_FALSE(p.err()) << text << ": " << p.err().Message();
    AssertionURLPtr best = FindBestIdentifyComponentURL(*e);
    return best ? best->String() : "none";
  }
  testing::FakeAssertionContext ctx_;
};

// The cases fix both the ranking and the ties. A uid or tid beats a plain name, a name beats a
// fingerprint, and a team or fingerprint beats what stands beside it here. Between two names or
// two teams the later wins, as in "alice+carol"; between a uid and a tid, or two fingerprints, the
// earlier does.
TEST_F(BestComponentTest, Ranks) {
  const std::string uid = "0123456789abcdef0123456789abcd00";
  const std::string tid = "0123456789abcdef0123456789abcd24";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"bob@twitter+pgp:abcd+carol", "carol"},
      {"bob@twitter+bob@hackernews", "bob@twitter"},
      {"web:a.com", "a.com@web"},
      {"alice+carol", "carol"},
      {"team:xx+team:yy", "yy@team"},
      {"pgp:abcd+pgp:ef01+bob@twitter", "abcd@pgp"},
      {"alice+uid:" + uid + "+tid:" + tid, uid + "@uid"},
      {"tid:" + tid + "+uid:" + uid, tid + "@tid"},
      {"team:xx+pgp:abcd", "xx@team"},
      {"dns:a.com+https:b.com", "a.com@dns"},
  };
  for (const Case& c : cases) EXPECT_EQ(Best(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace libob
