// The write journal's own files over arbitrary bytes: the first byte picks
// the file, the rest is its content. The journal opens or refuses it, and the
// operations that read it give values or errors; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "fuzz_support.h"
#include "ioutil/fs.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/journal/block/block_journal.h"
#include "libtarn/journal/md/md_journal.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/single_context.h"
#include "tarncrypto/signing.h"

namespace {

using fuzz::Check;
using fuzz::Codec;

// Plants one file in an emptied folder, opens the block journal over it, then runs the reading
// operations before those that change the journal. which selects the file: 0 the block journal, 1
// the deferred GC journal, anything else the aggregate info, which gets the input as its whole
// content.
void ReadBlockJournal(uint8_t which, std::span<const uint8_t> in) {
  const std::string dir = fuzz::TempFolder() + "/tlf";
  // Files left at this path by an earlier input would mix with the planted one and make a failure
  // depend on the order of inputs.
  Check(ioutil::RemoveAll(dir).ok());
  Check(ioutil::MkdirAll(dir, 0700).ok());
  switch (which) {
    case 0:
      fuzz::PutOneRecordJournal(libtarn::blockJournalDir(dir), in);
      break;
    case 1:
      fuzz::PutOneRecordJournal(libtarn::deferredGCBlockJournalDir(dir), in);
      break;
    default:
      fuzz::PutFile(libtarn::aggregateInfoPath(dir), in);
      break;
  }
  const base::Context ctx = base::Context::Background();
  base::Result<std::unique_ptr<libtarn::blockJournal>> j =
      libtarn::makeBlockJournal(ctx, Codec(), dir, logger::NewNull());
  // Refusing the file is an accepted outcome; the checks below apply just to a journal that
  // opened.
  if (!j.ok()) return;
  libtarn::blockJournal& journal = **j;
  const libtarn::blockAggregateInfo& counts = journal.aggregateInfo();
  (void)counts;
  if (base::Result<libtarn::blockJournalEntry> e = journal.readJournalEntry(libtarn::journalOrdinal{1}); e.ok()) {
    (void)e->getSingleContext();
    (void)base::Format("%v", *e);
  }
  // end is unsigned and may be 0, which leaves nothing to flush, so the batch is asked for only
  // above that.
  if (base::Result<uint64_t> end = journal.end(); end.ok() && *end > 0) {
    auto batch = journal.getNextEntriesToFlush(ctx, libtarn::journalOrdinal{*end}, 25);
    if (batch.ok()) {
      (void)batch->first.revIsLocalSquash(batch->second);
      std::set<tarnblock::ID> ids;
      batch->first.markFlushingBlockIDs(ids);
    }
  }
  (void)journal.markLatestRevMarkerAsLocalSquash();
  (void)journal.ignoreBlocksAndMDRevMarkers(ctx, {}, tarnmd::Revision{1});
  // An empty range has no meaningful earliest and latest, so it is skipped. The range is cleared
  // only after doGC succeeds, with the two results it returned and the same bounds.
  if (base::Result<libtarn::deferredGCRange> gc = journal.getDeferredGCRange(); gc.ok() && gc->length > 0) {
    auto removed = journal.doGC(ctx, gc->earliest, gc->latest);
    if (removed.ok()) {
      (void)journal.clearDeferredGCRange(ctx, removed->first, removed->second, gc->earliest, gc->latest);
    }
  }
  // Counts from the file never leave the range, whatever it held.
  Check(journal.length() <= 1);
}

// Answers each membership question with a successful false, not an error, so a caller sees a user
// who is in no team.
class NoTeams : public libtarn::TeamMembershipChecker {
 public:
  base::Result<bool> IsTeamReader(const base::Context&, const oxbeam1::TeamID&, const oxbeam1::UID&) override {
    return false;
  }
  base::Result<bool> IsTeamWriter(const base::Context&, const oxbeam1::TeamID&, const oxbeam1::UID&,
                                  const tarncrypto::VerifyingKey&) override {
    return false;
  }
};

// A metadata journal whose one entry names a record; the input is that
// record's info file or its data.
void ReadMDJournal(bool infoFile, std::span<const uint8_t> in) {
  const std::string dir = fuzz::TempFolder() + "/tlf";
  Check(ioutil::RemoveAll(dir).ok());
  // A fixed 33-byte ID, a leading 1 and then 32 bytes of 0x42, makes the record's folder the same
  // for every input.
  std::vector<uint8_t> raw(33, 0x42);
  raw[0] = 1;
  libtarn::mdIDJournalEntry entry;
  Check(!entry.ID.UnmarshalBinary(raw));
  fuzz::PutOneRecordJournal(libtarn::mdJournalPath(dir), *Codec()->Encode(entry));
  const std::string text = entry.ID.String();
  // The path must match where the journal looks for this ID: characters 0 to 3 of its text name
  // the outer folder and 4 to 33 the inner one.
  const std::string mdDir = dir + "/mds/" + text.substr(0, 4) + "/" + text.substr(4, 30);
  Check(ioutil::MkdirAll(mdDir, 0700).ok());
  // Just one of the two files comes from the input. The other gets fixed content, so that a
  // failure can be traced to the file under test.
  if (infoFile) {
    fuzz::PutFile(mdDir + "/info.json", in);
    fuzz::PutFile(mdDir + "/data", base::AsBytes("\x80"));
  } else {
    fuzz::PutFile(mdDir + "/info.json", base::AsBytes(R"({"Timestamp":"2020-01-01T00:00:00.5Z","Version":3})"));
    fuzz::PutFile(mdDir + "/data", in);
  }
  // deps takes pointers to these two, so they are built once and kept for the life of the process.
  static const auto* crypto = new libtarn::CryptoCommon(Codec());
  static auto* teams = new NoTeams();
  libtarn::mdJournalDeps deps{.uid = oxbeam1::MakeTestUID(1),
                              .key = tarncrypto::MakeFakeSigningKeyOrBust("fuzz").GetVerifyingKey(),
                              .codec = Codec(),
                              .crypto = crypto,
                              .clock = nullptr,
                              .teamMemChecker = teams};
  static const tlf::ID folder = *tlf::ParseID("0123456789abcdef0123456789abcd16");
  auto j = libtarn::makeMDJournal(base::Context::Background(), deps, folder,
                                  libtarn::MetadataVer::SegregatedKeyBundles, dir, logger::NewNull());
  // Nobody signed these bytes with that key: opening must refuse them.
  Check(!j.ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> in(data + 1, size - 1);
  // 0 to 2 go to the block journal, 3 to the metadata info file and 4 to the metadata data file. A
  // first byte of 13 gives 13 % 5 = 3, the info file.
  const uint8_t which = data[0] % 5;
  if (which < 3) {
    ReadBlockJournal(which, in);
  } else {
    ReadMDJournal(which == 3, in);
  }
  return 0;
}
