// LoadUser: a user name or UID in, a fully loaded and checked user out. The
// name is resolved, the sig hints and merkle leaf read, the record taken from
// the local database or from "user/lookup" when stale, checked against the
// leaf, its chain loaded and verified, the record stored, the identity table
// built and the self-signature checked. Runs on the caller's task; callers
// keep two loads of one user apart.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "jsonw/wrapper.h"
#include "libob/globals/components.h"
#include "libob/idtable/sig_hints_view.h"
#include "libob/loaduser/user_standard.h"
#include "libob/merkle/merkle_path.h"

namespace libob {

// The context's load argument with what only a full load reads.
struct LoadUserRequest : LoadUserArg {
  std::string Name;
  bool AbortIfSigchainUnchanged = false;
  std::optional<jsonw::Wrapper> ResolveBody;  // a "user/lookup" body in hand
  std::optional<MerkleUserLeaf> MerkleLeaf;
  std::shared_ptr<UserSigHints> SigHints;

  std::string String() const;
};

// A name resolved to a UID, with the lookup body when one was fetched.
struct ResolvedUser {
  oxbeam1::UID uid;
  std::optional<jsonw::Wrapper> body;
  NormalizedUsername queried;
};

// What the loader takes from the parts that own name resolution and sig
// hints; each part sets its hook while the program starts.
struct UserLoaderHooks {
  std::function<base::Result<ResolvedUser>(GlobalContext&, const base::Context&, const std::string& name)> resolve;
  // The stored hints of the user; none when none are stored.
  std::function<base::Result<std::shared_ptr<UserSigHints>>(GlobalContext&, const base::Context&,
                                                            const oxbeam1::UID&)>
      loadSigHints;
};
UserLoaderHooks& LoaderHooks();

// The user may come back beside an error (a failed leaf match, chain load,
// identity table or key check).
std::pair<std::shared_ptr<UserStandard>, base::Error> LoadUser(GlobalContext& g, LoadUserRequest arg);
std::pair<std::shared_ptr<UserStandard>, base::Error> LoadMe(GlobalContext& g, LoadUserRequest arg);

// None and no error when the user is not stored.
base::Result<std::shared_ptr<UserStandard>> LoadUserFromLocalStorage(const base::Context& ctx, GlobalContext& g,
                                                                     const oxbeam1::UID& uid);
base::Result<std::shared_ptr<UserStandard>> LoadUserFromServer(const base::Context& ctx, GlobalContext& g,
                                                               const oxbeam1::UID& uid,
                                                               const std::optional<jsonw::Wrapper>& body);

// The stored sig hints and the merkle leaf of a user that is stored.
base::Result<std::pair<std::shared_ptr<UserSigHints>, std::optional<MerkleUserLeaf>>> lookupSigHintsAndMerkleLeaf(
    const base::Context& ctx, GlobalContext& g, const oxbeam1::UID& uid);

// The context's user loader: LoadUser, giving the user as the context holds it.
base::Result<std::shared_ptr<User>> LoadContextUser(GlobalContext& g, const LoadUserArg& arg);

}  // namespace libob
