/*
 * Splits names into base and extension and puts the conflict text or a counter between the two, so
 * that a renamed copy keeps its extension.
 */
#include "libtarn/cr/resolve/conflict_names.h"

#include "base/format.h"
#include "base/time_format.h"
#include "libtarn/blocks/block_types.h"

namespace libtarn {

std::pair<std::string, std::string> splitExtension(std::string_view name) {
  auto whole = [&] { return std::pair<std::string, std::string>(std::string(name), std::string()); };
  // Scans from the end down to index 1. Index 0 is left out, so the leading dot of ".bashrc" never
  // starts an extension.
  for (size_t i = name.size(); i-- > 1;) {
    const char c = name[i];
    if (c == ' ' || c == '/' || c == '\\') return whole();
    if (c != '.') continue;
    size_t split = i;
    // In "x.tar.gz" the last dot is at 5 and ".tar" starts at 1, so the split moves from 5 to 1.
    // In ".tar.gz" it moves to 0, and the name stays whole.
    if (i >= 4 && name.substr(i - 4, 4) == ".tar") split -= 4;
    if (split == 0 || name[split - 1] == '/' || name[split - 1] == '\\') return whole();
    return {std::string(name.substr(0, split)), std::string(name.substr(split))};
  }
  return whole();
}

std::string ConflictRenameHelper(const base::Time& t, const std::string& writer, const std::string& device,
                                 const std::string& original) {
  auto [base, ext] = splitExtension(original);
  return base::Format("%s.conflicted (%s's %s copy %s)%s", base, writer, device.empty() ? "unknown" : device,
                      base::FormatTime(t, "%Y-%m-%d"), ext);
}

base::Result<std::string> uniquifyName(const DirBlock& dir, const std::string& name) {
  if (!dir.Children.contains(name)) return name;
  auto [base, ext] = splitExtension(name);
  // If "a.txt" and "a (1).txt" are taken, the result is "a (2).txt".
  for (int n = 1; n <= 100; ++n) {
    std::string candidate = base::Format("%s (%d)%s", base, n, ext);
    if (!dir.Children.contains(candidate)) return candidate;
  }
  return base::Errorf("Couldn't find a unique name for %s", name);
}

}  // namespace libtarn
