/*
 * Cleans, joins and splits paths as text alone: the disk is never consulted, so a ".." after a
 * symbolic link is resolved by name.
 */
#include "libob/util/filepath.h"

namespace libob {

// Keeps a stack of parts: "/../a//b/./c/.." drops the leading ".." since nothing is above the
// root, pops "c" and gives "/a/b". In a relative path leading ".." parts stay: "../../a" is
// unchanged.
std::string FilepathClean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == kPathSeparator;
  std::vector<std::string_view> parts;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(kPathSeparator, start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // dropped
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? std::string(1, kPathSeparator) : std::string();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kPathSeparator;
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string FilepathJoin(const std::vector<std::string>& elements) {
  std::string joined;
  for (const std::string& e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += kPathSeparator;
    joined += e;
  }
  // Cleaning an empty text would give ".", so it is returned as it is.
  return joined.empty() ? joined : FilepathClean(joined);
}

std::string FilepathJoin(std::initializer_list<std::string_view> elements) {
  return FilepathJoin(std::vector<std::string>(elements.begin(), elements.end()));
}

std::string FilepathBase(std::string_view path) {
  while (path.size() > 1 && path.back() == kPathSeparator) path.remove_suffix(1);
  if (path.empty()) return ".";
  const size_t slash = path.rfind(kPathSeparator);
  // "/a/b//" has become "/a/b" and gives "b"; a lone "/" stays "/".
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

}  // namespace libob
