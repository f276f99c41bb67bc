/*
 * Counts single usage changes, merges quota records and converts them through a codec. QuotaInfo
 * passes a change or a merge on to its folders and its total, and UsageStat applies it to the byte
 * and block tables. Merging uses the caller's combine function, while single changes always go
 * through SaturatingAdd.
 */
#include "tarnblock/quota.h"

#include <limits>

namespace tarnblock {
namespace {

void AccumTable(base::Map<UsageType, int64_t>& mine, const base::Map<UsageType, int64_t>& theirs,
                const Combine& combine) {
  for (const auto& [usage, count] : theirs) {
    // A usage missing here starts at 0, and combine sees that 0: taking the smaller of 0 and 5
    // would store 0. Entries that only this table has are left alone.
    int64_t& entry = mine[usage];
    entry = combine(entry, count);
  }
}

}  // namespace

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Addition overflows only when both numbers have the same sign, so the sign of b tells which
  // limit was passed.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

bool UsageStat::NonZero() const {
  for (UsageType usage = 0; usage <= kMaxUsageType; ++usage) {
    auto it = Bytes.find(usage);
    if (it != Bytes.end() && it->second != 0) return true;
  }
  return false;
}

void UsageStat::AccumOne(int64_t change, UsageType usage) {
  // Returning before the subscripts matters, as they would insert entries for ignored changes.
  if (change == 0 || usage < 0 || usage > kMaxCountedUsageType) return;
  Bytes[usage] = SaturatingAdd(Bytes[usage], change);
  Blocks[usage] = SaturatingAdd(Blocks[usage], change > 0 ? 1 : -1);
}

void UsageStat::Accum(const UsageStat* other, const Combine& combine) {
  if (other == nullptr) return;
  AccumTable(Bytes, other->Bytes, combine);
  AccumTable(Blocks, other->Blocks, combine);
}

void QuotaInfo::AccumOne(int64_t change, const std::string& folder, UsageType usage) {
  // The subscript makes the folder's entry even when the change is then ignored.
  Folders[folder].AccumOne(change, usage);
  // A reply without a total still counts.
  if (!Total) Total.emplace();
  Total->AccumOne(change, usage);
}

void QuotaInfo::Accum(const QuotaInfo* other, const Combine& combine) {
  if (other == nullptr) return;
  if (!Total) Total.emplace();
  // An absent total is passed as null and adds nothing, but this record's own total now exists.
  Total->Accum(other->Total ? &*other->Total : nullptr, combine);
  for (const auto& [folder, stat] : other->Folders) Folders[folder].Accum(&stat, combine);
}

base::Result<base::Bytes> QuotaInfo::ToBytes(const tarncodec::Codec& codec) const { return codec.Encode(*this); }

base::Result<QuotaInfo> QuotaInfoDecode(std::span<const uint8_t> bytes, const tarncodec::Codec& codec) {
  QuotaInfo info;
  if (base::Error err = codec.Decode(bytes, &info)) return err;
  return info;
}

}  // namespace tarnblock
