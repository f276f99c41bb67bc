/*
 * Runs the engine against a real store in a temporary folder. Calling Engine() again on the same
 * path_ is how a test reopens a store; the earlier engine must be closed or destroyed first,
 * because LevelDB locks the folder. Corruption is produced by overwriting store files while no
 * engine has them open. The last test reaches the same engine through JSONLocalDb.
 */
#include "libob/localdb/level_db.h"

#include <gtest/gtest.h>
#include <leveldb/db.h>

#include <filesystem>
#include <thread>

#include "libob/errors/general_errors.h"
#include "libob/localdb/json_local_db.h"
#include "libob/util/testing/fake_log_context.h"
#include "libob/util/testing/temp_dir.h"

namespace libob {
namespace {

using testing::FakeLogContext;
using testing::TempDir;
using testing::WriteFile;

const DbKey kUser{ObjTypeUser, "uid1"};
const DbKey kByName{ObjTypeLookupUsername, "ann"};
const DbKey kByMail{ObjTypeLookupUsername, "ann@x.io"};

std::string Text(const base::Result<DbValue>& r) { return r.ok() && r->has_value() ? (*r)->str() : "<none>"; }

class LevelDbTest : public ::testing::Test {
 protected:
  std::unique_ptr<LevelDb> Engine() {
    // path_ is read when Engine() runs, so a test can change it beforehand.
    return NewLevelDb(g_, [this] { return path_; }, [] { return 64; });
  }

