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

#include "fuzz_files.h"
#include "fuzz_support.h"
#include "ioutil/fs.h"
#include "libtarn/journal/block/block_journal.h"
#include "logger/single_context.h"

namespace {

using fuzz::Check;
using fuzz::Codec;

void ReadBlockJournal(uint8_t which, std::span<const uint8_t> in) {
  const std::string dir = fuzz::TempFolder() + "/tlf";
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
  if (!j.ok()) return;
  libtarn::blockJournal& journal = **j;
  const libtarn::blockAggregateInfo& counts = journal.aggregateInfo();
  (void)counts;
  if (base::Result<libtarn::blockJournalEntry> e = journal.readJournalEntry(libtarn::journalOrdinal{1}); e.ok()) {
    (void)e->getSingleContext();
    (void)base::Format("%v", *e);
  }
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
  if (base::Result<libtarn::deferredGCRange> gc = journal.getDeferredGCRange(); gc.ok() && gc->length > 0) {
    auto removed = journal.doGC(ctx, gc->earliest, gc->latest);
    if (removed.ok()) {
      (void)journal.clearDeferredGCRange(ctx, removed->first, removed->second, gc->earliest, gc->latest);
    }
  }
  // Counts from the file never leave the range, whatever it held.
  Check(journal.length() <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> in(data + 1, size - 1);
  ReadBlockJournal(data[0] % 3, in);
  return 0;
}
