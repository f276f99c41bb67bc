/*
 * Checks the parser against a table of fixed texts and Unix times, then the formatter by reading
 * its output back. A table row either names the exact time expected or marks the text as one that
 * must be refused.
 */
#include "libob/http/date.h"

#include <gtest/gtest.h>

namespace libob {
namespace {

TEST(DateTest, ReadsRFC1123) {
  struct Case {
    const char* text;
    int64_t unix;  // -1: an error
  };
  // The EST row shows that no offset is applied: midnight of that day is 951782400, and 12:30:59
  // adds 45059 seconds, which gives 951827459.
  const Case cases[] = {
      {"Tue, 10 Nov 2009 23:00:00 GMT", 1257894000},
      {"Thu, 01 Jan 1970 00:00:00 UTC", 0},
      {"Tue, 29 Feb 2000 12:30:59 EST", 951827459},  // every abbreviation reads as UTC
      {"Mon, 29 Feb 2001 00:00:00 GMT", -1},         // no such day
      {"Mon, 31 Apr 2001 00:00:00 GMT", -1},
      {"Mon, 01 Jan 2001 24:00:00 GMT", -1},
      {"Mon, 01 Jan 2001 00:60:00 GMT", -1},
      {"Mon, 01 Jan 2001 00:00:60 GMT", -1},
      {"Mon, 1 Jan 2001 00:00:00 GMT", -1},
      {"Mon, 01 Jan 2001 00:00:00 +0000", -1},
      {"Mon, 01 Jan 2001 00:00:00 gmt", -1},
      {"Mon, 01 Jan 2001 00:00:00", -1},
      {"Xyz, 01 Jan 2001 00:00:00 GMT", -1},
      {"Mon, 01 Foo 2001 00:00:00 GMT", -1},
      {"Mon, 01 Jan 2001 00:00:00 GMTGMT", -1},
      {"2001-01-01T00:00:00Z", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<base::Time> t = ParseRFC1123(c.text);
    // A negative time stands for a refusal, so the table cannot hold a valid date before 1970.
    if (c.unix < 0) {
      EXPECT_FALSE(t.ok());
    } else {
      ASSERT_TRUE(t.ok()) << t.error().Message();
      EXPECT_EQ(t->Unix(), c.unix);
    }
  }
}

TEST(DateTest, WritesWhatItReads) {
  for (int64_t unix : {int64_t{0}, int64_t{951827459}, int64_t{1257894000}, int64_t{4102444799}}) {
    const std::string text = FormatRFC1123(base::Time::FromUnix(unix));
    SCOPED_TRACE(text);
    base::Result<base::Time> back = ParseRFC1123(text);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(back->Unix(), unix);
  }
  // A round trip alone would also pass if both functions shared a mistake, so one text is pinned
  // exactly.
  EXPECT_EQ(FormatRFC1123(base::Time::FromUnix(1257894000)), "Tue, 10 Nov 2009 23:00:00 GMT");
}

}  // namespace
}  // namespace libob
