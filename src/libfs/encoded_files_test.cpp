// The generated files' exact bytes, from fixed records, against goldens
// written from the layout's rules.
#include "libfs/encoded_files.h"

#include <gtest/gtest.h>

#include "base/testing/background.h"
#include "jsonw/value.h"
#include "libtarn/facade/testing/fake_tarn_ops.h"
#include "libtarn/reporter/testing/fake_reporter.h"
#include "metricsutil/metrics.h"

namespace libfs {
namespace {

// The parsed ID makes this differ from a default folder branch, so the folder producers get past
// their check and ask the source.
const libtarn::FolderBranch kFolder{*tlf::ParseID("0123456789abcdef0123456789abcd16"), ""};
using base::testing::kCtx;

// The test framework builds a new fixture for each test, so records and failures set on the fake
// do not carry over to the next one.
class EncodedFilesTest : public ::testing::Test {
 protected:
  libtarn::testing::FakeTARNOps ops_;
};

TEST_F(EncodedFilesTest, FileSystemStatusKeepsKeyOrderAndLeavesOutEmptyCaches) {
  ops_.status.CurrentUser = "alice";
  ops_.status.IsConnected = true;
  ops_.status.UsageBytes = 10;
  ops_.status.LimitBytes = 100;
  // Given with mdserver first, but expected with bserver first, since the names are written in
  // sorted order. Each error shows as {}, so neither "down" nor "gone" appears in the file.
  ops_.status.FailingServices = {{"mdserver", base::NewError("down")}, {"bserver", base::NewError("gone")}};
  Content c = GetEncodedStatus(kCtx, ops_, nullptr);
  ASSERT_TRUE(c.err.ok());
  EXPECT_EQ(c.data,
            "{\n"
            "  \"CurrentUser\": \"alice\",\n"
            "  \"IsConnected\": true,\n"
            "  \"UsageBytes\": 10,\n"
            "  \"LimitBytes\": 100,\n"
            "  \"FailingServices\": {\n"
            "    \"bserver\": {},\n"
            "    \"mdserver\": {}\n"
            "  }\n"
            "}\n");
  // The status has no time of its own to show, so the zero time is passed through.
  EXPECT_EQ(c.mtime, base::Time());

  libtarn::DiskBlockCacheStatus cache;
  cache.NumBlocks = 3;
  // The values are the rates for 1, 5 and 15 minutes and then the count. The rate 0.5 keeps its
  // fraction, while the zero rates must come out as 0 and not 0.0.
  cache.Hits = {0.5, 0, 0, 7};
  // Back to a default record, whose usage and limit are -1 and not 0, as the expected text shows.
  ops_.status = {};
  ops_.status.DiskCacheStatus = {{"sync", cache}};
  c = GetEncodedStatus(kCtx, ops_, nullptr);
  ASSERT_TRUE(c.err.ok());
  // The text starts at the brace because the key is put in front of it later. Its indentation fits
  // only a meter inside a named cache: fields at 8 spaces, closing brace at 6.
  const std::string zeroMeter = "{\n        \"Minutes1\": 0,\n        \"Minutes5\": 0,\n        \"Minutes15\": 0,\n"
                                "        \"Count\": 0\n      }";
  std::string want =
      "{\n"
      "  \"CurrentUser\": \"\",\n"
      "  \"IsConnected\": false,\n"
      "  \"UsageBytes\": -1,\n"
      "  \"LimitBytes\": -1,\n"
      "  \"FailingServices\": {},\n"
      "  \"DiskCacheStatus\": {\n"
      "    \"sync\": {\n"
      "      \"IsStarting\": false,\n"
      "      \"NumBlocks\": 3,\n"
      "      \"BlockBytes\": 0,\n"
      "      \"CurrByteLimit\": 0,\n"
      "      \"Hits\": {\n        \"Minutes1\": 0.5,\n        \"Minutes5\": 0,\n        \"Minutes15\": 0,\n"
      "        \"Count\": 7\n      },\n";
  // SizeDeleted is kept out of this loop because the last member takes no comma. It is added below
  // together with the three braces that close the cache, the cache map and the whole status.
  for (const char* m : {"Misses", "Puts", "MetadataUpdates", "NumEvicted", "SizeEvicted", "NumDeleted"}) {
    want += std::string("      \"") + m + "\": " + zeroMeter + ",\n";
  }
  want += "      \"SizeDeleted\": " + zeroMeter + "\n    }\n  }\n}\n";
  EXPECT_EQ(c.data, want);
}

TEST_F(EncodedFilesTest, FileSystemStatusShowsTheJournalServerOnlyWhenThereIsOne) {
  ops_.status.CurrentUser = "alice";
  ops_.status.JournalServer = libtarn::JournalServerStatus{};
  // A reference into the fake's own record, so each later change to j is seen by the next status
  // call. Assigning a new status to the fake would put an end to that.
  libtarn::JournalServerStatus& j = *ops_.status.JournalServer;
  j.RootDir = "/j/v1";
  j.CurrentUID = "u1";
  j.JournalCount = 2;
  j.UnflushedBytes = 7;
  // The limiter's record is a jsonw value, which is encoded to text and parsed again on its way
  // into the file. One key is enough to show that it arrives as an object and not as null.
  j.DiskLimiterStatus =
      jsonw::Value(std::make_shared<jsonw::Object>(jsonw::Object{{"Type", jsonw::Value(std::string("backpressure"))}}));
  // The expected text is cut in two around UnflushedPaths, so that the null and the filled form
  // can be checked against the same surroundings.
  const std::string head =
      "{\n"
      "  \"CurrentUser\": \"alice\",\n"
      "  \"IsConnected\": false,\n"
      "  \"UsageBytes\": -1,\n"
      "  \"LimitBytes\": -1,\n"
      "  \"FailingServices\": {},\n"
      "  \"JournalServer\": {\n"
      "    \"RootDir\": \"/j/v1\",\n"
      "    \"Version\": 1,\n"
      "    \"CurrentUID\": \"u1\",\n"
      "    \"CurrentVerifyingKey\": \"\",\n"
      "    \"EnableAuto\": false,\n"
      "    \"EnableAutoSetByUser\": false,\n"
      "    \"JournalCount\": 2,\n"
      "    \"StoredBytes\": 0,\n"
      "    \"StoredFiles\": 0,\n"
      "    \"UnflushedBytes\": 7,\n";
  const std::string tail =
      "    \"DiskLimiterStatus\": {\n"
      "      \"Type\": \"backpressure\"\n"
      "    },\n"
      "    \"KeptAside\": null\n"
      "  }\n"
      "}\n";
  Content c = GetEncodedStatus(kCtx, ops_, nullptr);
  ASSERT_TRUE(c.err.ok()) << c.err.Message();
  EXPECT_EQ(c.data, head + "    \"UnflushedPaths\": null,\n" + tail) << "no paths until they are filled in";

  j.UnflushedPaths = {"/private/alice/a", "/private/alice/b"};
  c = GetEncodedStatus(kCtx, ops_, nullptr);
  ASSERT_TRUE(c.err.ok()) << c.err.Message();
  EXPECT_EQ(c.data, head +
                        "    \"UnflushedPaths\": [\n"
                        "      \"/private/alice/a\",\n"
                        "      \"/private/alice/b\"\n"
                        "    ],\n" +
                        tail);

  // The values fill Dir, Reason, StoredBytes and UnflushedBytes in that order. Only this part is
  // searched for, as the tail above has KeptAside as null and no longer fits.
  j.KeptAside = {{"/j/v1/x", "it was written for other servers", 5, 3}};
  c = GetEncodedStatus(kCtx, ops_, nullptr);
  ASSERT_TRUE(c.err.ok()) << c.err.Message();
  EXPECT_NE(c.data.find("    \"KeptAside\": [\n"
                        "      {\n"
                        "        \"Dir\": \"/j/v1/x\",\n"
                        "        \"Reason\": \"it was written for other servers\",\n"
                        "        \"StoredBytes\": 5,\n"
                        "        \"UnflushedBytes\": 3\n"
                        "      }\n"
                        "    ]\n"),
            std::string::npos)
      << c.data;
}

TEST_F(EncodedFilesTest, FailedStatusStillRendersAndIsReported) {
  libtarn::testing::FakeReporter reporter;
  // The record is set along with the failure, so the fake answers with both. The name must still
  // appear in the text although the call failed.
  ops_.status.CurrentUser = "alice";
  ops_.FailCall("Status", base::NewError("journal status failed"));
  Content c = GetEncodedStatus(kCtx, ops_, &reporter);
  ASSERT_TRUE(c.err.ok());
  EXPECT_NE(c.data.find("\"CurrentUser\": \"alice\""), std::string::npos);
  // Comparing the whole list shows that the failure was reported exactly once, with the text of
  // the status call's own error.
  EXPECT_EQ(reporter.calls.Calls(), (std::vector<std::string>{"ReportErr( private 0 journal status failed)"}));
  // The reporter is a local variable, so the shared pointer gets a deleter that does nothing; the
  // default one would delete an object that was never allocated with new. The function made here
  // is called at once, while the reporter still exists.
  Content errors = GetEncodedErrors(std::shared_ptr<libtarn::Reporter>(&reporter, [](auto*) {}))(kCtx);
  EXPECT_NE(errors.data.find("\"Error\": \"journal status failed\""), std::string::npos) << errors.data;
}

TEST_F(EncodedFilesTest, FolderStatusKeepsKeyOrderAndOmitsEmptyFields) {
  ops_.folderStatus.BranchID = "00000000000000000000000000000000";
  ops_.folderStatus.HeadWriter = "alice";
  ops_.folderStatus.Revision = 4;
  ops_.folderStatus.DirtyPaths = {"/private/alice/a"};
  Content c = GetEncodedFolderStatus(kCtx, ops_, kFolder);
  ASSERT_TRUE(c.err.ok()) << c.err.Message();
  EXPECT_EQ(c.data,
            "{\n"
            "  \"Staged\": false,\n"
            "  \"BranchID\": \"00000000000000000000000000000000\",\n"
            "  \"HeadWriter\": \"alice\",\n"
            "  \"DiskUsage\": 0,\n"
            "  \"RekeyPending\": false,\n"
            "  \"LatestKeyGeneration\": 0,\n"
            "  \"FolderID\": \"\",\n"
            "  \"Revision\": 4,\n"
            "  \"MDVersion\": 0,\n"
            "  \"DirtyPaths\": [\n"
            "    \"/private/alice/a\"\n"
            "  ],\n"
            "  \"Unmerged\": null,\n"
            "  \"Merged\": null\n"
            "}\n");
  // The expected text above has no PermanentErr at all, while the empty Unmerged and Merged show
  // as null. Once set, the field comes last, after Merged.
  ops_.folderStatus.PermanentErr = "broken";
  c = GetEncodedFolderStatus(kCtx, ops_, kFolder);
  EXPECT_NE(c.data.find("  \"Merged\": null,\n  \"PermanentErr\": \"broken\"\n}\n"), std::string::npos) << c.data;
}

TEST_F(EncodedFilesTest, Histories) {
  const oxbeam1::UID writer = oxbeam1::MakeTestUID(1);
  // The 500,000,000 nanoseconds are half a second, which the file shows as 20.5Z without trailing
  // zeros. The type is expected as the number 1, the value of FileModified.
  ops_.editHistory[writer] = {{"/private/alice/a", libtarn::TlfEditNotificationType::FileModified,
                               base::Time::FromUnix(1'700'000'000, 500'000'000), nullptr}};
  Content edits = GetEncodedTlfEditHistory(kCtx, ops_, kFolder);
  ASSERT_TRUE(edits.err.ok());
  EXPECT_EQ(edits.data, "{\n  \"" + writer.String() +
                            "\": [\n    {\n      \"Filepath\": \"/private/alice/a\",\n      \"Type\": 1,\n"
                            "      \"LocalTime\": \"2023-11-14T22:13:20.5Z\"\n    }\n  ]\n}\n");

  // The empty third field is Unrefs, which is expected as null. The updates are given with p2
  // first and must come out with p1 first.
  libtarn::OpSummary op{"create a", {"r1"}, {}, {{"p2", "q2"}, {"p1", "q1"}}};
  // This time is a whole second, so it is expected without any fraction.
  ops_.updateHistory = {"id", "alice", {{3, base::Time::FromUnix(1'700'000'000), "alice", 9, {op}}}};
  Content updates = GetEncodedUpdateHistory(kCtx, ops_, kFolder);
  ASSERT_TRUE(updates.err.ok());
  EXPECT_EQ(updates.data,
            "{\"ID\":\"id\",\"Name\":\"alice\",\"Updates\":[{\"Revision\":3,\"Date\":\"2023-11-14T22:13:20Z\","
            "\"Writer\":\"alice\",\"LiveBytes\":9,\"Ops\":[{\"Op\":\"create a\",\"Refs\":[\"r1\"],\"Unrefs\":null,"
            "\"Updates\":{\"p1\":\"q1\",\"p2\":\"q2\"}}]}]}\n");
}

TEST_F(EncodedFilesTest, FolderFilesPassErrorsOnAndRefuseAFolderWithoutBranch) {
  using Producer = Content (*)(const base::Context&, libtarn::TARNOps&, const libtarn::FolderBranch&);
  // Each producer is paired with the one source call it makes, so the same checks run on all of
  // them. A new folder producer with this signature can be added as another row.
  const std::pair<Producer, const char*> producers[] = {{GetEncodedFolderStatus, "FolderStatus"},
                                                        {GetEncodedTlfEditHistory, "GetEditHistory"},
                                                        {GetEncodedUpdateHistory, "GetUpdateHistory"}};
  for (const auto& [produce, call] : producers) {
    SCOPED_TRACE(call);
    EXPECT_TRUE(base::isType<FolderNotLoadedError>(produce(kCtx, ops_, libtarn::FolderBranch{}).err));
    // A count of 0 shows that the refusal comes before the source is asked, not from an error the
    // source gave.
    EXPECT_EQ(ops_.Calls(call), 0);
    ops_.FailCall(call, base::NewError("not built"));
    Content c = produce(kCtx, ops_, kFolder);
    EXPECT_EQ(c.err.Message(), "not built");
    EXPECT_EQ(c.data, "");
    // One call in all: the refused read added none, and the failed one was not tried again.
    EXPECT_EQ(ops_.Calls(call), 1);
  }
}

TEST(EncodedErrorsTest, EmptyListAndTheLastErrorsTime) {
  auto reporter = std::make_shared<libtarn::testing::FakeReporter>();
  ReadFunc read = GetEncodedErrors(reporter);
  Content none = read(kCtx);
  // With nothing to show this list is [], whereas the empty lists of the status files are null.
  EXPECT_EQ(none.data, "[]\n");
  EXPECT_EQ(none.mtime, base::Time());

  // The fake reporter keeps zero times; a real one stamps each report.
  struct Stamped : libtarn::testing::FakeReporter {
    std::vector<libtarn::ReportedError> AllKnownErrors() override {
      // The times are 100 and 200 seconds after the epoch, which read as 00:01:40 and 00:03:20.
      // The first error has an empty stack, the second a stack with a single null entry.
      return {{base::Time::FromUnix(100), base::NewError("first"), {}},
              {base::Time::FromUnix(200), base::NewError("second"), {nullptr}}};
    }
  };
  Content two = GetEncodedErrors(std::make_shared<Stamped>())(kCtx);
  ASSERT_TRUE(two.err.ok());
  EXPECT_EQ(two.mtime, base::Time::FromUnix(200));
  // The null entry is not dropped: it becomes a frame with empty names and zero numbers. The empty
  // stack shows as [].
  EXPECT_EQ(two.data,
            "[\n"
            "  {\n    \"Time\": \"1970-01-01T00:01:40Z\",\n    \"Error\": \"first\",\n    \"Stack\": []\n  },\n"
            "  {\n    \"Time\": \"1970-01-01T00:03:20Z\",\n    \"Error\": \"second\",\n    \"Stack\": [\n"
            "      {\n        \"File\": \"\",\n        \"LineNumber\": 0,\n        \"Name\": \"\",\n"
            "        \"Package\": \"\",\n        \"ProgramCounter\": 0\n      }\n    ]\n  }\n"
            "]\n");
}

TEST(EncodedMetricsTest, OffGivesTheFixedTextAndOnWritesTheRegistry) {
  Content off = GetEncodedMetrics(nullptr)(kCtx);
  EXPECT_EQ(off.data, "Metrics have been turned off.\n");
  // The length counts the line feed but not the array's terminating zero, which must not end up in
  // the file.
  EXPECT_EQ(off.data.size(), 30u);

  // Declared before the registry that is built on it, so it is destroyed after this function's
  // hold on the registry is gone.
  base::FakeClock clock(base::Time::FromUnix(1000));
  auto registry = std::make_shared<metricsutil::Registry>(clock);
  registry->GetOrRegisterMeter("b.meter")->Mark(2);
  Content on = GetEncodedMetrics(registry)(kCtx);
  ASSERT_TRUE(on.err.ok());
  // Searching backwards from position 0 can only match at the very start, so this checks a prefix.
  // What follows the count is left open.
  EXPECT_EQ(on.data.rfind("meter b.meter\n  count: 2\n", 0), 0u) << on.data;
}

}  // namespace
}  // namespace libfs
