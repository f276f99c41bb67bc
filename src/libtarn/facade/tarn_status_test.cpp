/*
 * Checks the text ToJSON gives for one status that is changed in place through three stages: a
 * failing service, a disk cache, then a journal server. Each stage starts from what the last one
 * left, so the clears between them matter. Short results are compared whole, which also fixes the
 * key order; the long disk cache result is searched for fragments.
 */
#include "libtarn/facade/tarn_status.h"

#include <gtest/gtest.h>

namespace libtarn {
namespace {

TEST(TARNStatusTest, JSONKeys) {
  TARNStatus s;
  s.CurrentUser = "alice";
  s.IsConnected = true;
  // The quotes in the message show that error texts are escaped.
  s.FailingServices["md"] = base::NewError("down \"hard\"");
  EXPECT_EQ(ToJSON(s),
            R"({"CurrentUser":"alice","FailingServices":{"md":"down \"hard\""},"IsConnected":true,)"
            R"("LimitBytes":-1,"UsageBytes":-1})")
      << "no disk cache status when empty";

  // Without failures the key stays, with an empty object.
  s.FailingServices.clear();
  s.DiskCacheStatus["SyncCache"].NumBlocks = 3;
  const std::string json = ToJSON(s);
  EXPECT_NE(json.find(R"("FailingServices":{})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("DiskCacheStatus":{"SyncCache":{"BlockBytes":0,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("NumBlocks":3)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("Hits":{"Count":0,"Minutes1":0,)"), std::string::npos) << json;
  EXPECT_EQ(json.find("JournalServer"), std::string::npos) << "no journal, no key";

  // Must be empty again, or the whole-text comparison below would meet a DiskCacheStatus key.
  s.DiskCacheStatus.clear();
  s.JournalServer = JournalServerStatus{};
  s.JournalServer->RootDir = "/j/v1";
  s.JournalServer->UnflushedBytes = 7;
  EXPECT_EQ(ToJSON(s),
            R"({"CurrentUser":"alice","FailingServices":{},"IsConnected":true,"JournalServer":{)"
            R"("CurrentUID":"","CurrentVerifyingKey":"","DiskLimiterStatus":null,"EnableAuto":false,)"
            R"("EnableAutoSetByUser":false,"JournalCount":0,"KeptAside":null,"RootDir":"/j/v1","StoredBytes":0,)"
            R"("StoredFiles":0,)"
            R"("UnflushedBytes":7,"UnflushedPaths":null,"Version":1},"LimitBytes":-1,"UsageBytes":-1})");
  s.JournalServer->UnflushedPaths = {"/tarn/private/alice/a"};
  EXPECT_NE(ToJSON(s).find(R"("UnflushedPaths":["/tarn/private/alice/a"])"), std::string::npos);
  // The two byte counts differ, 5 and 3, so swapping them would show.
  s.JournalServer->KeptAside = {{"/j/v1/x", "it was written for other servers", 5, 3}};
  EXPECT_NE(ToJSON(s).find(R"("KeptAside":[{"Dir":"/j/v1/x","Reason":"it was written for other servers",)"
                           R"("StoredBytes":5,"UnflushedBytes":3}])"),
            std::string::npos)
      << ToJSON(s);
}

}  // namespace
}  // namespace libtarn
