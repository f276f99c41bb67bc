// TlfEditHistory: for each writer of a folder, the files they most recently
// created or modified, kept up to date from the revisions the engine applies
// or writes. One per folder engine; any task may call it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "libtarn/md/md_fwd.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libtarn {

class op;

enum class TlfEditNotificationType : int32_t {
  FileCreated = 0,
  FileModified = 1,
};

struct TlfEdit {
  // The path's text form, beginning with the folder's name.
  std::string Filepath;
  TlfEditNotificationType Type = TlfEditNotificationType::FileCreated;
  base::Time LocalTime;
  // The op that made the edit, while a batch is processed; never stored.
  std::shared_ptr<const op> cachedOp;
};

using TlfEditList = std::vector<TlfEdit>;

// Each writer's edits, by user ID.
using TlfWriterEdits = std::map<oxbeam1::UID, TlfEditList>;

class TlfEditHistory {
 public:
  virtual ~TlfEditHistory() = default;

  // Queues new revisions, oldest first, for processing.
  virtual base::Error UpdateHistory(const base::Context& ctx, std::vector<ImmutableRootMetadataPtr> rmds) = 0;
  // The complete history up to `head`, computed if needed.
  virtual base::Result<TlfWriterEdits> GetComplete(const base::Context& ctx, ImmutableRootMetadataPtr head) = 0;
  // Until the queued revisions are processed.
  virtual base::Error Wait(const base::Context& ctx) = 0;
  virtual void Shutdown() = 0;
};

}  // namespace libtarn
