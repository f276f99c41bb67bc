#include <gtest/gtest.h>

#include "protocol/oxbeam1/testing/sample.h"

namespace oxbeam1 {
namespace {

TEST(Union, DiscriminatorReportsAMissingCaseValue) {
  struct Case {
    SampleUnion u;
    SampleKind want;
    std::string error;
  };
  const Case cases[] = {
      {{.Kind__ = SampleKind::TEXT, .Text__ = "t"}, SampleKind::TEXT, ""},
      {{.Kind__ = SampleKind::TEXT}, SampleKind::NONE, "unexpected nil value for Text__"},
      {{.Kind__ = SampleKind::RECORD}, SampleKind::NONE, "unexpected nil value for Record__"},
      {{.Kind__ = SampleKind::RECORD, .Record__ = SampleInner{}}, SampleKind::RECORD, ""},
      {{.Kind__ = SampleKind::EMPTY}, SampleKind::EMPTY, ""},  // a case without a value
      {{.Kind__ = SampleKind::NONE}, SampleKind::NONE, ""},    // a value without a case
      {{.Kind__ = SampleKind{42}}, SampleKind{42}, ""},        // unknown values pass
  };
  for (const Case& c : cases) {
    auto kind = c.u.Kind();
    EXPECT_EQ(kind.error().Message(), c.error);
    EXPECT_EQ(*kind, c.want);
  }
}

TEST(Union, CaseAccessors) {
  SampleUnion text{.Kind__ = SampleKind::TEXT, .Text__ = "t"};
  EXPECT_EQ(text.Text(), "t");
  EXPECT_EQ(SampleUnion{.Kind__ = SampleKind::TEXT}.Text(), "");  // empty field: zero value
  SampleUnion record{.Kind__ = SampleKind::RECORD, .Record__ = SampleInner{.Note = "n"}};
  EXPECT_EQ(record.Record().Note, "n");
}

TEST(UnionDeathTest, WrongCaseStopsTheProgram) {
  SampleUnion text{.Kind__ = SampleKind::TEXT, .Text__ = "t"};
  EXPECT_DEATH(text.Record(), "wrong case accessed");
  EXPECT_DEATH(SampleUnion{}.Text(), "wrong case accessed");
}

}  // namespace
}  // namespace oxbeam1
