// CachedUPAKLoader: the client library's one way to a user with all of the
// user's keys. A record is the export of a fully loaded user; records are kept
// in a memory map and in the local database and answered from while they are
// fresh. A stale record is checked against the user's merkle leaf first, and
// the user is loaded again only when the chain moved or the account was reset.
//
// Loads, puts and invalidations of one UID are serialised by that UID's named
// lock; different UIDs run in parallel. The mutex guards single operations on
// the memory map and is never held across disk or network work. Records in the
// map are shared: answers from the cache are deep copies.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "libob/globals/components.h"
#include "libob/globals/global_context.h"
#include "libob/loaduser/load_user.h"
#include "libob/localdb/db_key.h"
#include "libob/util/lock_table.h"
#include "protocol/oxbeam1/upak.h"

namespace libob {

// What one load did; all false at the start.
struct CachedUserLoadInfo {
  bool InCache = false;
  bool InDiskCache = false;
  bool TimedOut = false;
  bool StaleVersion = false;
  bool LoadedLeaf = false;
  bool LoadedUser = false;
  friend bool operator==(const CachedUserLoadInfo&, const CachedUserLoadInfo&) = default;
};

using UPAKRecord = oxbeam1::UserPlusKeysV2AllIncarnations;
// Reads the record in place of handing it out; its error fails the load.
using UPAKAccessor = std::function<base::Error(const UPAKRecord&)>;

// Where the loader gets users and merkle leaves; the standard ones unless a
// test replaces them.
struct UPAKSources {
  std::function<std::pair<std::shared_ptr<UserStandard>, base::Error>(GlobalContext&, LoadUserRequest)> loadUser;
  std::function<base::Result<std::pair<std::shared_ptr<UserSigHints>, std::optional<MerkleUserLeaf>>>(
      const base::Context&, GlobalContext&, const oxbeam1::UID&)>
      lookupSigHintsAndMerkleLeaf;
  std::function<base::Result<UPAKRecord>(const UserStandard&)> exportUser;

  static UPAKSources Standard();
};

class CachedUPAKLoader : public UPAKLoader, public Contextified {
 public:
  // The current minor version of a stored record.
  static constexpr oxbeam1::UPK2MinorVersion kCurrentMinorVersion = oxbeam1::UPK2MinorVersion::V2;
  static constexpr base::Duration kFreshness = 10 * base::kMinute;

  // A caching loader over `freshness` (0 turns reads off).
  CachedUPAKLoader(GlobalContext* g, base::Duration freshness, UPAKSources sources = UPAKSources::Standard());
  // Reads and writes nothing, neither memory nor disk.
  static std::shared_ptr<CachedUPAKLoader> NewUncached(GlobalContext* g, UPAKSources sources = UPAKSources::Standard());
  CachedUPAKLoader(const CachedUPAKLoader&) = delete;
  CachedUPAKLoader& operator=(const CachedUPAKLoader&) = delete;

  // The load of every lookup. A user result stays only with `return_full_user`;
  // a user that was loaded reaches the full-self cache.
  base::Result<UPAKLoaded<UPAKRecord>> loadWithInfo(LoadUserArg arg, CachedUserLoadInfo* info,
                                                    const UPAKAccessor& accessor, bool return_full_user);

  base::Error PutUserToCache(const base::Context& ctx, const User& user) override;
  void Invalidate(const base::Context& ctx, const oxbeam1::UID& uid) override;
  void ClearMemory() override;
  // Every load misses the cache from now on; records are still written.
  void Disable();

  // The lookups.
  base::Result<UPAKLoaded<oxbeam1::UserPlusAllKeys>> Load(const LoadUserArg& arg) override;
  base::Result<UPAKLoaded<UPAKRecord>> LoadV2(const LoadUserArg& arg) override;
  base::Result<oxbeam1::UserPlusKeys> LoadUserPlusKeys(const base::Context& ctx, const oxbeam1::UID& uid,
                                                       const oxbeam1::KID& poll_for) override;
  base::Result<UPAKKeyV2> LoadKeyV2(const base::Context& ctx, const oxbeam1::UID& uid,
                                    const oxbeam1::KID& kid) override;
  base::Result<UPAKDeviceKey> LoadDeviceKey(const base::Context& ctx, const oxbeam1::UID& uid,
                                            const oxbeam1::DeviceID& device) override;
  base::Result<UPAKKIDCheck> CheckKIDForUID(const base::Context& ctx, const oxbeam1::UID& uid,
                                            const oxbeam1::KID& kid) override;
  base::Result<NormalizedUsername> LookupUsername(const base::Context& ctx, const oxbeam1::UID& uid) override;
  base::Result<UPAKUsernameAndDevice> LookupUsernameAndDevice(const base::Context& ctx, const oxbeam1::UID& uid,
                                                              const oxbeam1::DeviceID& device) override;
  base::Result<oxbeam1::UID> LookupUID(const base::Context& ctx, const NormalizedUsername& name) override;
  base::Result<std::vector<oxbeam1::UID>> ListFollowedUIDs(const oxbeam1::UID& uid) override;

  // The cache itself.
  // The record (shared with the map) and whether it is fresh; none on a miss.
  std::pair<std::shared_ptr<UPAKRecord>, bool> getCachedUPAK(const base::Context& ctx, const oxbeam1::UID& uid,
                                                             CachedUserLoadInfo* info);
  base::Error putUPAKToCache(const base::Context& ctx, const std::shared_ptr<UPAKRecord>& record);

  // Called right after a loaded record is cached, the UID's lock still held.
  std::function<void()> TestDeadlocker;

 private:
  CachedUPAKLoader(GlobalContext* g, base::Duration freshness, bool no_cache, UPAKSources sources);

  base::Result<UPAKLoaded<UPAKRecord>> loadLocked(const base::Context& ctx, LoadUserArg& arg,
                                                  CachedUserLoadInfo* info, const UPAKAccessor& accessor,
                                                  const std::string& what);
  base::Result<UPAKLoaded<UPAKRecord>> answer(std::shared_ptr<UPAKRecord> record, std::shared_ptr<User> user,
                                              bool from_cache, const UPAKAccessor& accessor);
  void removeFromCaches(const oxbeam1::UID& uid);
  void deleteV1UPAK(const oxbeam1::UID& uid);
  void handToFullSelfer(const base::Context& ctx, const std::shared_ptr<User>& user);

  const UPAKSources sources_;
  const bool noCache_;
  std::atomic<int64_t> freshness_;  // nanoseconds
  LockTable locktab_;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<UPAKRecord>> m_;
};

// The record's database keys: type 0xdf and "<version>:<uid>".
DbKey culDBKeyVersioned(int version, const oxbeam1::UID& uid);
DbKey culDBKeyV2(const oxbeam1::UID& uid);
// The old version-1 record, only ever deleted.
DbKey culDBKeyV1(const oxbeam1::UID& uid);

// Whether `kid` is a key of the record's user, when it was revoked and whether
// it belongs to an incarnation before a reset.
UPAKKIDCheck CheckKID(const UPAKRecord& upak, const oxbeam1::KID& kid);

// The device's key in a version-1 record; a live key wins over a revoked one.
base::Result<UPAKDeviceKey> extractDeviceKey(const oxbeam1::UserPlusAllKeys& upak, const oxbeam1::DeviceID& device);

// The context's user-plus-keys loaders: these, cached or not.
std::shared_ptr<UPAKLoader> NewUPAKLoader(GlobalContext& g, bool cached, base::Duration freshness);

}  // namespace libob
