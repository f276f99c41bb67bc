// The engine's tests drive its internal steps through this one friend:
// each static method forwards to the engine member of the same name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libtarn/folder/folder_branch_ops.h"

namespace libtarn {

// The arguments are taken by forwarding reference and passed on with std::forward, so the engine
// sees the value category the caller gave: a moved pointer arrives as an rvalue, a named one as an
// lvalue. decltype(auto) keeps the member's return type exactly; with plain auto, a returned
// reference would turn into a copy. Overloads of the name are chosen by the engine's own
// declarations from the arguments at the call.
#define TARN_FBO_TEST_PEER_FORWARD(name)                             \
  static decltype(auto) name(folderBranchOps& fbo, auto&&... args) { \
    return fbo.name(std::forward<decltype(args)>(args)...);          \
  }

// Friendship covers this class's members and not the tests that call them, nor would a class
// derived from it inherit the access, so a call to a private member has to be written in here. The
// peer keeps no state and takes no lock. For a member that expects a lock to be held, the caller
// must hold it and pass the matching lock state, as FolderDevice::SetHead does for setHeadLocked.
class fboTestPeer {
 public:
  // One line here opens one more member function, and a name may stand only once, since a second
  // line would define the same template again. A forward works only where the argument's type can
  // be deduced alone: a braced list has none, and a literal 0 arrives as an int that no longer
  // converts to a pointer, while nullptr still does.
  TARN_FBO_TEST_PEER_FORWARD(AddFavorite)
  TARN_FBO_TEST_PEER_FORWARD(DeleteFavorite)
  TARN_FBO_TEST_PEER_FORWARD(GetFavorites)
  TARN_FBO_TEST_PEER_FORWARD(GetOrCreateRootNode)
  TARN_FBO_TEST_PEER_FORWARD(GetRootNode)
  TARN_FBO_TEST_PEER_FORWARD(GetTLFCryptKeys)
  TARN_FBO_TEST_PEER_FORWARD(GetTLFID)
  TARN_FBO_TEST_PEER_FORWARD(PathType)
  TARN_FBO_TEST_PEER_FORWARD(RefreshCachedFavorites)
  TARN_FBO_TEST_PEER_FORWARD(Status)
  TARN_FBO_TEST_PEER_FORWARD(applyMDUpdates)
  TARN_FBO_TEST_PEER_FORWARD(cancelUpdates)
  TARN_FBO_TEST_PEER_FORWARD(canonicalPath)
  TARN_FBO_TEST_PEER_FORWARD(checkForUnlinkedDir)
  TARN_FBO_TEST_PEER_FORWARD(checkNewDirSize)
  TARN_FBO_TEST_PEER_FORWARD(checkNode)
  TARN_FBO_TEST_PEER_FORWARD(dirOpsForTest)
  TARN_FBO_TEST_PEER_FORWARD(doFastForwardLocked)
  TARN_FBO_TEST_PEER_FORWARD(doMDWriteWithRetry)
  TARN_FBO_TEST_PEER_FORWARD(doMDWriteWithRetryUnlessCanceled)
  TARN_FBO_TEST_PEER_FORWARD(finalizeMDRekeyWriteLocked)
  TARN_FBO_TEST_PEER_FORWARD(finalizeMDWriteLocked)
  TARN_FBO_TEST_PEER_FORWARD(flushPassForTest)
  TARN_FBO_TEST_PEER_FORWARD(getAndApplyMDUpdates)
  TARN_FBO_TEST_PEER_FORWARD(getAndApplyNewestUnmergedHead)
  TARN_FBO_TEST_PEER_FORWARD(getCachedDirOpsCount)
  TARN_FBO_TEST_PEER_FORWARD(getCurrMDRevision)
  TARN_FBO_TEST_PEER_FORWARD(getHead)
  TARN_FBO_TEST_PEER_FORWARD(getLatestMergedRevision)
  TARN_FBO_TEST_PEER_FORWARD(getMDForReadLocked)
  TARN_FBO_TEST_PEER_FORWARD(getMDForReadNeedIdentify)
  TARN_FBO_TEST_PEER_FORWARD(getMDForReadNoIdentify)
  TARN_FBO_TEST_PEER_FORWARD(getMDForRekeyWriteLocked)
  TARN_FBO_TEST_PEER_FORWARD(getMDForWriteLockedForFilename)
  TARN_FBO_TEST_PEER_FORWARD(getMDForWriteOrRekeyLocked)
  TARN_FBO_TEST_PEER_FORWARD(getPendingDirOps)
  TARN_FBO_TEST_PEER_FORWARD(getSuccessorMDForWriteLocked)
  TARN_FBO_TEST_PEER_FORWARD(handleMDFlush)
  TARN_FBO_TEST_PEER_FORWARD(headLock)
  TARN_FBO_TEST_PEER_FORWARD(identifyDoneForTest)
  TARN_FBO_TEST_PEER_FORWARD(identifyOnce)
  TARN_FBO_TEST_PEER_FORWARD(isMasterBranch)
  TARN_FBO_TEST_PEER_FORWARD(isMasterBranchLocked)
  TARN_FBO_TEST_PEER_FORWARD(lastGetHeadForTest)
  TARN_FBO_TEST_PEER_FORWARD(locallyFinalizeTLF)
  TARN_FBO_TEST_PEER_FORWARD(maybeFastForward)
  TARN_FBO_TEST_PEER_FORWARD(maybeUnembedAndPutBlocks)
  TARN_FBO_TEST_PEER_FORWARD(mdWriterLock)
  TARN_FBO_TEST_PEER_FORWARD(notifyBatchLocked)
  TARN_FBO_TEST_PEER_FORWARD(notifyOneOp)
  TARN_FBO_TEST_PEER_FORWARD(notifyOneOpLocked)
  TARN_FBO_TEST_PEER_FORWARD(nowUnixNano)
  TARN_FBO_TEST_PEER_FORWARD(prepper)
  TARN_FBO_TEST_PEER_FORWARD(registerForUpdatesShouldFireNow)
  TARN_FBO_TEST_PEER_FORWARD(rekeyLocked)
  TARN_FBO_TEST_PEER_FORWARD(runDetachedUnlessCanceled)
  TARN_FBO_TEST_PEER_FORWARD(runUnlessShutdown)
  TARN_FBO_TEST_PEER_FORWARD(setBranchIDLocked)
  TARN_FBO_TEST_PEER_FORWARD(setCachedDirOpsCountForTest)
  TARN_FBO_TEST_PEER_FORWARD(setCachedDirOpsForTest)
  TARN_FBO_TEST_PEER_FORWARD(setHeadConflictResolvedLocked)
  TARN_FBO_TEST_PEER_FORWARD(setHeadLocked)
  TARN_FBO_TEST_PEER_FORWARD(setHeadPredecessorLocked)
  TARN_FBO_TEST_PEER_FORWARD(setHeadSuccessorLocked)
  TARN_FBO_TEST_PEER_FORWARD(setInitialHeadTrustedLocked)
  TARN_FBO_TEST_PEER_FORWARD(setLatestMergedRevisionLocked)
  TARN_FBO_TEST_PEER_FORWARD(setNewInitialHeadLocked)
  TARN_FBO_TEST_PEER_FORWARD(signalFlusher)
  TARN_FBO_TEST_PEER_FORWARD(signalWrite)
  TARN_FBO_TEST_PEER_FORWARD(syncDirUpdateOrSignal)
  TARN_FBO_TEST_PEER_FORWARD(syncNeededChan)
  TARN_FBO_TEST_PEER_FORWARD(undoMDUpdatesLocked)
  TARN_FBO_TEST_PEER_FORWARD(updateDoneChanForTest)
  TARN_FBO_TEST_PEER_FORWARD(updateLastGetHeadTimestamp)
  TARN_FBO_TEST_PEER_FORWARD(updatePauseChan)
  TARN_FBO_TEST_PEER_FORWARD(updateTaskStartedForTest)
  TARN_FBO_TEST_PEER_FORWARD(waitForAndProcessUpdates)
  TARN_FBO_TEST_PEER_FORWARD(waitForForcedFastForwardsForTest)
  TARN_FBO_TEST_PEER_FORWARD(waitForJournalHandlers)
  TARN_FBO_TEST_PEER_FORWARD(waitForMerkleFetchesForTest)

