// Directory entries: what a directory block records for each child name, and
// what a revision records for the folder's root. Other devices read them back,
// so the keys are fixed. An entry is written as one flat map:
//
//   "Ctime", "Mtime", "Size", "SymPath"?, "Type", "b"?, "c", "d", "e", "i",
//   "k", "r", "t"?, "tw"?, "w"?
//
// (? when not empty). Keys this version does not know are kept and written
// back, merged into the same byte order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "codec/compiled_once.h"
#include "codec/record.h"
#include "codec/unknown_fields.h"
#include "libob/username/normalized_username.h"
#include "libtarn/data/block_pointer.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libtarn {

enum class EntryType : int32_t {
  File = 0,
  Exec = 1,
  Dir = 2,
  Sym = 3,
};

// A regular or an executable file.
inline bool IsFile(EntryType t) { return t == EntryType::File || t == EntryType::Exec; }
// "FILE", "EXEC", "DIR", "SYM", otherwise "<invalid EntryType>".
std::string String(EntryType t);
void FormatValue(std::string& out, EntryType t, const base::FormatSpec& spec);

// The wire fields of an entry's attributes, for every record that embeds them.
#define TARN_ENTRY_INFO_FIELDS                                                          \
  TARN_CODEC_FIELD(Type, "Type"), TARN_CODEC_FIELD(Size, "Size"),                       \
      TARN_CODEC_FIELD(SymPath, "SymPath", codec::kOmitEmpty),                          \
      TARN_CODEC_FIELD(Mtime, "Mtime"), TARN_CODEC_FIELD(Ctime, "Ctime"),               \
      TARN_CODEC_FIELD(TeamWriter, "tw", codec::kOmitEmpty | codec::kOmitEmptyCheckStruct)

struct EntryInfo {
  EntryType Type = EntryType::File;
  // Bytes, as the block layer records them.
  uint64_t Size = 0;
  // The target of a symbolic link.
  std::string SymPath;
  // Nanoseconds since 1970-01-01 00:00 UTC.
  int64_t Mtime = 0;
  int64_t Ctime = 0;
  // The team writer's user ID.
  oxbeam1::UID TeamWriter;

  TARN_CODEC_RECORD(EntryInfo, TARN_ENTRY_INFO_FIELDS);

  friend bool operator==(const EntryInfo&, const EntryInfo&) = default;
};

struct DirEntry : BlockInfo, EntryInfo {
  codec::UnknownFieldSetHandler unknown;

  TARN_CODEC_RECORD(DirEntry, TARN_BLOCK_POINTER_FIELDS, TARN_CODEC_FIELD(EncodedSize, "e"),
                    TARN_ENTRY_INFO_FIELDS, TARN_CODEC_EMBED(unknown));

  // The text of the entry's BlockInfo.
  std::string String() const { return BlockInfo::String(); }

  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// An entry with its child's name. Local only.
struct dirEntryWithName : DirEntry {
  std::string entryName;
};

using dirEntries = std::vector<dirEntryWithName>;

// Orders entries by size, smallest first (sizes compare unsigned).
struct dirEntriesBySizeAsc {
  bool operator()(const dirEntryWithName& a, const dirEntryWithName& b) const { return a.Size < b.Size; }
};

// One element per child, in the map's order; allocated once.
dirEntries dirEntryMapToDirEntries(const std::map<std::string, DirEntry>& children);

// What the engine reports about one node.
struct NodeMetadata {
  libob::NormalizedUsername LastWriterUnverified;
  libtarn::BlockInfo BlockInfo;
};

}  // namespace libtarn

TARN_CODEC_EXTERN(libtarn::DirEntry);
