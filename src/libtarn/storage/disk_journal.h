// diskJournal: an on-disk journal of records of one type, appended at the end,
// removed from the front and addressed by ordinal. Its directory holds
// "EARLIEST" and "LATEST" (each an ordinal's 16-digit text, no line end) and
// one codec-encoded file per record named by its ordinal; the journal holds
// every record from the earliest through the latest ordinal. Only the two
// ordinals live in memory, read once when the journal is made.
//
// The journal has no lock: its user serialises every call.
//
// A crash between the steps of a change leaves the journal readable: a record
// file beyond "LATEST" is not part of the journal and is overwritten by the
// append that reaches it; a journal missing either ordinal file is empty.
// A power loss may tear what was written since the last sync, the ordinal
// files included: the write journal opens its logs leniently and repairs
// them from the record files it finds.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/result.h"
#include "ioutil/file_batch.h"
#include "libtarn/storage/journal_ordinal.h"
#include "tarncodec/codec.h"

namespace libtarn {

namespace internal {

// The journal without its record type: ordinals, paths and encoded records.
class diskJournalBase {
 public:
  // Not-exist errors (with a stack) on an empty journal.
  base::Result<journalOrdinal> readEarliestOrdinal() const;
  base::Result<journalOrdinal> readLatestOrdinal() const;
  base::Error writeEarliestOrdinal(journalOrdinal o);
  // The earliest and latest ordinals; none for an empty journal, which the
  // hot paths ask about without making the not-exist error.
  std::optional<std::pair<journalOrdinal, journalOrdinal>> range() const;
  base::Error writeLatestOrdinal(journalOrdinal o);

  // Drops the oldest record; true when the journal is empty afterwards. The
  // last record takes only "LATEST" with it, which leaves the journal empty.
  base::Result<bool> removeEarliest(std::vector<std::string>* leftRecords = nullptr);
  // removeEarliest for every record through `last`, with "EARLIEST" written
  // once (naming the record after `last`, or `last` itself when it was the
  // latest) before the record files go. A crash may leave the records from
  // any of them on, as removeEarliest called for each would. With
  // `leftRecords`, their paths go there instead, for the caller to remove
  // once it no longer holds its lock: below "EARLIEST", no ordinal of theirs
  // is given again.
  base::Result<bool> removeThrough(journalOrdinal last, std::vector<std::string>* leftRecords = nullptr);
  // Removes "EARLIEST", "LATEST" and the directory. Fails when an ordinal file
  // is missing, an empty journal included.
  base::Error clear();
  // Renames the directory and gives the old path. A directory that was never
  // made is no error: the journal continues at the new path. A rename that
  // fails while the directory exists fails the move.
  base::Result<std::string> move(const std::string& new_dir);

  const std::string& dir() const { return dir_; }
  // What the ordinal files said when read or last written, each on its own:
  // while the journal is empty "EARLIEST" names the last ordinal it removed.
  std::optional<journalOrdinal> earliestOnDisk() const;
  std::optional<journalOrdinal> latestOnDisk() const;
  // Whether an ordinal file failed to parse when a lenient open read it.
  bool earliestTorn() const { return earliestTorn_; }
  bool latestTorn() const { return latestTorn_; }
  // The ordinals of the record files in the directory, in order, whatever
  // the ordinal files say; none for a missing directory.
  base::Result<std::vector<journalOrdinal>> listEntryOrdinals() const;
  // Removes one record file; a missing one is no error.
  base::Error removeEntryFile(journalOrdinal o);
  // Makes the journal hold [earliest, latest], or nothing with "EARLIEST"
  // kept at `earliest` when `latest` is absent, writing both ordinal files.
  base::Error setRange(journalOrdinal earliest, std::optional<journalOrdinal> latest);
  std::string earliestPath() const;
  std::string latestPath() const;
  std::string journalEntryPath(journalOrdinal o) const;

 protected:
  diskJournalBase(std::shared_ptr<const tarncodec::Codec> codec, std::string dir)
      : codec_(std::move(codec)), dir_(std::move(dir)) {}

  // Reads both ordinal files; a missing one leaves its ordinal unknown, and
  // so does, when `lenient`, one that does not parse.
  base::Error readOrdinalsFromDisk(bool lenient);
  bool isEmpty() const { return !earliestValid_ || !latestValid_; }

