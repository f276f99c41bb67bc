#include "dokan/records.h"

#include <algorithm>

#include "platform/winapi/filetime.h"
#include "platform/winapi/utf16.h"

namespace dokan {
namespace {

FILETIME ToFiletime(base::Time t) {
  const uint64_t v = winapi::FileTimeFromTime(t);
  return FILETIME{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

uint32_t High(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t Low(uint64_t v) { return static_cast<uint32_t>(v); }

}  // namespace

std::string StringFromUtf16(const char16_t* text) {
  if (text == nullptr) return {};
  base::Result<std::string> s = winapi::Utf8FromUtf16(winapi::Utf16View(text));
  return s.ok() ? std::move(s).value() : std::string();
}

bool WriteUtf16Buffer(const std::string& text, char16_t* buffer, size_t units) {
  if (buffer == nullptr || units == 0) return false;
  base::Result<std::u16string> wide = winapi::Utf16FromUtf8(text);
  if (!wide.ok() || wide->size() + 1 >= units) {
    buffer[0] = 0;
    return false;
  }
  std::copy(wide->begin(), wide->end(), buffer);
  buffer[wide->size()] = 0;
  return true;
}

void CopyStat(const Stat& stat, BY_HANDLE_FILE_INFORMATION& out) {
  out.dwFileAttributes = stat.FileAttributes;
  out.ftCreationTime = ToFiletime(stat.Creation);
  out.ftLastAccessTime = ToFiletime(stat.LastAccess);
  out.ftLastWriteTime = ToFiletime(stat.LastWrite);
  out.dwVolumeSerialNumber = stat.VolumeSerialNumber;
  out.nFileSizeHigh = High(static_cast<uint64_t>(stat.FileSize));
  out.nFileSizeLow = Low(static_cast<uint64_t>(stat.FileSize));
  out.nNumberOfLinks = stat.NumberOfLinks == 0 ? 1 : stat.NumberOfLinks;
  out.nFileIndexHigh = High(stat.FileIndex);
  out.nFileIndexLow = Low(stat.FileIndex);
}

base::Error FillFindEntry(const NamedStat& entry, WIN32_FIND_DATAW& data, PFillFindData fill,
                          DOKAN_FILE_INFO* fi) {
  data.dwFileAttributes = entry.FileAttributes;
  data.ftCreationTime = ToFiletime(entry.Creation);
  data.ftLastAccessTime = ToFiletime(entry.LastAccess);
  data.ftLastWriteTime = ToFiletime(entry.LastWrite);
  data.nFileSizeHigh = High(static_cast<uint64_t>(entry.FileSize));
  data.nFileSizeLow = Low(static_cast<uint64_t>(entry.FileSize));
  data.dwReserved0 = entry.ReparsePointTag;
  (void)WriteUtf16Buffer(entry.Name, data.cFileName, MAX_PATH);  // too long lists as empty
  // The record is reused: an entry without a short name must not show the last one's.
  data.cAlternateFileName[0] = 0;
  if (!entry.ShortName.empty()) {
    (void)WriteUtf16Buffer(entry.ShortName, data.cAlternateFileName, 14);
  }
  if (fill != nullptr && fill(&data, fi) != 0) return base::NewError("Find out of space");
  return {};
}

}  // namespace dokan
