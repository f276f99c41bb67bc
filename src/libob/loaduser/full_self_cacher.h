// The logged-in user, fully loaded, for whoever needs it. UncachedFullSelf
// loads it afresh on every call; CachedFullSelf keeps the last self user and,
// once it is ten minutes old, checks it against the merkle tree before using
// it. CachedFullSelf holds its one mutex across the whole of WithUser,
// callback included: the callback must not call back into the same cacher.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/time.h"
#include "libob/globals/components.h"
#include "libob/globals/global_context.h"
#include "libob/loaduser/load_user.h"

namespace libob {

using UserFn = std::function<base::Error(User&)>;

class UncachedFullSelf : public FullSelfer, public Contextified {
 public:
  using Contextified::Contextified;

  base::Error WithSelf(const base::Context& ctx, const UserFn& fn);
  base::Error WithUser(const LoadUserArg& arg, const UserFn& fn) override;
  base::Error Update(const base::Context&, const std::shared_ptr<UserStandard>&) { return {}; }
  base::Error OnLogin() override { return {}; }
  base::Error OnLogout() override { return {}; }
  base::Error HandleUserChanged(const oxbeam1::UID&) override { return {}; }
};

class CachedFullSelf : public FullSelfer, public Contextified {
 public:
  using Contextified::Contextified;

  base::Error WithSelf(const base::Context& ctx, const UserFn& fn);
  base::Error WithUser(const LoadUserArg& arg, const UserFn& fn) override;
  base::Error WithUserRequest(LoadUserRequest arg, const UserFn& fn);
  // Takes the user when it is the logged-in one and newer than the cached.
  base::Error Update(const base::Context& ctx, const std::shared_ptr<UserStandard>& user);
  base::Error OnLogin() override;
  base::Error OnLogout() override;
  base::Error HandleUserChanged(const oxbeam1::UID& uid) override;

  // Called right before a load, for tests.
  std::function<void()> TestDeadlocker;

 private:
  bool isSelfLoad(const LoadUserRequest& arg) const;
  void maybeClearCache(const base::Context& ctx, LoadUserRequest& arg);
  void cacheMe(std::shared_ptr<UserStandard> user);

  std::mutex mu_;
  std::shared_ptr<UserStandard> me_;
  base::Time cachedAt_;
};

// The context's full-self loader, cached or not.
std::shared_ptr<FullSelfer> NewFullSelfer(GlobalContext& g, bool cached);

}  // namespace libob
