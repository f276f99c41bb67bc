/*
 * Exercises LevelDbStore through its public calls, in memory and in a temporary folder: batches,
 * exclusive use of the folder, walks, and repair of a damaged manifest. A base::Error tests true
 * when it holds an error, so ASSERT_FALSE around a call expects success and EXPECT_TRUE expects
 * failure.
 */
#include "libtarn/storage/level_db_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ioutil/testing/temp_dir.h"
#include "libtarn/storage/folder_lock.h"

namespace libtarn {
namespace {

class LevelDbStoreTest : public ioutil::testing::TempDirTest {};

// A failed Get returns nullopt just as an absent key does, but the EXPECT has then already failed
// the test, so the two are not confused.
std::optional<std::string> Read(LevelDbStore& store, const std::string& key) {
  base::Result<std::optional<base::Bytes>> v = store.Get(key);
  EXPECT_TRUE(v.ok()) << v.error().Message();
  if (!v.ok() || !*v) return std::nullopt;
  return (*v)->str();
}

TEST_F(LevelDbStoreTest, BatchesInMemoryAndOnDisk) {
  for (bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    base::Result<std::unique_ptr<LevelDbStore>> opened =
        inMemory ? LevelDbStore::OpenInMemory() : LevelDbStore::Open(Path("db"));
    ASSERT_TRUE(opened.ok()) << opened.error().Message();
    LevelDbStore& store = **opened;
    std::vector<std::pair<std::string, base::Bytes>> batch = {{"a", base::Bytes::FromString("1")},
                                                              {"b", base::Bytes::FromString("2")}};
    ASSERT_FALSE(store.PutAll(batch));
    // An empty batch is accepted and leaves the earlier records alone.
    ASSERT_FALSE(store.PutAll({}));
    EXPECT_EQ(Read(store, "a"), "1");
    EXPECT_EQ(Read(store, "b"), "2");
    EXPECT_EQ(Read(store, "c"), std::nullopt);
    store.Close();
    // The batch that worked before must now give an error, because the store is closed.
    EXPECT_TRUE(store.PutAll(batch));
  }
  // Two stores in memory share nothing.
  base::Result<std::unique_ptr<LevelDbStore>> one = LevelDbStore::OpenInMemory();
  // Both stores open the same database name, so only their separate environments keep them apart.
  base::Result<std::unique_ptr<LevelDbStore>> two = LevelDbStore::OpenInMemory();
  ASSERT_TRUE(one.ok() && two.ok());
  ASSERT_FALSE((*one)->Put("k", base::Bytes::FromString("v").span()));
  EXPECT_EQ(Read(**two, "k"), std::nullopt);
}

// A store that is open holds its folder: a second open (another program on
// the same servers) is told so in plain words until the first one closes.
TEST_F(LevelDbStoreTest, AStoreInUseRefusesASecondOpenUntilClosed) {
  base::Result<std::unique_ptr<LevelDbStore>> first = LevelDbStore::Open(Path("db"));
  ASSERT_TRUE(first.ok()) << first.error().Message();
  for (const char* when : {"while open", "again"}) {
    SCOPED_TRACE(when);
    // flock belongs to the open file description and not to the process, so a second open
    // conflicts even inside this one program. Trying twice shows that a refused open does not
    // release the first store's lock.
    base::Result<std::unique_ptr<LevelDbStore>> second = LevelDbStore::Open(Path("db"));
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(base::causeIs<FolderInUseError>(second.error())) << second.error().Message();
    EXPECT_EQ(second.error().Message(), Path("db") + " is already in use by another running program: end that "
                                                     "program, or give this one a folder of its own");
  }
  ASSERT_FALSE((*first)->Put("k", base::Bytes::FromString("v").span()));
  (*first)->Close();
  // The first store object still exists here, so this shows that Close alone frees the folder,
  // without waiting for the destructor.
  base::Result<std::unique_ptr<LevelDbStore>> reopened = LevelDbStore::Open(Path("db"));
  ASSERT_TRUE(reopened.ok()) << reopened.error().Message();
  EXPECT_EQ(Read(**reopened, "k"), "v");
}

// Range walks stop at the limit (exclusive) or after the count, whichever
// comes first; batch deletes take every key, missing ones included.
TEST_F(LevelDbStoreTest, RangeWalksAndBatchDeletes) {
  base::Result<std::unique_ptr<LevelDbStore>> opened = LevelDbStore::OpenInMemory();
  ASSERT_TRUE(opened.ok());
  LevelDbStore& store = **opened;
  for (const char* k : {"a", "b", "c", "d", "e"}) ASSERT_FALSE(store.Put(k, base::Bytes::FromString(k).span()));
  struct Case {
    std::string start, limit;
    size_t max;
    std::string want;
  };
  // The rows reach each way a walk can end: at the limit, after the count ("b" to "z" with 2 gives
  // "bc"), or at the last key. "bb" is not a stored key, so that walk starts at the next one, c.
  const std::vector<Case> cases = {
      {"", "z", 100, "abcde"}, {"b", "d", 100, "bc"}, {"b", "z", 2, "bc"},
      {"bb", "e", 100, "cd"},  {"c", "c", 100, ""},   {"a", "z", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start + ".." + c.limit);
    std::string keys;
    ASSERT_FALSE(store.ForEachInRange(c.start, c.limit, c.max, [&](std::string_view key, std::span<const uint8_t>) {
      keys += key;
      return base::Error();
    }));
    EXPECT_EQ(keys, c.want);
  }
  // The callback fails on the first record, and its message must come back unchanged.
  EXPECT_EQ(store.ForEachInRange("a", "z", 10, [](std::string_view, std::span<const uint8_t>) {
    return base::NewError("stop");
  }).Message(), "stop");

  // The missing key must not fail the batch: b and d still go, and the walk over the empty prefix
  // finds "ace".
  ASSERT_FALSE(store.DeleteAll({"b", "d", "missing"}));
  std::string left;
  ASSERT_FALSE(store.ForEachWithPrefix("", [&](std::string_view key, std::span<const uint8_t>) {
    left += key;
    return base::Error();
  }));
  EXPECT_EQ(left, "ace");
  store.Close();
  EXPECT_TRUE(store.DeleteAll({"a"}));
}

TEST_F(LevelDbStoreTest, StoreWithBrokenManifestIsRepairedOnOpen) {
  {
    // The inner scope destroys the store before its files are damaged, which also frees the folder
    // for the second open.
    base::Result<std::unique_ptr<LevelDbStore>> store = LevelDbStore::Open(Path("db"));
    ASSERT_TRUE(store.ok()) << store.error().Message();
    ASSERT_FALSE((*store)->Put("kept", base::Bytes::FromString("yes").span()));
  }
  int broken = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Path("db"))) {
    if (entry.path().filename().string().rfind("MANIFEST-", 0) != 0) continue;
    // Truncating keeps the file's name, which the database still refers to, but leaves contents
    // that do not read as a manifest. Open then sees corruption and takes its repair path.
    std::ofstream(entry.path(), std::ios::trunc) << "not a manifest";
    ++broken;
  }
  // Without this check the test could pass with nothing damaged, if no file name matched.
  ASSERT_EQ(broken, 1);
  base::Result<std::unique_ptr<LevelDbStore>> reopened = LevelDbStore::Open(Path("db"));
  ASSERT_TRUE(reopened.ok()) << reopened.error().Message();
  // The record was written before the damage, so reading it back shows that the repair kept the
  // data and did not just make an empty store.
  EXPECT_EQ(Read(**reopened, "kept"), "yes");
}

}  // namespace
}  // namespace libtarn
