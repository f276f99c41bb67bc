// unflushedPathCache: for each revision a folder journal holds that has not
// reached the metadata server, the paths in the folder its operations
// touched. Computing paths walks the folder's block tree, so the cache is
// filled once, on the first status that asks for paths, and kept up to date
// as revisions are put, flushed and resolved. Changes that arrive while the
// fill runs are queued and applied before the fill installs its map.
//
// One reader-writer lock guards it; the path computations run without it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/result.h"
#include "base/rw_mutex.h"
#include "base/time.h"
#include "libtarn/kmd/key_metadata.h"
#include "libtarn/md/private_metadata.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarncrypto/keys.h"
#include "tarnmd/revision.h"

namespace logger {
class Logger;
}

namespace libtarn {

class chainsPathPopulator;

using unflushedPathsPerRevMap = std::set<std::string>;
using unflushedPathsMap = std::map<tarnmd::Revision, unflushedPathsPerRevMap>;

// What the cache needs of one revision.
struct unflushedPathMDInfo {
  tarnmd::Revision revision{};
  std::shared_ptr<const KeyMetadata> kmd;
  PrivateMetadata pmd;
  base::Time localTimestamp;
};

enum class upcQueuedOpType { upcOpAppend = 0, upcOpRemove = 1, upcOpReinit = 2 };

struct upcQueuedOp {
  upcQueuedOpType op = upcQueuedOpType::upcOpAppend;
  unflushedPathMDInfo info;
  tarnmd::Revision rev{};
  bool isLocalSquash = false;
};

enum class unflushedPathCacheState { upcUninitialized = 0, upcInitializing = 1, upcInitialized = 2 };

// Who writes the revisions whose paths are computed.
struct unflushedPathWriter {
  oxbeam1::UID uid;
  tarncrypto::VerifyingKey key;
  logger::Logger* log = nullptr;
};

// The paths of the given revisions (oldest first) added to `paths`; revisions
// it holds already are skipped at the start of the list only.
base::Error addUnflushedPaths(const base::Context& ctx, const unflushedPathWriter& writer,
                              chainsPathPopulator& populator, const std::vector<unflushedPathMDInfo>& infos,
                              unflushedPathsMap& paths);

// Drops the revisions a resolution replaced (all, or from `rev` on for a
// local squash) and maps `rev` to `perRev`.
void reinitUpcCache(tarnmd::Revision rev, unflushedPathsMap& paths, unflushedPathsPerRevMap perRev,
                    bool isLocalSquash);

class unflushedPathCache {
 public:
  // A copy of the map; nothing before the first fill completed.
  std::optional<unflushedPathsMap> getUnflushedPaths() const;
  // True when the caller must fill the cache now; waits while another fills.
  base::Result<bool> startInitializeOrWait(const base::Context& ctx);
  struct initializeResult {
    unflushedPathsMap paths;
    bool initialized = false;
  };
  base::Result<initializeResult> initialize(const base::Context& ctx, const unflushedPathWriter& writer,
                                            std::shared_ptr<chainsPathPopulator> populator,
                                            const std::vector<unflushedPathMDInfo>& infos);
  void abortInitialization();
  // The revision's paths; nothing while the cache has no populator.
  base::Result<std::optional<unflushedPathsPerRevMap>> prepUnflushedPaths(const base::Context& ctx,
                                                                          const unflushedPathWriter& writer,
                                                                          const unflushedPathMDInfo& info);
  // False asks the caller to prepare the paths and call again.
  bool appendToCache(const unflushedPathMDInfo& info, const std::optional<unflushedPathsPerRevMap>& perRev);
  void removeFromCache(tarnmd::Revision rev);
  bool reinitializeWithResolution(const unflushedPathMDInfo& info,
                                  const std::optional<unflushedPathsPerRevMap>& perRev, bool isLocalSquash);

  unflushedPathCacheState stateForTest() const;

 private:
  // Whether to start, and the event to wait on otherwise (none when filled).
  std::pair<bool, std::optional<base::Event>> doStartInitialization();
  // The queue taken when there is one; else installs the map.
  std::vector<upcQueuedOp> setCacheIfPossible(unflushedPathsMap paths, std::shared_ptr<chainsPathPopulator> populator);
  void finishFillLocked();

  mutable base::RWMutex lock_;
  unflushedPathCacheState state_ = unflushedPathCacheState::upcUninitialized;
  std::optional<unflushedPathsMap> unflushedPaths_;
  std::optional<base::Event> ready_;
  std::shared_ptr<chainsPathPopulator> chainsPopulator_;
  std::vector<upcQueuedOp> queue_;
};

}  // namespace libtarn
