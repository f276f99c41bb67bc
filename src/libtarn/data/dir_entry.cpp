/*
 * Names the entry types and flattens a directory's child map into a list, where each element is a
 * copy of the entry with its name beside it.
 */
#include "libtarn/data/dir_entry.h"

#include "codec/codec.h"  // IWYU pragma: keep
#include "libtarn/data/tag_format.h"

namespace libtarn {

std::string String(EntryType t) {
  switch (t) {
    case EntryType::File: return "FILE";
    case EntryType::Exec: return "EXEC";
    case EntryType::Dir: return "DIR";
    case EntryType::Sym: return "SYM";
  }
  return "<invalid EntryType>";
}

void FormatValue(std::string& out, EntryType t, const base::FormatSpec& spec) { AppendTag(out, t, spec); }

dirEntries dirEntryMapToDirEntries(const std::map<std::string, DirEntry>& children) {
  dirEntries out;
  out.reserve(children.size());
  // A std::map iterates in key order, so the list starts out sorted by name.
  for (const auto& [name, entry] : children) out.push_back(dirEntryWithName{entry, name});
  return out;
}

}  // namespace libtarn

TARN_CODEC_INSTANTIATE(libtarn::DirEntry);
