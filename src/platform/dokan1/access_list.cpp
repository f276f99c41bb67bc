#include "platform/dokan1/access_list.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/dokan1/dokan.h"
#include "platform/dokan1/little_endian.h"
#include "platform/winapi/sid.h"

namespace dokan1 {
namespace {

constexpr uint8_t kRevision = 2;
constexpr size_t kListHeader = 8;
constexpr size_t kEntryHeader = 8;

constexpr uint32_t kGenericAll = 0x10000000;
constexpr uint32_t kGenericExecute = 0x20000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kGenericRead = 0x80000000;

// The rights that make up r, w and x, and what each grants when written.
struct Permission {
  mode_t bit;  // within 07
  uint32_t data_right;
  uint32_t generic_right;
  uint32_t granted;
};
constexpr Permission kPermissions[] = {
    {04, FILE_READ_DATA, kGenericRead, FILE_GENERIC_READ},
    {02, FILE_WRITE_DATA, kGenericWrite, FILE_GENERIC_WRITE},
    {01, FILE_EXECUTE, kGenericExecute, FILE_GENERIC_EXECUTE},
};

bool Names(const AccessEntry& entry, std::span<const uint8_t> sid) {
  return !sid.empty() && std::equal(entry.sid.begin(), entry.sid.end(), sid.begin(), sid.end());
}

bool Grants(uint32_t mask, const Permission& p) {
  return mask & (p.data_right | p.generic_right | kGenericAll);
}

// The bits (within 07) that the entries give `sid`.
mode_t BitsFor(const std::vector<AccessEntry>& entries, std::span<const uint8_t> sid) {
  mode_t granted = 0, decided = 0;
  for (const AccessEntry& entry : entries) {
    if ((entry.flags & kInheritOnly) || !Names(entry, sid)) continue;
    if (entry.type != kAccessAllowed && entry.type != kAccessDenied) continue;
    for (const Permission& p : kPermissions) {
      if ((decided & p.bit) || !Grants(entry.mask, p)) continue;
      decided |= p.bit;
      if (entry.type == kAccessAllowed) granted |= p.bit;
    }
  }
  return granted;
}

uint32_t MaskFor(mode_t bits) {
  uint32_t mask = 0;
  for (const Permission& p : kPermissions) {
    if (bits & p.bit) mask |= p.granted;
  }
  return mask;
}

}  // namespace

std::optional<std::vector<AccessEntry>> ReadAccessList(std::span<const uint8_t> list) {
  if (list.size() < kListHeader || list[0] != kRevision) return std::nullopt;
  const size_t size = Read16(list, 2);
  const size_t count = Read16(list, 4);
  if (size < kListHeader || size > list.size()) return std::nullopt;
  list = list.first(size);
  std::vector<AccessEntry> entries;
  size_t at = kListHeader;
  for (size_t i = 0; i < count; ++i) {
    if (list.size() - at < kEntryHeader) return std::nullopt;
    const size_t entry_size = Read16(list, at + 2);
    if (entry_size < kEntryHeader || entry_size > list.size() - at) return std::nullopt;
    const auto sid = list.subspan(at + kEntryHeader, entry_size - kEntryHeader);
    const size_t sid_length = winapi::SidLength(sid);
    if (sid_length == 0) return std::nullopt;
    entries.push_back(AccessEntry{list[at], list[at + 1], Read32(list, at + 4),
                                  {sid.begin(), sid.begin() + sid_length}});
    at += entry_size;
  }
  return entries;
}

std::vector<uint8_t> WriteAccessList(const std::vector<AccessEntry>& entries) {
  std::vector<uint8_t> list = {kRevision, 0, 0, 0, 0, 0, 0, 0};
  size_t count = 0;
  for (const AccessEntry& entry : entries) {
    const size_t size = (kEntryHeader + entry.sid.size() + 3) / 4 * 4;
    if (list.size() + size > UINT16_MAX) break;  // the sizes are 16-bit; the rest cannot fit
    ++count;
    list.push_back(entry.type);
    list.push_back(entry.flags);
    Append16(list, static_cast<uint16_t>(size));
    Append32(list, entry.mask);
    list.insert(list.end(), entry.sid.begin(), entry.sid.end());
    list.resize(list.size() + size - kEntryHeader - entry.sid.size(), 0);
  }
  Write16(list, 2, static_cast<uint16_t>(list.size()));
  Write16(list, 4, static_cast<uint16_t>(count));
  return list;
}

// S-1-1-0; read on every stat, so kept in place.
constexpr uint8_t kEveryoneSid[] = {winapi::SID_REVISION, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};

std::vector<uint8_t> EveryoneSid() { return {std::begin(kEveryoneSid), std::end(kEveryoneSid)}; }

mode_t ModeFromAccessList(const std::vector<AccessEntry>& entries,
                          std::span<const uint8_t> owner, std::span<const uint8_t> group) {
  return BitsFor(entries, owner) << 6 | BitsFor(entries, group) << 3 |
         BitsFor(entries, kEveryoneSid);
}

std::vector<AccessEntry> AccessListForMode(const std::vector<AccessEntry>& entries, mode_t mode,
                                           std::span<const uint8_t> owner,
                                           std::span<const uint8_t> group) {
  const std::vector<uint8_t> everyone = EveryoneSid();
  std::vector<AccessEntry> result;
  auto grant = [&](std::span<const uint8_t> sid, mode_t bits) {
    if (sid.empty()) return;
    result.push_back({kAccessAllowed, 0, MaskFor(bits), {sid.begin(), sid.end()}});
  };
  grant(owner, (mode >> 6) & 07);
  grant(group, (mode >> 3) & 07);
  grant(everyone, mode & 07);
  for (const AccessEntry& entry : entries) {
    if (!Names(entry, owner) && !Names(entry, group) && !Names(entry, everyone)) {
      result.push_back(entry);
    }
  }
  return result;
}

void MoveAccess(std::vector<AccessEntry>& entries, std::span<const uint8_t> from,
                std::span<const uint8_t> to) {
  if (from.empty() || to.empty()) return;
  for (AccessEntry& entry : entries) {
    if (Names(entry, from)) entry.sid.assign(to.begin(), to.end());
  }
}

}  // namespace dokan1