  // Spelled out: callers pass the nodes to dirty as a braced list.
  static base::Error notifyAndSyncOrSignal(folderBranchOps& fbo, const base::Context& ctx, lockState* lState,
                                           const std::function<void(lockState*)>& undoFn,
                                           const std::vector<std::shared_ptr<Node>>& nodesToDirty, OpPtr o,
                                           const folderBranchOps::readOnlyMD& md) {
    // Only the op is moved on, because it is this function's own by-value parameter. The rest is
    // passed by reference: a vector built from the caller's braced list lives until the caller's
    // full expression ends, which outlasts this call.
    return fbo.notifyAndSyncOrSignal(ctx, lState, undoFn, nodesToDirty, std::move(o), md);
  }
  // Called through the class, without an engine, so the macro does not fit: its forwards take an
  // engine first.
  static std::string getNodeIDStr(const Node* node) { return folderBranchOps::getNodeIDStr(node); }
  // This reaches a data member, which the macro would try to call. The reference lets a test
  // assign its hook into the engine itself, where a returned copy would leave the engine's own
  // unset. It must not be used after the engine is gone.
  static std::function<void()>& afterRootHeadReadForTest(folderBranchOps& fbo) { return fbo.afterRootHeadReadForTest; }
};

#undef TARN_FBO_TEST_PEER_FORWARD

}  // namespace libtarn
