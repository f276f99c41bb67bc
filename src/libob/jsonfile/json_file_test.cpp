/*
 * Checks loading, saving and transactions of a JSON file against a real temporary folder. Each
 * test gets its own folder and fake log from the fixture, and several swap single file calls for
 * failing ones in a narrow scope. Failures are judged by the target's exact text, the names left
 * in the folder and whether a new transaction can begin. A set error counts as true, so
 * EXPECT_FALSE around a call means that it succeeded.
 */
#include "libob/jsonfile/json_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "ioutil/testing/file_faults.h"
#include "libob/util/testing/fake_log_context.h"
#include "libob/util/testing/temp_dir.h"

namespace libob {
namespace {

using testing::FakeLogContext;
using testing::Mode;
using testing::Names;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class JSONFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<JSONFile> File(const std::string& name = "config.json") {
    auto f = std::make_unique<JSONFile>(g_, dir_ / name, "config");
    // Rename retries go on without waiting, which keeps the failure tests fast.
    f->SetRenamePause([](base::Duration) {});
    return f;
  }
  std::string Json(const JSONFile& f) { return *f.GetWrapper().Marshal(); }

  TempDir dir_;
  FakeLogContext g_;
};

TEST_F(JSONFileTest, LoadMissingEmptyAndMalformed) {
  auto missing = File("none.json");
  EXPECT_FALSE(missing->Load(true));
  EXPECT_FALSE(missing->Exists());
  EXPECT_EQ(Json(*missing), "{}");
  EXPECT_TRUE(g_.log_->Has("No config file found; tried " + (dir_ / "none.json")));

  WriteFile(dir_ / "empty.json", "");
  auto empty = File("empty.json");
  EXPECT_FALSE(empty->Load(false));
  EXPECT_TRUE(empty->Exists());
  EXPECT_EQ(Json(*empty), "{}");

  // Valid JSON whose top value is not an object is refused like malformed text.
  WriteFile(dir_ / "array.json", "[1, 2]");
  auto array = File("array.json");
  EXPECT_TRUE(array->Load(false));
  EXPECT_EQ(Json(*array), "{}");  // the document keeps its previous value
  EXPECT_TRUE(g_.log_->Has("Error decoding config file " + (dir_ / "array.json")));

  // Decoding stops after the first value, so text behind it is ignored.
  WriteFile(dir_ / "trailing.json", R"({"a": 1} and then some text)");
  auto trailing = File("trailing.json");
  EXPECT_FALSE(trailing->Load(false));
  EXPECT_EQ(Json(*trailing), R"({"a":1})");

  WriteFile(dir_ / "bad.json", R"({"a": )");
  auto bad = File("bad.json");
  // A value set before the load shows that a failed decode does not reset the document.
  ASSERT_FALSE(bad->GetWrapper().SetKey("kept", jsonw::Wrapper::NewBool(true)));
  EXPECT_TRUE(bad->Load(false));
  EXPECT_EQ(Json(*bad), R"({"kept":true})");
}

TEST_F(JSONFileTest, PermissionDeniedReadsAsMissing) {
  WriteFile(dir_ / "locked.json", R"({"a": 1})");
  auto f = File("locked.json");
  // Both codes that stand for a denied open must give an empty document and no error.
  for (int code : {EACCES, EPERM}) {
    ioutil::FileCalls refused = ioutil::SystemCalls();
    refused.open = ioutil::testing::Failing(code);
    ioutil::testing::ScopedFileCalls faults(refused);
    EXPECT_FALSE(f->Load(false));
    EXPECT_EQ(Json(*f), "{}");
    EXPECT_FALSE(f->Exists());
  }
  // One warning for each of the two error codes.
  EXPECT_EQ(g_.log_->Count("Permission denied opening config file " + (dir_ / "locked.json")), 2u);
  ASSERT_FALSE(f->Load(false));
  EXPECT_EQ(Json(*f), R"({"a":1})") << "readable again once the calls are real";
}

// A save that fails part way leaves the old file, removes its temporary file
// and leaves no transaction behind.
TEST_F(JSONFileTest, SaveFailuresAtEveryStep) {
  WriteFile(dir_ / "config.json", R"({"v": 0})");
  struct Case {
    std::string name;
    ioutil::FileCalls calls;
  };
  // Each case starts from the real calls and breaks exactly one, so the failure falls at a known
  // step.
  std::vector<Case> cases(4, Case{"", ioutil::SystemCalls()});
  cases[0].name = "open", cases[0].calls.open = ioutil::testing::Failing(EACCES);
  cases[1].name = "write", cases[1].calls.write = ioutil::testing::Failing(ENOSPC);
  cases[2].name = "sync", cases[2].calls.fsync = ioutil::testing::Failing(EIO);
  cases[3].name = "rename", cases[3].calls.rename = ioutil::testing::Failing(EXDEV);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = File();
    ASSERT_FALSE(f->Load(false));
    ASSERT_FALSE(f->GetWrapper().SetKey("v", jsonw::Wrapper::NewInt64(1)));
    base::Error err;
    {
      ioutil::testing::ScopedFileCalls faults(c.calls);
      err = f->Save();
    }
    EXPECT_TRUE(err);
    // The original spacing is still there; a rewrite would have given the indented form.
    EXPECT_EQ(ReadFile(dir_ / "config.json"), R"({"v": 0})");
    EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"config.json"});
    // Succeeds only if the failed save unregistered its own transaction.
    EXPECT_TRUE(f->BeginTransaction().ok());
  }
}

