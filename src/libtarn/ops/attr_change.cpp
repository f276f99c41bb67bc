/*
 * Turns an attrChange into text, and lets format verbs print that text or the number through the
 * shared tag helper.
 */
#include "libtarn/ops/attr_change.h"

#include "libtarn/data/tag_format.h"

namespace libtarn {

std::string String(attrChange a) {
  switch (a) {
    case attrChange::Ex: return "ex";
    case attrChange::Mtime: return "mtime";
    case attrChange::Size: return "size";
  }
  return "<invalid attrChange>";
}

void FormatValue(std::string& out, attrChange a, const base::FormatSpec& spec) { AppendTag(out, a, spec); }

}  // namespace libtarn
