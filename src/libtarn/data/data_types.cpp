/*
 * Gives the version and mode tags their texts and connects them to formatting. The FormatValue
 * overloads all pass their value and the format spec to the shared AppendTag.
 */
#include "libtarn/data/data_types.h"

#include "libtarn/data/tag_format.h"

namespace libtarn {

std::string String(MetadataVer v) {
  switch (v) {
    case MetadataVer::FirstValid: return "MDVer(FirstValid)";
    case MetadataVer::PreExtra: return "MDVer(PreExtra)";
    case MetadataVer::InitialExtra: return "MDVer(InitialExtra)";
    case MetadataVer::SegregatedKeyBundles: return "MDVer(SegregatedKeyBundles)";
  }
  // A number outside the enum stays visible in the text: 7 gives "MDVer(7)".
  return base::Format("MDVer(%d)", static_cast<int32_t>(v));
}

std::string String(MergeStatus s) {
  switch (s) {
    case MergeStatus::Merged: return "merged";
    case MergeStatus::Unmerged: return "unmerged";
  }
  return "unknown";
}

std::string String(InitMode m) {
  switch (m) {
    case InitMode::Default: return "default";
    case InitMode::Minimal: return "minimal";
    // SingleOp shares the text "unknown" with numbers outside the enum, so the text cannot tell
    // them apart; a numeric verb can.
    case InitMode::SingleOp: break;
  }
  return "unknown";
}

std::string String(Excl e) { return e == Excl::Set ? "O_EXCL set" : "O_EXCL unset"; }

void FormatValue(std::string& out, MetadataVer v, const base::FormatSpec& spec) { AppendTag(out, v, spec); }
void FormatValue(std::string& out, MergeStatus s, const base::FormatSpec& spec) { AppendTag(out, s, spec); }
void FormatValue(std::string& out, InitMode m, const base::FormatSpec& spec) { AppendTag(out, m, spec); }
void FormatValue(std::string& out, Excl e, const base::FormatSpec& spec) { AppendTag(out, e, spec); }

}  // namespace libtarn
