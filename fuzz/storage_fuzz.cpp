// The on-disk records of the journals and the block store over arbitrary
// bytes: the first byte picks the reader, the rest is the file's content. What
// reads must survive its own round trip; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_files.h"
#include "fuzz_support.h"
#include "ioutil/fs.h"
#include "libtarn/storage/block_disk_store.h"
#include "libtarn/storage/journal_ordinal.h"
#include "libtarn/storage/md_id_journal.h"
#include "tarncodec/codec.h"

namespace {

using fuzz::Check;
using fuzz::Codec;

template <typename T>
void RoundTrip(const T& value) {
  base::Result<base::Bytes> bytes = Codec()->Encode(value);
  if (!bytes.ok()) return;
  T again;
  Check(Codec()->Decode(*bytes, &again).ok());
  Check(Codec()->Encode(again)->view() == bytes->view());
}

void ReadJournal(std::span<const uint8_t> in) {
  const std::string dir = fuzz::TempFolder() + "/journal";
  fuzz::PutOneRecordJournal(dir, in);
  base::Result<libtarn::mdIDJournal> j = libtarn::makeMdIDJournal(Codec(), dir);
  Check(j.ok());
  base::Result<libtarn::mdIDJournalRange> range = j->getEntryRange(tarnmd::Revision{1}, tarnmd::Revision{1});
  if (!range.ok()) return;
  Check(range->entries.size() == 1);
  RoundTrip(range->entries[0]);
}

void ReadBlockRecord(std::span<const uint8_t> in) {
  const libtarn::blockDiskStore store(Codec(), fuzz::TempFolder() + "/blocks");
  static const tarnblock::ID id = *tarnblock::MakePermanentID(base::AsBytes("fuzz"));
  const std::string block_dir = *store.blockPath(id);
  Check(ioutil::MkdirAll(block_dir, 0700).ok());
  fuzz::PutFile(block_dir + "/refs", in);
  base::Result<libtarn::blockJournalInfo> info = store.getInfo(id);
  if (!info.ok()) return;
  RoundTrip(*info);
  for (const auto& [nonce, entry] : info->Refs) {
    // A record may file an entry under another nonce than its context's.
    base::Result<bool> held = store.hasContext(id, entry.Context);
    if (nonce == entry.Context.GetRefNonce()) Check(held.ok() && *held);
  }
  (void)store.getAllRefsForTest();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> in(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
      base::Result<libtarn::journalOrdinal> o = libtarn::makeJournalOrdinal(text);
      if (o.ok()) Check(*libtarn::makeJournalOrdinal(String(*o)) == *o);
      break;
    }
    case 1:
      ReadJournal(in);
      break;
    default:
      ReadBlockRecord(in);
      break;
  }
  return 0;
}
