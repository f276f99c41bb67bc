#include "libtarn/facade/tarn_status.h"

#include <gtest/gtest.h>

namespace libtarn {
namespace {

TEST(TARNStatusTest, JSONKeys) {
  TARNStatus s;
  s.CurrentUser = "alice";
  s.IsConnected = true;
  s.FailingServices["md"] = base::NewError("down \"hard\"");
  EXPECT_EQ(ToJSON(s),
            R"({"CurrentUser":"alice","FailingServices":{"md":"down \"hard\""},"IsConnected":true,)"
            R"("LimitBytes":-1,"UsageBytes":-1})")
      << "no disk cache status when empty";

  s.FailingServices.clear();
  s.DiskCacheStatus["SyncCache"].NumBlocks = 3;
  const std::string json = ToJSON(s);
  EXPECT_NE(json.find(R"("FailingServices":{})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("DiskCacheStatus":{"SyncCache":{"BlockBytes":0,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("NumBlocks":3)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("Hits":{"Count":0,"Minutes1":0,)"), std::string::npos) << json;
}

}  // namespace
}  // namespace libtarn
