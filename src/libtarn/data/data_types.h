// The small version and mode tags of the change model, with their texts.
// %v and %s print the text; numeric verbs print the number.
#pragma once

#include <cstdint>
#include <string>

#include "base/format.h"

namespace libtarn {

// The metadata format version; the formats themselves belong to the metadata layer.
enum class MetadataVer : int32_t {
  FirstValid = 0,
  PreExtra = 1,
  InitialExtra = 2,
  SegregatedKeyBundles = 3,
};

// "MDVer(FirstValid)" ... "MDVer(SegregatedKeyBundles)", otherwise "MDVer(%d)".
std::string String(MetadataVer v);
void FormatValue(std::string& out, MetadataVer v, const base::FormatSpec& spec);

enum class MergeStatus : int32_t {
  Merged = 0,
  Unmerged = 1,
};

// "merged", "unmerged", otherwise "unknown".
std::string String(MergeStatus s);
void FormatValue(std::string& out, MergeStatus s, const base::FormatSpec& spec);

// The mode the file system was started in.
enum class InitMode : int32_t {
  Default = 0,
  Minimal = 1,
  SingleOp = 2,
};

// "default", "minimal", otherwise "unknown".
std::string String(InitMode m);
void FormatValue(std::string& out, InitMode m, const base::FormatSpec& spec);

// Whether a create must fail when the name exists.
enum class Excl : bool {
  Unset = false,
  Set = true,
};

// "O_EXCL unset" or "O_EXCL set".
std::string String(Excl e);
void FormatValue(std::string& out, Excl e, const base::FormatSpec& spec);

}  // namespace libtarn
