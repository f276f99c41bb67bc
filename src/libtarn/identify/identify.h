// Identifying a folder's users before the folder is shown or written: one
// task per user, the reason text the service shows, and a check that the
// answer is the user asked about. The identify behaviour rides in the
// context; CHAT_SKIP skips identification and CHAT_GUI collects each user's
// identify failures into one folder-level record.
#pragma once

#include <atomic>  // IWYU pragma: keep
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "protocol/oxbeam1/enums.h"
#include "protocol/oxbeam1/tlf_keys.h"
#include "tlf/type.h"

namespace libtarn {

class ExtendedIdentifyAlreadyExists : public base::ErrorBase {
 public:
  std::string Message() const override { return "extendedIdentify already exists"; }
};

// Where the service client's identify sends one record per user it
// identified.
using userBreaksQueue = base::BoundedQueue<oxbeam1::TLFIdentifyFailure>;

// The identify state of a context. Thread-safe.
class extendedIdentify {
 public:
  extendedIdentify(oxbeam1::TLFIdentifyBehavior behavior, std::shared_ptr<userBreaksQueue> userBreaks)
      : behavior_(behavior), userBreaks_(std::move(userBreaks)) {}

  oxbeam1::TLFIdentifyBehavior behavior() const { return behavior_; }
  // None unless failures are collected, or once they were handed out. Takes
  // no lock, so that identify tasks can send while a collection runs.
  std::shared_ptr<userBreaksQueue> userBreaks() const { return userBreaks_.load(); }

  // Takes `n` records from the queue and keeps those with breaks; nothing
  // without a queue. Holds the lock for the whole collection.
  base::Error makeTlfBreaksIfNeeded(const base::Context& ctx, int n);
  // Closes the queue and gives what was collected, or an empty record.
  oxbeam1::TLFBreak getTlfBreakAndClose();

 private:
  const oxbeam1::TLFIdentifyBehavior behavior_;
  std::mutex lock_;
  std::atomic<std::shared_ptr<userBreaksQueue>> userBreaks_;
  std::optional<oxbeam1::TLFBreak> tlfBreaks_;
};

// ctx carrying a new identify state; every replay of it gets a fresh state
// over the same queue.
base::Result<base::Context> makeExtendedIdentify(const base::Context& ctx, oxbeam1::TLFIdentifyBehavior behavior);
// The state ctx carries, or a fresh unattached DEFAULT_TARN one.
std::shared_ptr<extendedIdentify> getExtendedIdentify(const base::Context& ctx);
// The behavior of that state, without making one: every read asks it.
oxbeam1::TLFIdentifyBehavior getIdentifyBehavior(const base::Context& ctx);

base::Error identifyUser(const base::Context& ctx, normalizedUsernameGetter& getter, identifier& ident,
                         const libob::NormalizedUsername& name, const oxbeam1::UserOrTeamID& id, tlf::Type t);
base::Error identifyUID(const base::Context& ctx, normalizedUsernameGetter& getter, identifier& ident,
                        const oxbeam1::UserOrTeamID& id, tlf::Type t);
// All at once; the first failure cancels the rest and is returned.
base::Error identifyUsers(const base::Context& ctx, normalizedUsernameGetter& getter, identifier& ident,
                          const ResolvedUsers& names, tlf::Type t);
base::Error identifyUserList(const base::Context& ctx, normalizedUsernameGetter& getter, identifier& ident,
                             const std::vector<oxbeam1::UserOrTeamID>& ids, tlf::Type t);
// identifyUsers beside the collection of their failures.
base::Error identifyUsersForTLF(const base::Context& ctx, normalizedUsernameGetter& getter, identifier& ident,
                                const ResolvedUsers& names, tlf::Type t);
base::Error identifyHandle(const base::Context& ctx, normalizedUsernameGetter& getter, identifier& ident,
                           const TlfHandle& handle);

// The handle identifier of handle parsing, over one VEVUV.
class vevuvHandleIdentifier : public handleIdentifier {
 public:
  explicit vevuvHandleIdentifier(VEVUV& vevuv) : vevuv_(vevuv) {}
  base::Error identifyHandle(const base::Context& ctx, const TlfHandle& handle) override {
    return ::libtarn::identifyHandle(ctx, vevuv_, vevuv_, handle);
  }

 private:
  VEVUV& vevuv_;
};

}  // namespace libtarn
