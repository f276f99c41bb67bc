/*
 * Pins down the message format, the field lookup and the conversion to a status, mostly through
 * empty texts and unsorted fields.
 */
#include "libob/rpc_exim/app_status_error.h"

#include <gtest/gtest.h>

namespace libob {
namespace {

TEST(AppStatusErrorTest, MessageNamesTheFieldsWithoutBlanks) {
  EXPECT_EQ(AppStatusError(7, "N", "desc", {}).Message(), "desc (error 7)");
  // The map sorts "b" and "a", and "a" is listed although its value is empty.
  EXPECT_EQ(AppStatusError(7, "N", "desc", {{"b", "2"}, {"a", ""}}).Message(),
            "desc (bad fields: a,b) (error 7)");
  // An empty description leaves the leading blank, and an empty name still gets its comma.
  EXPECT_EQ(AppStatusError(7, "N", "", {{"", "x"}, {"k", "y"}}).Message(),
            " (bad fields: ,k) (error 7)");
}

TEST(AppStatusErrorTest, IsBadFieldLooksAtNamesOnly) {
  const AppStatusError empty(7, "N", "d", {});
  EXPECT_FALSE(empty.IsBadField(""));
  EXPECT_FALSE(empty.IsBadField("a"));
  const AppStatusError err(7, "N", "d", {{"a", ""}});
  EXPECT_TRUE(err.IsBadField("a"));
  // Names are compared with case.
  EXPECT_FALSE(err.IsBadField("A"));
}

TEST(AppStatusErrorTest, StatusCarriesEverything) {
  EXPECT_EQ(AppStatusError(2614, "SC_TEAM_NOT_FOUND", "d", {}).ToStatus(),
            (oxbeam1::Status{.Code = 2614, .Name = "SC_TEAM_NOT_FOUND", .Desc = "d"}));
  EXPECT_EQ(AppStatusError(1, "N", "d", {{"b", "2"}, {"a", "1"}}).ToStatus().Fields,
            (base::List<oxbeam1::StringKVPair>{{"a", "1"}, {"b", "2"}}));
}

}  // namespace
}  // namespace libob