  TempDir dir_;
  // Must be declared after dir_, as members are initialised in that order.
  std::string path_ = dir_ / "oxbeam.leveldb";
  FakeLogContext g_;
};

TEST_F(LevelDbTest, OpenTouchesNoDisk) {
  auto db = Engine();
  EXPECT_FALSE(db->Open());
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_FALSE(db->Close());  // before any open: stays unopened
  // The Close above found nothing open and left the once flag unspent, so this Get opens the
  // store.
  EXPECT_EQ(Text(db->Get(kUser)), "<none>");
  EXPECT_TRUE(std::filesystem::exists(path_));
  EXPECT_EQ(db->GetFilename(), path_);
  EXPECT_EQ(db->OpenFilesLimit(), 64);
}

TEST_F(LevelDbTest, StoreFolderIsPrivateAndMayBeDeep) {
  path_ = dir_ / "not/yet/there/oxbeam.leveldb";
  auto db = Engine();
  ASSERT_FALSE(db->ForceOpen());
  EXPECT_EQ(testing::Mode(path_), 0700);
  EXPECT_EQ(testing::Mode(dir_ / "not"), 0700);
}

TEST_F(LevelDbTest, PutGetLookupDelete) {
  auto db = Engine();
  base::Result<DbValue> missing = db->Get(kUser);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  ASSERT_FALSE(db->Put(kUser, {kByName, kByMail}, base::AsBytes("record")));
  EXPECT_EQ(Text(db->Get(kUser)), "record");
  EXPECT_EQ(Text(db->Lookup(kByName)), "record");
  EXPECT_EQ(Text(db->Lookup(kByMail)), "record");
  EXPECT_EQ(Text(db->Lookup(DbKey{ObjTypeLookupUsername, "bob"})), "<none>");

  ASSERT_FALSE(db->Delete(kUser));
  EXPECT_EQ(Text(db->Get(kUser)), "<none>");
  // The alias is still stored and names kv:00:uid1. The second read of LookupOps finds nothing
  // there, which is not an error.
  base::Result<DbValue> through_alias = db->Lookup(kByName);
  ASSERT_TRUE(through_alias.ok());
  EXPECT_FALSE(through_alias->has_value());
}

TEST_F(LevelDbTest, BadAliases) {
  auto db = Engine();
  // An alias is only ever written with its record; a record key holding a
  // colon makes an alias value of more than three fields.
  ASSERT_FALSE(db->Put(DbKey{5, "a:b"}, {DbKey{0, "colon"}}, base::AsBytes("v")));
  // The alias value is kv:05:a:b, which splits into four fields.
  base::Result<DbValue> r = db->Lookup(DbKey{0, "colon"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "expected 3 colon-separated fields");
  EXPECT_TRUE(r.has_value());  // found, though unusable
  // LevelDB admits one opener of a folder at a time, so the engine must let go before the test
  // opens the store directly.
  ASSERT_FALSE(db->Close());

  // An alias whose value names the alias table, written past the engine.
  {
    leveldb::DB* raw = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(leveldb::Options(), path_, &raw).ok());
    ASSERT_TRUE(raw->Put(leveldb::WriteOptions(), "lo:00:loop", "lo:00:colon").ok());
    delete raw;
  }
  auto reopened = Engine();
  // The value lo:00:colon has three good fields and parses; the table check then refuses it, so an
  // alias never leads to another alias.
  r = reopened->Lookup(DbKey{0, "loop"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "bad alias; expected 'kv' but got 'lo'");
}

TEST_F(LevelDbTest, CloseAndNuke) {
  auto db = Engine();
  ASSERT_FALSE(db->Put(kUser, {}, base::AsBytes("v")));
  ASSERT_FALSE(db->Close());
  // The Put spent the once flag, so after Close this Get finds db_ null and does not open the
  // store again.
  base::Result<DbValue> closed = db->Get(kUser);
  ASSERT_FALSE(closed.ok());
  EXPECT_TRUE(base::isType<LevelDBOpenClosedError>(closed.error()));
  EXPECT_EQ(closed.error().Message(), "opening a closed DB");
  EXPECT_EQ(db->Put(kUser, {}, base::AsBytes("v")).Message(), "opening a closed DB");

  base::Result<std::string> nuked = db->Nuke();
  ASSERT_TRUE(nuked.ok());
  EXPECT_EQ(*nuked, path_);
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(Text(db->Get(kUser)), "<none>");  // a fresh, empty store
  EXPECT_TRUE(g_.log_->Has("- LevelDb::Nuke -> ok"));
}

TEST_F(LevelDbTest, RecordsSurviveReopening) {
  {
    auto db = Engine();
    ASSERT_FALSE(db->Put(kUser, {kByName}, base::AsBytes("kept")));
  }
  auto db = Engine();
  EXPECT_EQ(Text(db->Lookup(kByName)), "kept");
}

TEST_F(LevelDbTest, CorruptStoreIsRepaired) {
  {
    auto db = Engine();
    ASSERT_FALSE(db->Put(kUser, {}, base::AsBytes("v")));
  }
  // CURRENT names the manifest and must end in a newline. Without one, opening reports corruption
  // and the repair starts, which rebuilds the store from its remaining files.
  WriteFile(path_ + "/CURRENT", "garbage without a line end");
  auto db = Engine();
  EXPECT_FALSE(db->ForceOpen());
  EXPECT_TRUE(g_.log_->Count("| LevelDB was corrupted; attempting recovery (") == 1);
  EXPECT_TRUE(g_.log_->Has("| Recovery succeeded!"));
  EXPECT_EQ(Text(db->Get(kUser)), "v");
}

TEST_F(LevelDbTest, CorruptionDuringAnAccessStartsAfresh) {
  {
    auto db = Engine();
    ASSERT_FALSE(db->Put(kUser, {}, base::AsBytes("v")));
  }
  { ASSERT_FALSE(Engine()->ForceOpen()); }  // reopening turns the log into a table file
  int tables = 0;
  // Damaging just the table files leaves the manifest good, so the store opens and the corruption
  // appears when Get reads the record. The x bytes give LevelDB no valid table footer.
  for (const auto& e : std::filesystem::directory_iterator(path_)) {
    if (e.path().extension() == ".ldb") {
      WriteFile(e.path().string(), std::string(4096, 'x'));
      ++tables;
    }
  }
  // With no table file the loop would have damaged nothing, and the rest would not test
  // corruption.
  ASSERT_GT(tables, 0);
  auto db = Engine();
  base::Result<DbValue> r = db->Get(kUser);
  EXPECT_TRUE(r.ok()) << r.error().Message();  // the read reports no record
  EXPECT_EQ(Text(r), "<none>");
  EXPECT_TRUE(g_.log_->Has("LevelDB file corrupted, nuking database and starting fresh"));
  ASSERT_FALSE(db->Put(kUser, {}, base::AsBytes("again")));
  EXPECT_EQ(Text(db->Get(kUser)), "again");
}

TEST_F(LevelDbTest, Transactions) {
  auto db = Engine();
  ASSERT_FALSE(db->Put(kUser, {}, base::AsBytes("old")));
  auto tr = db->OpenTransaction();
  ASSERT_TRUE(tr.ok());
  ASSERT_FALSE((*tr)->Put(DbKey{ObjTypeLink, "l1"}, {DbKey{1, "HEAD"}}, base::AsBytes("link")));
  ASSERT_FALSE((*tr)->Delete(kUser));
  // The transaction sees its own writes; the store does not until Commit.
  EXPECT_EQ(Text((*tr)->Lookup(DbKey{1, "HEAD"})), "link");
  // The pending delete answers for kv:00:uid1 before the store is asked, though the store still
  // holds "old".
  EXPECT_EQ(Text((*tr)->Get(kUser)), "<none>");
  EXPECT_EQ(Text(db->Get(kUser)), "old");
  EXPECT_EQ(Text(db->Get(DbKey{ObjTypeLink, "l1"})), "<none>");
  ASSERT_FALSE((*tr)->Commit());
  EXPECT_EQ(Text(db->Get(kUser)), "<none>");
  EXPECT_EQ(Text(db->Lookup(DbKey{1, "HEAD"})), "link");
  // The first Commit dropped the handle, so this one returns an error and does not apply the batch
  // twice.
  EXPECT_TRUE((*tr)->Commit());  // closed now

  auto discarded = db->OpenTransaction();
  ASSERT_TRUE(discarded.ok());
  ASSERT_FALSE((*discarded)->Put(kUser, {}, base::AsBytes("never")));
  (*discarded)->Discard();
  // Missing because the committed transaction deleted the record and the discarded Put never
  // reached the store.
  EXPECT_EQ(Text(db->Get(kUser)), "<none>");
}

// The threads may meet at a store that is not yet open; call_once lets one open it while the
// others wait. The keys run from 0-0 to 7-49, 400 in all, and no two threads share one, so each
// Get must see the Put just before it.
TEST_F(LevelDbTest, ConcurrentAccesses) {
  auto db = Engine();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const DbKey key{ObjTypeLink, std::to_string(t) + "-" + std::to_string(i)};
        EXPECT_FALSE(db->Put(key, {}, base::AsBytes("x")));
        EXPECT_EQ(Text(db->Get(key)), "x");
      }
    });
  }
  for (auto& t : threads) t.join();
}

