/*
 * Turns a folder type into its name, its protocol counterpart or formatted output. Each switch
 * keeps a default because a Type can hold any int32_t, for example Type{7}.
 */
#include "tlf/type.h"

namespace tlf {

std::string String(Type t) {
  switch (t) {
    case Type::Private:
      return "private";
    case Type::Public:
      return "public";
    case Type::SingleTeam:
      return "singleTeam";
    default:
      return base::Format("Unknown TLF type: %d", static_cast<int32_t>(t));
  }
}

oxbeam1::FolderType FolderType(Type t) {
  switch (t) {
    case Type::Private:
      return oxbeam1::FolderType::PRIVATE;
    case Type::Public:
      return oxbeam1::FolderType::PUBLIC;
    case Type::SingleTeam:
      return oxbeam1::FolderType::TEAM;
    default:
      return oxbeam1::FolderType::UNKNOWN;
  }
}

void FormatValue(std::string& out, Type t, const base::FormatSpec& spec) {
  if (spec.verb == 'v' || spec.verb == 's' || spec.verb == 'q') {
    base::AppendValue(out, String(t), spec);
  } else {
    // Type::Public under %d is printed as 2, and spec is handed on unchanged in both branches.
    base::AppendValue(out, static_cast<int32_t>(t), spec);
  }
}

}  // namespace tlf
