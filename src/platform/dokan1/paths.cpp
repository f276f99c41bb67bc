/*
 * Converts between the kernel's UTF-8 names and UTF-16 backslash paths, working on text alone.
 * WindowsPath and ChildPath report failure as a negative errno, LinuxName and RebasePath as false,
 * and on failure the caller's string keeps what it held.
 */
#include "platform/dokan1/paths.h"

#include <cerrno>

#include "platform/winapi/utf16.h"

namespace dokan1 {

int WindowsPath(const char* path, std::u16string* out) {
  std::string_view text(path);
  if (text.find('\\') != std::string_view::npos) return -EINVAL;
  auto utf16 = winapi::Utf16FromUtf8(text);
  if (!utf16.ok()) return -EILSEQ;
  std::u16string& result = utf16.value();
  for (char16_t& c : result) {
    if (c == u'/') c = u'\\';
  }
  // An empty input becomes the root too, so a result is never empty.
  if (result.empty()) result = u"\\";
  *out = std::move(result);
  return 0;
}

int ChildPath(std::u16string_view directory, std::string_view name, std::u16string* out) {
  if (name.find('\\') != std::string_view::npos) return -EINVAL;
  auto utf16 = winapi::Utf16FromUtf8(name);
  if (!utf16.ok()) return -EILSEQ;
  // Sized once: every lookup and removal makes one.
  const bool separated = !directory.empty() && directory.back() == u'\\';
  out->clear();
  out->reserve(directory.size() + (separated ? 0 : 1) + utf16->size());
  *out += directory;
  // The root already ends in a separator: "\" and "a" give "\a", "\a" and "b" give "\a\b".
  if (!separated) *out += u'\\';
  *out += *utf16;
  return 0;
}

bool LinuxName(std::u16string_view name, std::string* out) {
  if (name.empty() || name == u"." || name == u"..") return false;
  auto utf8 = winapi::Utf8FromUtf16(name);
  if (!utf8.ok() || utf8->find('/') != std::string::npos) return false;
  *out = std::move(utf8.value());
  return true;
}

bool RebasePath(std::u16string& path, std::u16string_view from, std::u16string_view to) {
  if (!std::u16string_view(path).starts_with(from)) return false;
  // Only whole components match: from "\a" to "\c", "\a\b" becomes "\c\b" while "\ab" stays as it
  // is.
  if (path.size() != from.size() && path[from.size()] != u'\\') return false;
  path.replace(0, from.size(), to);
  return true;
}

std::string PathForLog(std::u16string_view path) {
  auto utf8 = winapi::Utf8FromUtf16(path);
  return utf8.ok() ? *utf8 : "<invalid UTF-16>";
}

}  // namespace dokan1
