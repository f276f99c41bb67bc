// SigHints: one user's sig hints, one per proof signature and versioned by the
// server. Loaded from the local database, refreshed from the server (by a
// request of its own or from a merkle path reply), stored back when changed.
// Used by one task at a time; it has no lock.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "jsonw/wrapper.h"
#include "libob/globals/global_context.h"
#include "libob/merkle/merkle_client.h"
#include "protocol/oxbeam1/sig_id.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

class SigHint {
 public:
  const oxbeam1::SigID& GetSigID() const { return sigID; }
  const std::string& GetRemoteID() const { return remoteID; }
  const std::string& GetHumanURL() const { return humanURL; }
  const std::string& GetAPIURL() const { return apiURL; }
  const std::string& GetCheckText() const { return checkText; }
  jsonw::Wrapper MarshalToJSON() const;

  oxbeam1::SigID sigID;
  std::string remoteID;
  std::string apiURL;
  std::string humanURL;
  std::string checkText;
};

// The hint is returned beside the error of its sig ID, if any.
base::Result<SigHint> NewSigHint(const jsonw::Wrapper& node);

class SigHints : public MerkleSigHints, public Contextified {
 public:
  SigHints(GlobalContext* g, oxbeam1::UID uid, bool dirty) : Contextified(g), uid_(std::move(uid)), dirty_(dirty) {}

  // A missing or null node changes nothing. Otherwise the version and every
  // hint are replaced; a malformed hint is skipped with a warning.
  base::Error PopulateWith(const jsonw::Wrapper& node);
  std::optional<SigHint> Lookup(const oxbeam1::SigID& id) const;
  jsonw::Wrapper MarshalToJSON() const;
  // Writes the hints when they changed; they count as stored even if the
  // write fails.
  base::Error Store(const base::Context& ctx);
  // Asks the server for the hints newer than ours.
  base::Error Refresh(const base::Context& ctx);
  // Takes a reply; one without hints changes nothing.
  base::Error RefreshWith(const base::Context& ctx, const jsonw::Wrapper& node) override;
  int Version() const override { return version_; }

  const oxbeam1::UID& UID() const { return uid_; }
  bool Dirty() const { return dirty_; }
  size_t Len() const { return hints_.size(); }

 private:
  oxbeam1::UID uid_;
  int version_ = 0;
  std::map<std::string, SigHint> hints_;  // by sig ID with its suffix
  bool dirty_;
};

// New hints of `uid` with version 0, populated from the node.
base::Result<std::shared_ptr<SigHints>> NewSigHints(const jsonw::Wrapper& node, const oxbeam1::UID& uid, bool dirty,
                                                    GlobalContext& g);
// The hints in the local database; none stored gives version 0 and no hints.
base::Result<std::shared_ptr<SigHints>> LoadSigHints(const base::Context& ctx, const oxbeam1::UID& uid,
                                                     GlobalContext& g);

}  // namespace libob
