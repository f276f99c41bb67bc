/*
 * Works from the files alone: the byte and file counts come from the saved aggregate info, while
 * holdsEntries comes from the block log and the revision log themselves.
 */
#include "libtarn/journal/tlf/tlf_journal_contents.h"

#include "ioutil/errors.h"
#include "libtarn/journal/block/block_journal.h"
#include "libtarn/journal/md/md_journal.h"
#include "libtarn/storage/md_id_journal.h"
#include "tarncodec/helpers.h"

namespace libtarn {

base::Result<tlfJournalContents> readTLFJournalContents(std::shared_ptr<const tarncodec::Codec> codec,
                                                        const std::string& dir) {
  tlfJournalContents out;
  blockAggregateInfo counts;
  if (base::Error err = tarncodec::DeserializeFromFile(*codec, aggregateInfoPath(dir), &counts)) {
    // Without a counts file, counts stays as constructed and the logs are still read; any other
    // error ends the call.
    if (!ioutil::IsNotExist(err)) return err;
  }
  out.storedBytes = counts.StoredBytes;
  out.storedFiles = counts.StoredFiles;
  out.unflushedBytes = counts.UnflushedBytes;
  TARN_ASSIGN_OR_RETURN(diskJournal<blockJournalEntry> blocks,
                        makeDiskJournal<blockJournalEntry>(codec, blockJournalDir(dir)));
  TARN_ASSIGN_OR_RETURN(auto blockRange, ordinalRange(blocks));
  TARN_ASSIGN_OR_RETURN(mdIDJournal mds, makeMdIDJournal(codec, mdJournalPath(dir)));
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision latest, mds.readLatestRevision());
  // One log with entries is enough: no block range but a latest revision of 5 gives true.
  out.holdsEntries = blockRange.has_value() || latest != tarnmd::Revision{};
  return out;
}

}  // namespace libtarn
