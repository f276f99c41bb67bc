/*
 * Stores each barrier record as a checksum followed by its encoded bytes, in one of two files
 * picked by whether the sequence number is odd or even. Reading tries both slots and keeps the
 * higher sequence number; a slot that fails its checksum or decoding counts as absent, not as an
 * error. Writing relies on the caller to pass the newest record, since that alone decides the next
 * number and so which slot is overwritten.
 */
#include "libtarn/journal/tlf/tlf_journal_barrier.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "ioutil/write_file.h"
#include "tarnhash/hash.h"

namespace libtarn {

namespace {

// A slot holds the checksum (the first bytes of the SHA-256 of the record)
// and then the record.
constexpr size_t kSumBytes = 8;

base::Bytes sumOf(std::span<const uint8_t> record) {
  const auto [digest, type] = tarnhash::DoRawDefaultHash(record);
  (void)type;
  return base::Bytes(std::span<const uint8_t>(digest.data(), kSumBytes));
}

// The slot's record; nothing when it is missing or torn.
base::Result<std::optional<journalBarrier>> readSlot(const tarncodec::Codec& codec, const std::string& path) {
  base::Result<base::Bytes> bytes = ioutil::ReadFile(path);
  if (!bytes.ok() && ioutil::IsNotExist(bytes.error())) return std::optional<journalBarrier>();
  TARN_RETURN_IF_ERROR(bytes.error());
  const std::span<const uint8_t> all = bytes->span();
  // With 8 bytes or fewer there is no record behind the checksum, and subspan below needs at least
  // that many bytes.
  if (all.size() <= kSumBytes) return std::optional<journalBarrier>();
  const std::span<const uint8_t> record = all.subspan(kSumBytes);
  const base::Bytes sum = sumOf(record);
  if (!std::equal(sum.span().begin(), sum.span().end(), all.begin())) return std::optional<journalBarrier>();
  journalBarrier b;
  if (codec.Decode(record, &b)) return std::optional<journalBarrier>();
  return std::optional<journalBarrier>(std::move(b));
}

}  // namespace

std::string journalBarrierPath(const std::string& dir, int slot) { return base::Format("%s/barrier.%d", dir, slot); }

base::Result<std::optional<journalBarrier>> readJournalBarrier(const tarncodec::Codec& codec,
                                                               const std::string& dir) {
  std::optional<journalBarrier> newest;
  for (int slot = 0; slot < 2; ++slot) {
    TARN_ASSIGN_OR_RETURN(std::optional<journalBarrier> b, readSlot(codec, journalBarrierPath(dir, slot)));
    if (b && (!newest || b->Seq > newest->Seq)) newest = std::move(b);
  }
  return newest;
}

base::Result<journalBarrier> writeJournalBarrier(const tarncodec::Codec& codec, const std::string& dir,
                                                 journalBarrier b, const std::optional<journalBarrier>& last) {
  b.Seq = last ? last->Seq + 1 : 1;
  TARN_ASSIGN_OR_RETURN(base::Bytes record, codec.Encode(b));
  base::Bytes framed = sumOf(record.span());
  framed.Append(record.span());
  // Consecutive numbers differ in parity: after Seq 4 in barrier.0 comes Seq 5 in barrier.1.
  // Without a last record, Seq is 1 and barrier.1 is written.
  const std::string path = journalBarrierPath(dir, static_cast<int>(b.Seq % 2));
  TARN_RETURN_IF_ERROR(ioutil::WriteInPlace(path, framed.span(), 0600));
  return b;
}

base::Error removeJournalBarriers(const std::string& dir) {
  for (int slot = 0; slot < 2; ++slot) {
    base::Error err = ioutil::Remove(journalBarrierPath(dir, slot));
    // A slot already gone counts as removed, so a repeated call succeeds.
    if (err && !ioutil::IsNotExist(err)) return err;
  }
  return {};
}

}  // namespace libtarn
