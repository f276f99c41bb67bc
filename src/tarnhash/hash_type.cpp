/*
 * Turns a HashType into text or a number: FormatValue sends the v, s and q verbs through String
 * and gives other verbs the integer.
 */
#include "tarnhash/hash_type.h"

namespace tarnhash {

std::string String(HashType t) {
  if (t == InvalidHash) return "InvalidHash";
  if (t == SHA256Hash) return "SHA256Hash";
  return base::Format("HashType(%d)", static_cast<int>(t));
}

void FormatValue(std::string& out, HashType t, const base::FormatSpec& spec) {
  if (spec.verb == 'v' || spec.verb == 's' || spec.verb == 'q') {
    base::AppendValue(out, String(t), spec);
  } else {
    base::AppendValue(out, static_cast<int>(t), spec);
  }
}

}  // namespace tarnhash
