// The quota records that the block server returns: usage per kind, per folder
// and in total. Tables missing from a reply count as empty.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/nullable.h"
#include "base/result.h"
#include "codec/record.h"
#include "tarncodec/codec.h"

namespace tarnblock {

// A kind of quota usage. Kinds 0 to 2 are counted; 0 is the stored usage.
using UsageType = int32_t;
inline constexpr UsageType kMaxCountedUsageType = 2;
inline constexpr UsageType kMaxUsageType = 3;

// How two counts combine, for example by addition or by taking the larger.
using Combine = std::function<int64_t(int64_t mine, int64_t theirs)>;

// Addition that stops at the 64-bit limits: counts come from the server.
int64_t SaturatingAdd(int64_t a, int64_t b);

struct UsageStat {
  base::Map<UsageType, int64_t> Bytes;
  base::Map<UsageType, int64_t> Blocks;
  // Carried unchanged.
  int64_t Mtime = 0;

  TARN_CODEC_RECORD(UsageStat, TARN_CODEC_FIELD(Bytes, "Bytes"), TARN_CODEC_FIELD(Blocks, "Blocks"),
                    TARN_CODEC_FIELD(Mtime, "Mtime"));

  // Whether the byte count of any kind 0 to 3 is not zero.
  bool NonZero() const;
  // One block of change: its bytes added, a block counted up (or down for a
  // negative change). A zero change or an uncounted kind changes nothing.
  void AccumOne(int64_t change, UsageType usage);
  // Each count of other combined into this one's; nothing for no other.
  void Accum(const UsageStat* other, const Combine& combine);

  friend bool operator==(const UsageStat&, const UsageStat&) = default;
};

struct QuotaInfo {
  base::Map<std::string, UsageStat> Folders;
  std::optional<UsageStat> Total;
  int64_t Limit = 0;

  TARN_CODEC_RECORD(QuotaInfo, TARN_CODEC_FIELD(Folders, "Folders"), TARN_CODEC_FIELD(Total, "Total"),
                    TARN_CODEC_FIELD(Limit, "Limit"));

  // The change counted for the folder (whose entry is made if missing) and in
  // the total.
  void AccumOne(int64_t change, const std::string& folder, UsageType usage);
  // The other's total and folders combined into these, made where missing.
  // The limit is not touched.
  void Accum(const QuotaInfo* other, const Combine& combine);

  base::Result<base::Bytes> ToBytes(const tarncodec::Codec& codec) const;

  friend bool operator==(const QuotaInfo&, const QuotaInfo&) = default;
};

base::Result<QuotaInfo> QuotaInfoDecode(std::span<const uint8_t> bytes, const tarncodec::Codec& codec);

}  // namespace tarnblock
