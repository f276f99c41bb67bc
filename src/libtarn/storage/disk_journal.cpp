#include "libtarn/storage/disk_journal.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "base/fatal.h"
#include "ioutil/errors.h"
#include "ioutil/file_batch.h"
#include "ioutil/fs.h"
#include "tarncodec/helpers.h"

namespace libtarn::internal {
namespace {

base::Error notExist() { return base::Wrap(ioutil::SystemError(ENOENT)); }

// Missing file: no ordinal and no error.
base::Result<std::optional<journalOrdinal>> readOrdinalFromDisk(const std::string& path) {
  base::Result<base::Bytes> text = ioutil::ReadFile(path);
  if (!text.ok() && ioutil::IsNotExist(text.error())) return std::optional<journalOrdinal>();
  TARN_RETURN_IF_ERROR(text.error());
  TARN_ASSIGN_OR_RETURN(journalOrdinal o, makeJournalOrdinal(text->view()));
  return std::optional<journalOrdinal>(o);
}

// An ordinal file is the journal's own, made 0600, and replaced whole
// whether it was there or torn past reading.
void addOrdinalFile(ioutil::FileBatch& batch, std::string path, journalOrdinal o,
                    ioutil::FileBatch::Order order = ioutil::FileBatch::Order::kAny) {
  batch.AddNew(std::move(path), base::AsBytes(String(o)), 0600, ioutil::FileBatch::Errors::kFile, order);
}

base::Error writeOrdinalToDisk(const std::string& path, journalOrdinal o) {
  ioutil::FileBatch batch;
  addOrdinalFile(batch, path, o);
  return batch.Commit();
}

base::Result<std::vector<base::Bytes>> encodeRecords(const tarncodec::Codec& codec,
                                                     std::span<const codec::ValueRef> entries) {
  std::vector<base::Bytes> records;
  records.reserve(entries.size());
  for (const codec::ValueRef& entry : entries) {
    TARN_ASSIGN_OR_RETURN(base::Bytes record, codec.Encode(entry));
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

std::string diskJournalBase::earliestPath() const { return dir_ + "/EARLIEST"; }
std::string diskJournalBase::latestPath() const { return dir_ + "/LATEST"; }
std::string diskJournalBase::journalEntryPath(journalOrdinal o) const { return dir_ + "/" + String(o); }

base::Error diskJournalBase::readOrdinalsFromDisk(bool lenient) {
  const auto read = [lenient](const std::string& path, bool& valid, journalOrdinal& o, bool& torn) -> base::Error {
    base::Result<std::optional<journalOrdinal>> got = readOrdinalFromDisk(path);
    if (!got.ok()) {
      // A file that reads but does not parse; a failing read stays an error.
      if (!lenient || ioutil::ReadFile(path).error()) return got.error();
      torn = true;
      return {};
    }
    if (*got) {
      valid = true;
      o = **got;
    }
    return {};
  };
  TARN_RETURN_IF_ERROR(read(earliestPath(), earliestValid_, earliest_, earliestTorn_));
  return read(latestPath(), latestValid_, latest_, latestTorn_);
}

std::optional<journalOrdinal> diskJournalBase::earliestOnDisk() const {
  if (!earliestValid_) return std::nullopt;
  return earliest_;
}

std::optional<journalOrdinal> diskJournalBase::latestOnDisk() const {
  if (!latestValid_) return std::nullopt;
  return latest_;
}

base::Result<std::vector<journalOrdinal>> diskJournalBase::listEntryOrdinals() const {
  std::vector<journalOrdinal> out;
  base::Result<std::vector<ioutil::FileInfo>> entries = ioutil::ReadDir(dir_);
  if (!entries.ok() && ioutil::IsNotExist(entries.error())) return out;
  TARN_RETURN_IF_ERROR(entries.error());
  for (const ioutil::FileInfo& entry : *entries) {
    // Temporary files and the ordinal files have other names.
    base::Result<journalOrdinal> o = makeJournalOrdinal(entry.name);
    if (o.ok() && entry.IsRegular()) out.push_back(*o);
  }
  std::sort(out.begin(), out.end());
  return out;
}

base::Error diskJournalBase::removeEntryFile(journalOrdinal o) {
  base::Error err = ioutil::Remove(journalEntryPath(o));
  if (err && !ioutil::IsNotExist(err)) return err;
  return {};
}

base::Error diskJournalBase::setRange(journalOrdinal earliest, std::optional<journalOrdinal> latest) {
  TARN_RETURN_IF_ERROR(ioutil::MkdirAll(dir_, 0700));
  if (!latest) {
    base::Error err = ioutil::Remove(latestPath());
    if (err && !ioutil::IsNotExist(err)) return err;
    latestValid_ = false;
    latest_ = journalOrdinal{};
  }
  TARN_RETURN_IF_ERROR(writeEarliestOrdinal(earliest));
  earliestTorn_ = false;
  if (latest) {
    TARN_RETURN_IF_ERROR(writeLatestOrdinal(*latest));
    latestTorn_ = false;
  }
  return {};
}

std::optional<std::pair<journalOrdinal, journalOrdinal>> diskJournalBase::range() const {
  if (isEmpty()) return std::nullopt;
  return std::make_pair(earliest_, latest_);
}

base::Result<journalOrdinal> diskJournalBase::readEarliestOrdinal() const {
  if (isEmpty()) return notExist();
  return earliest_;
}

base::Result<journalOrdinal> diskJournalBase::readLatestOrdinal() const {
  if (isEmpty()) return notExist();
  return latest_;
}

base::Error diskJournalBase::writeEarliestOrdinal(journalOrdinal o) {
  TARN_RETURN_IF_ERROR(writeOrdinalToDisk(earliestPath(), o));
  earliestValid_ = true;
  earliest_ = o;
  return {};
}

base::Error diskJournalBase::writeLatestOrdinal(journalOrdinal o) {
  TARN_RETURN_IF_ERROR(writeOrdinalToDisk(latestPath(), o));
  latestValid_ = true;
  latest_ = o;
  return {};
}

base::Error diskJournalBase::readEntry(journalOrdinal o, codec::TargetRef entry) const {
  return tarncodec::DeserializeFromFile(*codec_, journalEntryPath(o), entry);
}

base::Error diskJournalBase::writeEntry(journalOrdinal o, codec::ValueRef entry) {
  return tarncodec::SerializeToFile(*codec_, entry, journalEntryPath(o));
}

base::Result<journalOrdinal> diskJournalBase::appendEntries(std::optional<journalOrdinal> o,
                                                            std::span<const codec::ValueRef> entries,
                                                            const std::function<std::string()>& describe,
                                                            ioutil::FileBatch* with) {
  if (entries.empty()) base::Fatal("a journal append needs a record");
  ioutil::FileBatch own;
  ioutil::FileBatch& batch = with != nullptr ? *with : own;
  // A record that cannot follow still lets the change it goes with happen.
  const auto refused = [&](base::Error err) -> base::Result<journalOrdinal> {
    if (base::Error written = batch.Commit()) return written;
    return err;
  };
  const bool was_empty = isEmpty();
  base::Result<journalOrdinal> first = nextAppendOrdinal(o, entries.size(), describe);
  if (!first.ok()) return refused(first.error());
  // A journal that holds records has its folder: they are in it. An emptied
  // one keeps its folder with its "EARLIEST", unless its owner removed it; a
  // cleared one lost both.
  if (was_empty) {
    const base::Error err = earliestValid_ ? ioutil::MkdirAll(dir_, 0700) : ioutil::MkdirAllNew(dir_, 0700);
    if (err) return refused(err);
  }
  base::Result<std::vector<base::Bytes>> records = encodeRecords(*codec_, entries);
  if (!records.ok()) return refused(records.error());
  const size_t count = records->size();
  const size_t before = batch.size();
  const journalOrdinal last = addAppendFiles(batch, *first, std::move(records).value(), was_empty);
  base::Error err = batch.Commit();
  // The ordinals in memory follow the files that were replaced.
  const size_t ours = batch.installed() > before ? batch.installed() - before : 0;
  followInstalledOrdinals(ours > count ? ours - count : 0, was_empty, *first, last);
  TARN_RETURN_IF_ERROR(err);
  return *first;
}

base::Result<journalOrdinal> diskJournalBase::nextAppendOrdinal(std::optional<journalOrdinal> o, size_t count,
                                                                const std::function<std::string()>& describe) const {
  journalOrdinal first = o.value_or(firstJournalOrdinal);
  if (!isEmpty()) {
    if (latest_ == maxJournalOrdinal) return base::Errorf("Ordinal rollover for %s", describe());
    first = journalOrdinal{Number(latest_) + 1};
    if (o && *o != first) return base::Errorf("%v unexpectedly does not follow %v for %s", *o, latest_, describe());
  }
  if (Number(maxJournalOrdinal) - Number(first) < count - 1) return base::Errorf("Ordinal rollover for %s", describe());
  return first;
}

journalOrdinal diskJournalBase::addAppendFiles(ioutil::FileBatch& batch, journalOrdinal first,
                                               std::vector<base::Bytes> records, bool wasEmpty) const {
  // The records, then "EARLIEST" for a first record, then "LATEST", which
  // lasts only after everything before it, so that it never names a record
  // that a crash lost.
  for (size_t i = 0; i < records.size(); ++i) {
    // A record is no part of the journal until "LATEST" names it.
    batch.AddFresh(journalEntryPath(journalOrdinal{Number(first) + i}), std::move(records[i]), 0600);
  }
  const journalOrdinal last{Number(first) + records.size() - 1};
  if (wasEmpty) addOrdinalFile(batch, earliestPath(), first);
  addOrdinalFile(batch, latestPath(), last, ioutil::FileBatch::Order::kAfter);
  return last;
}

void diskJournalBase::followInstalledOrdinals(size_t ordinals, bool wasEmpty, journalOrdinal first,
                                              journalOrdinal last) {
  if (wasEmpty && ordinals >= 1) {
    earliestValid_ = true;
    earliest_ = first;
  }
  if (ordinals == (wasEmpty ? 2u : 1u)) {
    latestValid_ = true;
    latest_ = last;
  }
}

base::Result<bool> diskJournalBase::removeEarliest(std::vector<std::string>* leftRecords) {
  if (isEmpty()) return notExist();
  return removeThrough(earliest_, leftRecords);
}

base::Result<bool> diskJournalBase::removeThrough(journalOrdinal last, std::vector<std::string>* leftRecords) {
  if (isEmpty()) return notExist();
  if (last < earliest_ || latest_ < last) {
    return base::Errorf("%v is not in the journal of %v through %v", last, earliest_, latest_);
  }
  const journalOrdinal old = earliest_;
  const bool emptied = last == latest_;
  if (emptied) {
    // Only "LATEST" goes: the directory and "EARLIEST" stay for the next
    // record, which writes both ordinals again, so that emptying a journal
    // costs no directory or second file to remove and make again.
    if (last != old) {
      if (base::Error err = writeEarliestOrdinal(last)) return {false, err};
    }
    TARN_RETURN_IF_ERROR(ioutil::Remove(latestPath()));
    latestValid_ = false;
    latest_ = journalOrdinal{};
  } else if (base::Error err = writeEarliestOrdinal(journalOrdinal{Number(last) + 1})) {
    return {false, err};
  }
  for (uint64_t n = Number(old);; ++n) {
    if (leftRecords != nullptr) {
      leftRecords->push_back(journalEntryPath(journalOrdinal{n}));
    } else if (base::Error err = ioutil::Remove(journalEntryPath(journalOrdinal{n}))) {
      return {emptied, err};
    }
    if (n == Number(last)) break;
  }
  return emptied;
}

base::Error diskJournalBase::clear() {
  TARN_RETURN_IF_ERROR(ioutil::Remove(earliestPath()));
  earliestValid_ = false;
  earliest_ = journalOrdinal{};
  TARN_RETURN_IF_ERROR(ioutil::Remove(latestPath()));
  latestValid_ = false;
  latest_ = journalOrdinal{};
  return ioutil::RemoveAll(dir_);
}

base::Result<std::string> diskJournalBase::move(const std::string& new_dir) {
  base::Error err = ioutil::Rename(dir_, new_dir);
  if (err && !ioutil::IsNotExist(err)) return err;
  // Only a journal that has no directory yet moves without one; a missing
  // parent of the new path must not leave the records behind unnoticed.
  if (err && ioutil::Stat(dir_).ok()) return err;
  std::string old = std::move(dir_);
  dir_ = new_dir;
  return old;
}

}  // namespace libtarn::internal
