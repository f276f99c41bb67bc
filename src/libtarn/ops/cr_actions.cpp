/*
 * Builds the text forms of the conflict actions by formatting their fields, with nothing changed.
 */
#include "libtarn/ops/cr_actions.h"

#include "base/format.h"
#include "libtarn/ops/op.h"

namespace libtarn {

std::string copyUnmergedEntryAction::String() const {
  return base::Format("copyUnmergedEntry: %s -> %s %s", fromName, toName, symPath);
}

std::string copyUnmergedAttrAction::String() const {
  std::string attrs = "[";
  // The space goes before each element but the first, so an empty list gives "[]" and two
  // attributes give "[a b]".
  for (size_t i = 0; i < attr.size(); ++i) attrs += (i == 0 ? "" : " ") + libtarn::String(attr[i]);
  return base::Format("copyUnmergedAttr: %s -> %s (%s)", fromName, toName, attrs + "]");
}

std::string rmMergedEntryAction::String() const { return base::Format("rmMergedEntry: %s", name); }

std::string renameUnmergedAction::String() const {
  return base::Format("renameUnmerged: %s -> %s %s", fromName, toName, symPath);
}

std::string renameMergedAction::String() const { return base::Format("renameMerged: %s -> %s", fromName, toName); }

std::string dropUnmergedAction::String() const {
  // A default-constructed action holds no op, so the pointer is tested before use.
  return base::Format("dropUnmerged: %s", op ? op->String() : std::string("<nil>"));
}

}  // namespace libtarn
