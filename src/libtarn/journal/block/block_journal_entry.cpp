/*
 * Gives journal operation codes and entries their text for logs and errors, and takes the single
 * block and context out of an entry that must name exactly one. The error texts of that lookup are
 * built with the same formatters.
 */
#include "libtarn/journal/block/block_journal_entry.h"

#include "base/error.h"

namespace libtarn {

std::string String(blockOpType t) {
  switch (t) {
    case blockOpType::blockPutOp:
      return "blockPut";
    case blockOpType::addRefOp:
      return "addReference";
    case blockOpType::removeRefsOp:
      return "removeReferences";
    case blockOpType::archiveRefsOp:
      return "archiveReferences";
    case blockOpType::mdRevMarkerOp:
      return "mdRevisionMarker";
  }
  // No default case above: a code read from disk that matches no enumerator lands here and keeps
  // its number, so 9 prints as "blockOpType(9)".
  return base::Format("blockOpType(%d)", static_cast<int>(t));
}

void FormatValue(std::string& out, blockOpType t, const base::FormatSpec& spec) {
  if (spec.verb == 'd') {
    base::AppendFormat(out, "%d", static_cast<int>(t));
  } else {
    out += String(t);
  }
}

void FormatValue(std::string& out, const blockJournalEntry& e, const base::FormatSpec& spec) {
  base::AppendFormat(out, "{Op:%s Contexts:%v Revision:%d Ignore:%t IsLocalSquash:%t Unignorable:%t}", e.Op,
                     e.Contexts, e.Revision, e.Ignore, e.IsLocalSquash, e.Unignorable);
}

// Contexts maps a block to a list of contexts, so both levels are checked: one block with two
// contexts is refused just as two blocks are, and front() is reached only when there is one.
base::Result<std::pair<tarnblock::ID, tarnblock::Context>> blockJournalEntry::getSingleContext() const {
  if (Op != blockOpType::blockPutOp && Op != blockOpType::addRefOp) {
    return base::NewError(base::Format("getSingleContext() erroneously called on op %s", Op));
  }
  if (Contexts.size() != 1) {
    return base::NewError(base::Format("Op %s doesn't have exactly one context: %v", Op, Contexts));
  }
  const auto& [id, contexts] = *Contexts.begin();
  if (contexts.size() != 1) {
    return base::NewError(base::Format("Op %s doesn't have exactly one context for id=%s: %v", Op, id, contexts));
  }
  return std::make_pair(id, contexts.front());
}

}  // namespace libtarn