  base::Error readEntry(journalOrdinal o, codec::TargetRef entry) const;
  base::Error writeEntry(journalOrdinal o, codec::ValueRef entry);
  // describe gives the first record's "%+v" text for the error messages;
  // `with` (if any) holds files to write in the same batch, before the
  // records. The first record's ordinal.
  base::Result<journalOrdinal> appendEntries(std::optional<journalOrdinal> o, std::span<const codec::ValueRef> entries,
                                             const std::function<std::string()>& describe, ioutil::FileBatch* with);

 private:
  // appendEntries' steps: the first record's ordinal, `count` records from
  // `o` on; the records' and ordinals' files added to `batch`, giving the
  // last record's ordinal; and the ordinals in memory set from how many of
  // their files the batch installed.
  base::Result<journalOrdinal> nextAppendOrdinal(std::optional<journalOrdinal> o, size_t count,
                                                 const std::function<std::string()>& describe) const;
  journalOrdinal addAppendFiles(ioutil::FileBatch& batch, journalOrdinal first, std::vector<base::Bytes> records,
                                bool wasEmpty) const;
  void followInstalledOrdinals(size_t ordinals, bool wasEmpty, journalOrdinal first, journalOrdinal last);

  std::shared_ptr<const tarncodec::Codec> codec_;
  std::string dir_;
  bool earliestValid_ = false;
  journalOrdinal earliest_{};
  bool latestValid_ = false;
  journalOrdinal latest_{};
  bool earliestTorn_ = false;
  bool latestTorn_ = false;
};

}  // namespace internal

template <typename Entry>
class diskJournal : public internal::diskJournalBase {
 public:
  // Decodes the record file of the ordinal; a missing file is a read error that
  // ioutil::IsNotExist recognises.
  base::Result<Entry> readJournalEntry(journalOrdinal o) const {
    Entry entry{};
    TARN_RETURN_IF_ERROR(readEntry(o, codec::TargetRef::Of(entry)));
    return entry;
  }

  // Writes (or replaces) the record file of the ordinal; the ordinals stay.
  base::Error writeJournalEntry(journalOrdinal o, const Entry& entry) {
    return writeEntry(o, codec::ValueRef::Of(entry));
  }

  // Stores the record after the latest one, or at `o` (1 when absent) in an
  // empty journal. A given ordinal must be the one that follows. Writes the
  // record, then "EARLIEST" for a first record, then "LATEST". The files of
  // `with`, a change the record goes with, are flushed together with them,
  // and last before "LATEST" does; a record that cannot be appended still
  // writes them.
  base::Result<journalOrdinal> appendJournalEntry(std::optional<journalOrdinal> o, const Entry& entry,
                                                  ioutil::FileBatch* with = nullptr) {
    return appendJournalEntries(o, std::span<const Entry>(&entry, 1), with);
  }

  // appendJournalEntry for several records in one batch, which take the
  // ordinals from the first on: "LATEST" is written once, naming the last of
  // them, so that a crash keeps all of them or none. The first's ordinal;
  // `entries` is not empty.
  base::Result<journalOrdinal> appendJournalEntries(std::optional<journalOrdinal> o, std::span<const Entry> entries,
                                                    ioutil::FileBatch* with = nullptr) {
    std::vector<codec::ValueRef> refs;
    refs.reserve(entries.size());
    for (const Entry& entry : entries) refs.push_back(codec::ValueRef::Of(entry));
    return appendEntries(o, refs, [entries] { return base::Format("%+v", entries.front()); }, with);
  }

  template <typename E>
  friend base::Result<diskJournal<E>> makeDiskJournal(std::shared_ptr<const tarncodec::Codec> codec,
                                                      std::string dir, bool lenient);

 private:
  using diskJournalBase::diskJournalBase;
};

// Reads the ordinal files of `dir`, creating nothing. A journal over a missing
// directory is empty; an ordinal file that does not parse fails, unless
// `lenient`: then it counts as missing and is noted as torn.
template <typename Entry>
base::Result<diskJournal<Entry>> makeDiskJournal(std::shared_ptr<const tarncodec::Codec> codec, std::string dir,
                                                 bool lenient = false) {
  diskJournal<Entry> j(std::move(codec), std::move(dir));
  TARN_RETURN_IF_ERROR(j.readOrdinalsFromDisk(lenient));
  return j;
}

}  // namespace libtarn
