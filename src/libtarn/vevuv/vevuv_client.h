// VEVUVClient: the standard VEVUV. It keeps no state: each call asks the
// registry for the service in use at that moment and forwards to it, or
// combines a few of its calls into a decision (which keys are a user's, team
// membership, a subteam's root). Any number of tasks may call it at once.
#pragma once

#include <memory>

#include "libtarn/vevuv/vevuv.h"

namespace logger {
class Logger;
}

namespace libtarn {

class Config;
class OxbeamService;

// What gives the service in use; the registry, in the program.
class oxbeamServiceOwner {
 public:
  virtual ~oxbeamServiceOwner() = default;
  virtual std::shared_ptr<::libtarn::OxbeamService> OxbeamService() const = 0;
};

// A revoked key still counts this long after its revocation.
inline constexpr base::Duration kRevokedKeySlack = 60 * base::kSecond;

class VEVUVClient : public VEVUV {
 public:
  VEVUVClient(std::shared_ptr<oxbeamServiceOwner> serviceOwner, std::shared_ptr<logger::Logger> log);

  base::Error FavoriteAdd(const base::Context& ctx, const oxbeam1::Folder& folder) override;
  base::Error FavoriteDelete(const base::Context& ctx, const oxbeam1::Folder& folder) override;
  base::Result<std::vector<oxbeam1::Folder>> FavoriteList(const base::Context& ctx) override;
  base::Result<std::vector<tarncrypto::CryptPublicKey>> GetCryptPublicKeys(const base::Context& ctx,
                                                                           const oxbeam1::UID& uid) override;
  base::Result<oxbeam1::MerkleRootV2> GetCurrentMerkleRoot(const base::Context& ctx) override;
  base::Result<SessionInfo> GetCurrentSession(const base::Context& ctx) override;
  // Resolves "uid:" or "tid:" and the ID.
  base::Result<libob::NormalizedUsername> GetNormalizedUsername(const base::Context& ctx,
                                                                const oxbeam1::UserOrTeamID& id) override;
  // A root team is its own root, with no service call.
  base::Result<oxbeam1::TeamID> GetTeamRootID(const base::Context& ctx, const oxbeam1::TeamID& tid) override;
  base::Result<TeamTLFCryptKeys> GetTeamTLFCryptKeys(const base::Context& ctx, const oxbeam1::TeamID& tid,
                                                     KeyGen desired) override;
  base::Error HasUnverifiedVerifyingKey(const base::Context& ctx, const oxbeam1::UID& uid,
                                        const tarncrypto::VerifyingKey& key) override;
  // A revoked key counts until kRevokedKeySlack after its revocation; one
  // flush of the user's cached copy before VerifyingKeyNotFoundError.
  base::Error HasVerifyingKey(const base::Context& ctx, const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key,
                              base::Time atServerTime) override;
  base::Result<ResolvedAssertion> Identify(const base::Context& ctx, const std::string& assertion,
                                           const std::string& reason) override;
  base::Result<bool> IsTeamReader(const base::Context& ctx, const oxbeam1::TeamID& tid,
                                  const oxbeam1::UID& uid) override;
  // False, and no error, for a key the user never had; a revoked key counts
  // whenever it was revoked.
  base::Result<bool> IsTeamWriter(const base::Context& ctx, const oxbeam1::TeamID& tid, const oxbeam1::UID& uid,
                                  const tarncrypto::VerifyingKey& key) override;
  base::Error Notify(const base::Context& ctx, const oxbeam1::FSNotification& notification) override;
  base::Result<ResolvedAssertion> Resolve(const base::Context& ctx, const std::string& assertion) override;

 private:
  base::Result<std::shared_ptr<::libtarn::OxbeamService>> service() const;
  base::Result<bool> hasVerifyingKey(const base::Context& ctx, ::libtarn::OxbeamService& svc,
                                     const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key,
                                     base::Time atServerTime);
  base::Result<bool> hasUnverifiedVerifyingKey(const base::Context& ctx, ::libtarn::OxbeamService& svc,
                                               const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key);

  std::shared_ptr<oxbeamServiceOwner> serviceOwner_;
  std::shared_ptr<logger::Logger> log_;
};

// The client over the registry's service and its plain logger.
std::shared_ptr<VEVUVClient> NewVEVUVClient(Config& config);

// The current session; with `sessionNotRequired`, an empty one when nobody
// is logged in (NoCurrentSessionError itself, not wrapped).
base::Result<SessionInfo> GetCurrentSessionIfPossible(const base::Context& ctx, CurrentSessionGetter& getter,
                                                      bool sessionNotRequired);

}  // namespace libtarn