// A save that fails inside a transaction takes its temporary file with it:
// the commit then fails instead of putting a torn document in place.
TEST_F(JSONFileTest, FailedSaveInATransactionCannotBeCommitted) {
  WriteFile(dir_ / "config.json", R"({"v": 0})");
  auto f = File();
  ASSERT_FALSE(f->Load(false));
  base::Result<std::shared_ptr<ConfigWriterTransacter>> tx = f->BeginTransaction();
  ASSERT_TRUE(tx.ok());
  ASSERT_FALSE(f->GetWrapper().SetKey("v", jsonw::Wrapper::NewInt64(1)));
  // This save leaves a complete temporary file holding 1; the failing one below must not leave it
  // for the commit.
  ASSERT_FALSE(f->Save());
  ASSERT_FALSE(f->GetWrapper().SetKey("v", jsonw::Wrapper::NewString(std::string(10000, 'x'))));
  {
    ioutil::FileCalls half = ioutil::SystemCalls();
    // Writes under 100 bytes pass. A larger one puts half its bytes on disk and then reports a
    // full disk: a write of 10000 bytes would leave 5000.
    half.write = [](int fd, const uint8_t* data, size_t size) -> std::ptrdiff_t {
      if (size < 100) return ::write(fd, data, size);
      if (::write(fd, data, size / 2) < 0) return -1;
      errno = ENOSPC;
      return -1;
    };
    ioutil::testing::ScopedFileCalls faults(half);
    EXPECT_TRUE(f->Save());
  }
  // The rename has no source left, so the commit fails.
  EXPECT_TRUE((*tx)->Commit());
  EXPECT_EQ(ReadFile(dir_ / "config.json"), R"({"v": 0})");
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"config.json"});
}

// Keys are set as b, a, c and come out sorted; the angle brackets and the ampersand come out as
// Unicode escapes, and no line break ends the file. Missing folders are made on the way, and
// loading the result gives the same document.
TEST_F(JSONFileTest, SaveWritesSortedIndentedJson) {
  auto f = File("sub/dir/config.json");
  jsonw::Wrapper& w = f->GetWrapper();
  ASSERT_FALSE(w.SetKey("b", jsonw::Wrapper::NewString("<x&y>")));
  ASSERT_FALSE(w.SetKey("a", jsonw::Wrapper::NewInt64(1)));
  ASSERT_FALSE(w.SetValueAtPath("c.d", jsonw::Wrapper::NewBool(true)));
  ASSERT_FALSE(f->Save());
  EXPECT_EQ(ReadFile(dir_ / "sub/dir/config.json"),
            "{\n    \"a\": 1,\n    \"b\": \"\\u003cx\\u0026y\\u003e\",\n    \"c\": {\n        \"d\": true\n    }\n}");
  EXPECT_EQ(Mode(dir_ / "sub/dir/config.json"), 0600);
  EXPECT_EQ(Mode(dir_ / "sub/dir"), 0700);
  EXPECT_EQ(Names(dir_ / "sub/dir"), std::vector<std::string>{"config.json"});

  auto again = File("sub/dir/config.json");
  ASSERT_FALSE(again->Load(false));
  EXPECT_EQ(Json(*again), Json(*f));
}

