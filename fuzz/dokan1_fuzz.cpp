// Names and descriptors that cross between Linux and the program: arbitrary
// bytes as UTF-8 paths, as UTF-16 names, as security descriptors and as access
// lists. What converts converts back to exactly the input; nothing crashes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/dokan1/access_list.h"
#include "platform/dokan1/paths.h"
#include "platform/dokan1/security_descriptor.h"
#include "platform/winapi/sid.h"
#include "platform/winapi/utf16.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto utf16 = winapi::Utf16FromUtf8(text); utf16.ok()) {
    auto back = winapi::Utf8FromUtf16(*utf16);
    Check(back.ok() && *back == text);
  }

  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  if (auto utf8 = winapi::Utf8FromUtf16(units); utf8.ok()) {
    auto back = winapi::Utf16FromUtf8(*utf8);
    Check(back.ok() && *back == units);
  }
  std::string name;
  if (dokan1::LinuxName(units, &name)) Check(name.find('/') == std::string::npos);

  const std::string path = "/" + text.substr(0, text.find('\0'));
  std::u16string windows_path;
  if (dokan1::WindowsPath(path.c_str(), &windows_path) == 0) {
    Check(windows_path[0] == u'\\');
    Check(dokan1::PathForLog(windows_path).size() == path.size());
  }

  const dokan1::OwnerAndGroup parts = dokan1::ReadOwnerAndGroup({data, size});
  for (const auto* sid : {&parts.owner, &parts.group}) {
    Check(sid->empty() || winapi::SidLength(*sid) == sid->size());
  }
  std::u16string child;
  if (dokan1::ChildPath(u"\\d", text, &child) == 0) Check(child.starts_with(u"\\d\\"));

  // An access list, alone and as a descriptor's: what reads writes back to a
  // list that reads the same, and the mode it gives is permission bits only.
  const std::vector<uint8_t> owner = winapi::UnixUserSid(1000);
  const std::vector<uint8_t> group = winapi::UnixGroupSid(100);
  const std::optional<std::vector<uint8_t>> lists[] = {std::vector<uint8_t>(data, data + size),
                                                       dokan1::ReadAccessListPart({data, size})};
  for (const auto& list : lists) {
    if (!list) continue;
    const auto entries = dokan1::ReadAccessList(*list);
    if (!entries) continue;
    Check(dokan1::ReadAccessList(dokan1::WriteAccessList(*entries)) == *entries);
    Check((dokan1::ModeFromAccessList(*entries, owner, group) & ~0777u) == 0);
    const auto changed = dokan1::AccessListForMode(*entries, 0751, owner, group);
    Check(dokan1::ModeFromAccessList(changed, owner, group) == 0751);
  }
  return 0;
}
