/*
 * Runs tables of URL texts through ParseURL and compares the fields, the host and port taken from
 * them, and the text written back. A second test lists texts that must be refused.
 */
#include "libob/http/url.h"

#include <gtest/gtest.h>

namespace libob {
namespace {

TEST(URLTest, SplitsAndWritesBack) {
  struct Case {
    std::string text, scheme, user, host, path, query, fragment, hostname, port;
  };
  // In "localhost:3000" the word before the colon is a valid scheme, so the number lands in the
  // path and the host stays empty. A host is found only after "//".
  const Case cases[] = {
      {"https://h:8443/a/b?x=1&y=%20#f", "https", "", "h:8443", "/a/b", "x=1&y=%20", "f", "h", "8443"},
      {"HTTP://u:p@Host.example", "http", "u:p", "Host.example", "", "", "", "Host.example", ""},
      {"http://[::1]:80/x", "http", "", "[::1]:80", "/x", "", "", "::1", "80"},
      {"localhost:3000", "localhost", "", "", "3000", "", "", "", ""},
      {"/relative?q", "", "", "", "/relative", "q", "", "", ""},
      {"mailto:a@b", "mailto", "", "", "a@b", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<URL> u = ParseURL(c.text);
    ASSERT_TRUE(u.ok()) << u.error().Message();
    EXPECT_EQ(u->Scheme, c.scheme);
    EXPECT_EQ(u->User, c.user);
    EXPECT_EQ(u->Host, c.host);
    EXPECT_EQ(u->Path, c.path);
    EXPECT_EQ(u->RawQuery, c.query);
    EXPECT_EQ(u->Fragment, c.fragment);
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->Port(), c.port);
  }
  EXPECT_EQ(ParseURL("https://u@h:1/p?q#f")->String(), "https://u@h:1/p?q#f");
  EXPECT_EQ(ParseURL("https://h")->String(), "https://h");
  // An empty authority before a path of "//" stays, or the path would turn
  // into a host when read again.
  for (const char* text : {"expamptps://////hh:844", "x:////a", "////a"}) {
    SCOPED_TRACE(text);
    base::Result<URL> u = ParseURL(text);
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u->Host, "");
    EXPECT_EQ(u->String(), text);
    EXPECT_EQ(ParseURL(u->String())->String(), u->String());
  }
}

TEST(URLTest, RefusesWhatNoURLHolds) {
  // "%4" stops one digit short, and ":nothing" has a colon with no scheme before it.
  for (const char* text : {"http://a b/", "http://h/\n", "http://h/%zz", "http://h/%4", ":nothing", "http://h/\x7f"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseURL(text).ok());
  }
}

}  // namespace
}  // namespace libob
