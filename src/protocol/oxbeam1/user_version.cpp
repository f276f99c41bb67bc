/*
 * Formats user versions and compares versions, version vectors and chain locations, field by field
 * and without changing them.
 */
#include "protocol/oxbeam1/user_version.h"

#include "base/format.h"

namespace oxbeam1 {

std::string String(const UserVersion& v) { return base::Format("%s%%%d", v.Uid, v.EldestSeqno); }

std::string PercentForm(const UserVersion& v) {
  return v.EldestSeqno == 1 ? v.Uid.String() : String(v);
}

bool Eq(const UserVersion& a, const UserVersion& b) {
  return a.Uid == b.Uid && a.EldestSeqno == b.EldestSeqno;
}

bool Equal(const UserVersionVector& a, const UserVersionVector& b) {
  // Zero counts as unset, so a vector with a zero in one of these fields is not even equal to
  // itself.
  auto set = [](const UserVersionVector& v) { return v.Id != 0 && v.SigHints != 0 && v.SigChain != 0; };
  return set(a) && set(b) && a.Id == b.Id && a.SigHints == b.SigHints && a.SigChain == b.SigChain;
}

bool Eq(const SigChainLocation& a, const SigChainLocation& b) {
  return a.Seqno == b.Seqno && a.SeqType == b.SeqType;
}

// Locations of different types are unordered: the test is false both ways round.
bool LessThanOrEqualTo(const SigChainLocation& a, const SigChainLocation& b) {
  return a.SeqType == b.SeqType && a.Seqno <= b.Seqno;
}

}  // namespace oxbeam1