TEST_F(JSONFileTest, TransactionsCommitOrAbort) {
  WriteFile(dir_ / "config.json", R"({"v": 0})");
  auto f = File();
  ASSERT_FALSE(f->Load(false));

  base::Result<std::shared_ptr<ConfigWriterTransacter>> tx = f->BeginTransaction();
  ASSERT_TRUE(tx.ok());
  base::Result<std::shared_ptr<ConfigWriterTransacter>> second = f->BeginTransaction();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Message(), "Provision transaction already in progress");

  ASSERT_FALSE(f->GetWrapper().SetKey("v", jsonw::Wrapper::NewInt64(1)));
  ASSERT_FALSE(f->Save());
  ASSERT_FALSE(f->GetWrapper().SetKey("v", jsonw::Wrapper::NewInt64(2)));
  // Both saves inside the transaction rewrite one temporary file, so the folder holds two names,
  // not three.
  ASSERT_FALSE(f->Save());
  EXPECT_EQ(ReadFile(dir_ / "config.json"), R"({"v": 0})");  // only the temporary file changed
  EXPECT_EQ(Names(dir_.path()).size(), 2u);
  ASSERT_FALSE((*tx)->Abort());
  EXPECT_EQ(ReadFile(dir_ / "config.json"), R"({"v": 0})");
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"config.json"});

  // Abort touched only the file: the document still holds 2, and that is what this commit writes.
  tx = f->BeginTransaction();
  ASSERT_TRUE(tx.ok());
  ASSERT_FALSE(f->Save());
  ASSERT_FALSE((*tx)->Commit());
  EXPECT_EQ(ReadFile(dir_ / "config.json"), "{\n    \"v\": 2\n}");
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"config.json"});
  EXPECT_TRUE(f->BeginTransaction().ok());  // the commit cleared the registration
}

TEST_F(JSONFileTest, FailedSaveLeavesTheTarget) {
  WriteFile(dir_ / "config.json", R"({"v": 0})");
  auto f = File();
  ASSERT_FALSE(f->Load(false));
  // A non-empty folder where the file should go refuses the rename.
  std::filesystem::remove(dir_ / "config.json");
  std::filesystem::create_directories(dir_ / "config.json/inside");
  base::Error err = f->Save();
  EXPECT_TRUE(err);
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"config.json"});  // no temporary file left
  // Four retries are logged before the save gives up.
  EXPECT_TRUE(g_.log_->Count("Retrying failed os.Rename - ") == 4u);
  EXPECT_TRUE(f->BeginTransaction().ok());  // the failed save left no transaction
}

// The folder blocks the first four renames and the fourth pause removes it, so the fifth try
// succeeds. Fewer retries would fail this test.
TEST_F(JSONFileTest, RenameThatFailsFourTimesStillReplaces) {
  auto f = std::make_unique<JSONFile>(g_, dir_ / "config.json", "config");
  std::filesystem::create_directories(dir_ / "config.json/inside");
  int pauses = 0;
  f->SetRenamePause([&](base::Duration) {
    if (++pauses == 4) std::filesystem::remove_all(dir_ / "config.json");
  });
  ASSERT_FALSE(f->Save());
  EXPECT_EQ(ReadFile(dir_ / "config.json"), "{}");
}

// Removing the file leaves the document and the exists flag as Load set them; a second removal
// fails because the file is gone.
TEST_F(JSONFileTest, Nuke) {
  WriteFile(dir_ / "config.json", R"({"v": 0})");
  auto f = File();
  ASSERT_FALSE(f->Load(false));
  ASSERT_FALSE(f->Nuke());
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{});
  EXPECT_EQ(Json(*f), R"({"v":0})");
  EXPECT_TRUE(f->Exists());
  EXPECT_TRUE(g_.log_->Has("- nuke file " + (dir_ / "config.json") + " -> ok"));
  EXPECT_TRUE(f->Nuke());
}

}  // namespace
}  // namespace libob