// The process ends at the first access, not at construction, so NewLevelDb can stay outside
// EXPECT_DEATH.
TEST(LevelDbDeathTest, EmptyPathIsAProgrammingError) {
  FakeLogContext g;
  auto db = NewLevelDb(g, [] { return std::string(); }, [] { return 64; });
  EXPECT_DEATH(db->ForceOpen(), "DB filename empty");
}

// Has the two JSON methods that PutObj and GetInto ask for. Record{"ann"} is stored as
// {"name":"ann"}; the name is inserted unescaped, so it must hold no quotes or backslashes.
struct Record {
  std::string name;
  base::Result<std::string> MarshalJSON() const { return "{\"name\":\"" + name + "\"}"; }
  base::Error UnmarshalJSON(std::string_view json) {
    base::Result<jsonw::Wrapper> w = jsonw::Wrapper::Unmarshal(json);
    if (!w.ok()) return w.error();
    base::Result<std::string> n = w->AtKey("name").GetString();
    if (!n.ok()) return n.error();
    name = *n;
    return {};
  }
};

TEST_F(LevelDbTest, JsonFacade) {
  JSONLocalDb db(Engine());
  base::Result<std::optional<jsonw::Wrapper>> none = db.Get(kUser);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  jsonw::Wrapper w = jsonw::Wrapper::NewDictionary();
  ASSERT_FALSE(w.SetKey("id", jsonw::Wrapper::NewString("uid1")));
  ASSERT_FALSE(db.Put(kUser, {kByName}, w));
  base::Result<std::optional<jsonw::Wrapper>> got = db.Lookup(kByName);
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ(*(*got)->AtKey("id").GetString(), "uid1");

  ASSERT_FALSE(db.PutObj(DbKey{ObjTypeResolve, "ann@x"}, {}, Record{"ann"}));
  Record back;
  EXPECT_TRUE(*db.GetInto(back, DbKey{ObjTypeResolve, "ann@x"}));
  EXPECT_EQ(back.name, "ann");
  EXPECT_FALSE(*db.GetInto(back, DbKey{ObjTypeResolve, "nobody"}));

  ASSERT_FALSE(db.PutRaw(DbKeyNotificationDismiss("pgp_secret_store", "ann"), base::AsBytes("\x01")));
  EXPECT_EQ(Text(db.GetRaw(DbKeyNotificationDismiss("pgp_secret_store", "ann"))), "\x01");
  // PutRaw does not look at the bytes, so the bad text is stored and fails when Get or GetInto
  // decodes it.
  ASSERT_FALSE(db.PutRaw(DbKey{ObjTypeLink, "bad"}, base::AsBytes("{not json")));
  EXPECT_FALSE(db.Get(DbKey{ObjTypeLink, "bad"}).ok());
  Record into;
  base::Result<bool> bad = db.GetInto(into, DbKey{ObjTypeLink, "bad"});
  EXPECT_TRUE(*bad);  // found, with the decoder's error
  EXPECT_FALSE(bad.ok());

  auto tr = db.OpenTransaction();
  ASSERT_TRUE(tr.ok());
  ASSERT_FALSE((*tr)->Put(DbKey{ObjTypeLink, "t"}, {}, w));
  ASSERT_FALSE((*tr)->Commit());
  EXPECT_TRUE((*db.Get(DbKey{ObjTypeLink, "t"})).has_value());
  ASSERT_FALSE(db.Close());
}

}  // namespace
}  // namespace libob
