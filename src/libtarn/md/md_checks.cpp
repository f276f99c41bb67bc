/*
 * Validates metadata records, alone and as successors of one another, and turns failures into
 * server status errors. Each check stops at the first rule broken, so the order of the tests
 * decides which error a caller sees. Mismatches between two records are mostly typed errors
 * carrying both values, which toServerError picks out by type. The remaining failures are text,
 * and most of them pass through styled, which adds a stack on request.
 */
#include "libtarn/md/md_checks.h"

#include "base/format.h"
#include "libtarn/errors/errors.h"
#include "tarnmd/server_errors.h"

namespace libtarn::md_internal {

base::Error styled(bool withStack, base::Error err) { return withStack ? base::Wrap(err) : err; }

tarnmd::Revision nextRevision(tarnmd::Revision rev) {
  // Adds as unsigned because signed overflow is undefined: 2^63 - 1 becomes -2^63, while 7 simply
  // becomes 8.
  return tarnmd::Revision(static_cast<int64_t>(static_cast<uint64_t>(tarnmd::Number(rev)) + 1));
}

base::Error checkRevisionDataAndBranch(const BareRootMetadata& md, bool withStack) {
  const int64_t rev = tarnmd::Number(md.RevisionNumber());
  const bool hasPrevRoot = !md.GetPrevRoot().empty();
  if (md.IsFinal()) {
    if (rev < 2) return styled(withStack, base::Errorf("Invalid final revision %d", rev));
    // A final record takes over the previous root of the one it follows. Final revision 2 follows
    // revision 1, which has none, so it must have none either; from 3 on there must be one.
    if (rev == 2 && hasPrevRoot) {
      return styled(withStack, base::Errorf("Invalid PrevRoot %s for initial final revision", md.GetPrevRoot()));
    }
    if (rev > 2 && !hasPrevRoot) return styled(withStack, base::NewError("No PrevRoot for non-initial final revision"));
  } else {
    if (rev < 1) return styled(withStack, base::Errorf("Invalid revision %d", rev));
    if (rev == 1 && hasPrevRoot) {
      return styled(withStack, base::Errorf("Invalid PrevRoot %s for initial revision", md.GetPrevRoot()));
    }
    if (rev > 1 && !hasPrevRoot) return styled(withStack, base::NewError("No PrevRoot for non-initial revision"));
  }
  if (md.GetSerializedPrivateMetadata().empty()) return styled(withStack, base::NewError("No private metadata"));
  const bool unmerged = md.MergedStatus() == MergeStatus::Unmerged;
  // Fails when both sides are equal: an unmerged record on the null branch, or a merged record on
  // any other branch.
  if (unmerged == (md.BID() == NullBranchID)) {
    return styled(withStack,
                  base::Errorf("Branch ID %s doesn't match merged status %s", md.BID(), md.MergedStatus()));
  }
  return {};
}

base::Error checkModifiers(const BareRootMetadata& md, bool writerOK, bool userOK, bool withStack) {
  // With both verdicts negative, only the writer is reported.
  if (!writerOK) return styled(withStack, base::Errorf("Invalid modifying writer %s", md.LastModifyingWriter()));
  if (!userOK) return styled(withStack, base::Errorf("Invalid modifying user %s", md.GetLastModifyingUser()));
  return {};
}

base::Error checkModifiersByHandle(const BareRootMetadata& md, const tlf::Handle& h, bool withStack) {
  // The last writer must be a writer of the handle, but the last user has only to pass as a
  // reader.
  return checkModifiers(md, h.IsWriter(md.LastModifyingWriter().AsUserOrTeam()),
                        h.IsReader(md.GetLastModifyingUser().AsUserOrTeam()), withStack);
}

base::Error checkValidSuccessor(const BareRootMetadata& curr, const tarnmd::ID& currID,
                                const BareRootMetadata& next, bool v3) {
  if (curr.IsFinal()) return MetadataIsFinalError();
  if (curr.TlfID() != next.TlfID()) return MDTlfIDMismatch(curr.TlfID(), next.TlfID());
  if (next.RevisionNumber() != nextRevision(curr.RevisionNumber())) {
    return MDRevisionMismatch(next.RevisionNumber(), curr.RevisionNumber());
  }
  // A final record repeats the current record's previous root instead of pointing at the current
  // record. After revision 5 with previous root A, a normal revision 6 must name revision 5's ID,
  // a final one A.
  const tarnmd::ID expectedPrevRoot = next.IsFinal() ? curr.GetPrevRoot() : currID;
  if (!(next.GetPrevRoot() == expectedPrevRoot)) return MDPrevRootMismatch(next.GetPrevRoot(), expectedPrevRoot);
  // Equal status requires equal branches. Going from merged to unmerged starts a branch, so the
  // IDs are not compared; the opposite direction is refused.
  if (curr.MergedStatus() == next.MergedStatus()) {
    if (curr.BID() != next.BID()) {
      return styled(v3, base::Errorf("Unexpected branch ID on successor: %s vs. %s", curr.BID(), next.BID()));
    }
  } else if (curr.MergedStatus() == MergeStatus::Unmerged) {
    return styled(v3, base::NewError("merged MD can't follow unmerged MD"));
  }
  const bool copied = next.IsWriterMetadataCopiedSet();
  uint64_t expectedUsage = curr.DiskUsage();
  // Unsigned arithmetic wraps, so a net shrink still comes out right: 100 + (10 - 30) gives 80.
  // With copied writer metadata the usage must stay as it was.
  if (!copied) expectedUsage += next.RefBytes() - next.UnrefBytes();
  if (next.DiskUsage() != expectedUsage) return MDDiskUsageMismatch(expectedUsage, next.DiskUsage());
  uint64_t expectedMDUsage = curr.MDDiskUsage();
  if (!copied) expectedMDUsage += next.MDRefBytes();
  // If the current usage is 50 and both records have 8 ref bytes, 58 is expected; a next usage of
  // 50 fails in version 2 but passes in version 3.
  if (next.MDDiskUsage() != expectedMDUsage && !(v3 && curr.MDRefBytes() == next.MDRefBytes())) {
    return MDDiskUsageMismatch(expectedMDUsage, next.MDDiskUsage());
  }
  return {};
}

base::Error toServerError(const BareRootMetadata& curr, const BareRootMetadata& next, base::Error err) {
  if (!err) return {};
  if (const auto* e = base::errorAs<MDPrevRootMismatch>(err)) {
    return tarnmd::ServerErrorConflictPrevRoot("", e->expectedPrevRoot, e->prevRoot);
  }
  if (const auto* e = base::errorAs<MDDiskUsageMismatch>(err)) {
    return tarnmd::ServerErrorConflictDiskUsage("", e->expectedDiskUsage, e->actualDiskUsage);
  }
  // Only the type matters here, as the numbers are worked out again from the records: 7 followed
  // by 9 reports 8 expected and 9 received.
  if (base::errorAs<MDRevisionMismatch>(err) != nullptr) {
    return tarnmd::ServerErrorConflictRevision("", nextRevision(curr.RevisionNumber()), next.RevisionNumber());
  }
  // Everything else, such as a final current record or a folder mismatch, becomes the general
  // server error.
  return tarnmd::ServerError(err);
}

base::Error checkLastModifiedBy(const BareRootMetadata& md, const oxbeam1::UID& uid,
                                const tarncrypto::VerifyingKey& key, const tarncrypto::VerifyingKey* writerSigKey,
                                bool withStack) {
  // A copied writer part still names whoever wrote it earlier, so only the last user is held
  // against `uid`.
  if (!md.IsWriterMetadataCopiedSet()) {
    if (md.LastModifyingWriter() != uid) {
      return styled(withStack, base::Errorf("Last writer %s != %s", md.LastModifyingWriter(), uid));
    }
    // Null means there is no separate writer key to compare, and the test is skipped.
    if (writerSigKey != nullptr && !(*writerSigKey == key)) {
      return styled(withStack, base::Errorf("Last writer verifying key %v != %v", *writerSigKey, key));
    }
  }
  if (md.GetLastModifyingUser() != uid) {
    return styled(withStack, base::Errorf("Last modifier %s != %s", md.GetLastModifyingUser(), uid));
  }
  return {};
}

base::Error checkHandleType(const tlf::ID& id, const tlf::Handle& h) {
  // Compares the types alone; a handle of another folder of the same type passes.
  if (h.Type() != id.Type()) return base::NewError("TlfID and TlfHandle disagree on TLF type");
  return {};
}

}  // namespace libtarn::md_internal
