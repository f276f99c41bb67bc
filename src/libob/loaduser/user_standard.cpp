// The user record: building it, its versions, storing it, its chain.
#include "libob/loaduser/user_standard.h"

#include "base/format.h"
#include "libob/errors/key_errors.h"
#include "libob/loaduser/sig_chain_loader.h"
#include "libob/localdb/json_local_db.h"
#include "libob/users/uid.h"
#include "libob/util/trace.h"
#include "logger/logger.h"

namespace libob {

// Checks the ID, then the name, then the keys, and creates the user only once all three have
// parsed, so a failure leaves no half-built record. A null g falls back to the global context for
// parsing the keys, while the user is constructed with g as given.
base::Result<std::shared_ptr<UserStandard>> UserStandard::NewUser(GlobalContext* g, const jsonw::Wrapper& o) {
  base::Result<oxbeam1::UID> uid = libob::GetUID(o.AtKey("id"));
  if (!uid.ok()) return base::NewError(base::Format("user object lacks an ID: %s", uid.error().Message()));
  base::Result<std::string> name = o.AtPath("basics.username").GetString();
  if (!name.ok()) return base::NewError(base::Format("user object for %s lacks a name", *uid));
  GlobalContext& ctx = g != nullptr ? *g : libob::G();
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<KeyFamily> kf, ParseKeyFamily(ctx, o.AtKey("public_keys")));
  std::shared_ptr<UserStandard> u(new UserStandard(g));
  u->basics = o.AtKey("basics");
  u->publicKeys = o.AtKey("public_keys");
  jsonw::Wrapper pictures = o.AtKey("pictures");
  // A missing section becomes an explicit nil, so StoreTopLevel still writes a "pictures" key.
  u->pictures = pictures.IsOk() ? pictures : jsonw::Wrapper::NewNil();
  u->keyFamily = std::move(kf);
  u->id = *uid;
  u->name = *name;
  return u;
}

base::Result<std::shared_ptr<UserStandard>> UserStandard::NewUserFromServer(GlobalContext* g,
                                                                           const jsonw::Wrapper& o) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<UserStandard> u, NewUser(g, o));
  // Makes the next Store write the chain and the record; without it Store would stop after the sig
  // hints.
  u->dirty = true;
  return u;
}

// Leaves dirty false, since the record came from the database and need not be written back.
base::Result<std::shared_ptr<UserStandard>> UserStandard::NewUserFromLocalStorage(GlobalContext* g,
                                                                                 const jsonw::Wrapper& o) {
  return NewUser(g, o);
}

std::shared_ptr<ComputedKeyInfos> UserStandard::GetComputedKeyInfos() const {
  return sigChainMem ? sigChainMem->GetComputedKeyInfos() : nullptr;
}

// Needs both the chain and the key family to build. A chain without key infos gives null at once
// and does not fall back to ckfShallowCopy, which serves users lacking a chain or key family, such
// as partial copies.
std::shared_ptr<ComputedKeyFamilyStandard> UserStandard::GetComputedKeyFamilyStandard() const {
  if (sigChainMem != nullptr && keyFamily != nullptr) {
    std::shared_ptr<ComputedKeyInfos> cki = sigChainMem->GetComputedKeyInfos();
    if (cki == nullptr) return nullptr;
    return std::make_shared<ComputedKeyFamilyStandard>(GStrict(), keyFamily, cki);
  }
  return ckfShallowCopy;
}

const ComputedKeyFamily* UserStandard::GetComputedKeyFamily() const {
  // The member owns the family behind the returned raw pointer, so the next call may free it. This
  // writes to the object although the method is const, so concurrent callers need outside
  // serialisation.
  lastCkf_ = GetComputedKeyFamilyStandard();
  return lastCkf_.get();
}

base::Result<int64_t> UserStandard::GetIDVersion() const { return basics.AtKey("id_version").GetInt64(); }

// Zero stands for no chain, which IsCachedIdentifyFresh and IsNewerThan both depend on.
oxbeam1::Seqno UserStandard::GetSigChainLastKnownSeqno() const {
  return sigChainMem ? sigChainMem->GetLastKnownSeqno() : 0;
}

oxbeam1::Seqno UserStandard::GetCurrentEldestSeqno() const {
  return sigChainMem ? sigChainMem->currentSubchainStart : 0;
}

oxbeam1::UserVersion UserStandard::ToUserVersion() const {
  oxbeam1::UserVersion out;
  out.Uid = id;
  out.EldestSeqno = GetCurrentEldestSeqno();
  return out;
}

// An empty chain counts as no tail, just like a missing one.
std::optional<MerkleTriple> UserStandard::GetPublicChainTail() const {
  if (sigChainMem == nullptr || sigChainMem->Len() == 0) return std::nullopt;
  return sigChainMem->GetCurrentTailTriple();
}

base::Result<bool> UserStandard::CheckBasicsFreshness(int64_t server) const {
  TARN_ASSIGN_OR_RETURN(int64_t local, GetIDVersion());
  // Equal versions are fresh: local 7 against server 7 is true, 6 against 7 is false. A record
  // without a readable id_version returns an error instead of false.
  const bool fresh = local >= server;
  if (fresh) {
    G().GetLog()->Debug("| Local basics version is up-to-date @ version %d", local);
  } else {
    G().GetLog()->Debug("| Local basics version is out-of-date: %d < %d", local, server);
  }
  return fresh;
}

base::Result<bool> UserStandard::IsNewerThan(const UserStandard& other) const {
  TARN_ASSIGN_OR_RETURN(int64_t mine, GetIDVersion());
  TARN_ASSIGN_OR_RETURN(int64_t theirs, other.GetIDVersion());
  const int64_t my_seqno = GetSigChainLastKnownSeqno(), their_seqno = other.GetSigChainLastKnownSeqno();
  // One version must be strictly greater and the other not smaller. Version 5 at seqno 10 is newer
  // than 5 at 9, but 6 at 9 and 5 at 10 are each not newer than the other.
  return (mine > theirs && my_seqno >= their_seqno) || (mine >= theirs && my_seqno > their_seqno);
}

bool UserStandard::IsCachedIdentifyFresh(const oxbeam1::UserPlusKeys& upk) const {
  const oxbeam1::UserVersionVector& v = upk.Uvv;
  // A zero means the version is unknown, so it never matches. This also makes the fallback to 0
  // below harmless: an unreadable local id_version cannot equal a nonzero v.Id.
  if (v.Id == 0 || v.SigHints == 0 || v.SigChain == 0) return false;
  const int64_t id_version = GetIDVersion().value_or(0);
  return v.Id == id_version && v.SigHints == GetSigHintsVersion() && v.SigChain == GetSigChainLastKnownSeqno();
}

base::Error UserStandard::LoadSigChains(const base::Context& ctx, const MerkleUserLeaf& user_leaf, bool self) {
  const base::Time start = G().Clock().Now();
  TraceExit timing([&] {
    TimeLog(base::Format("LoadSigChains: %s", name), start, G().Clock(),
            [&](std::string_view line) { G().GetLog()->CDebugf(ctx, "%s", line); });
  });
  // Receives the chain already in memory, so a repeated load can build on it.
  SigChainLoader loader(GStrict(), ctx, *this, self, user_leaf, sigChainMem);
  auto [chain, err] = loader.Load();
  // Assigned before the error is returned, so a failed load also replaces the previous chain with
  // whatever the loader handed back.
  sigChainMem = std::move(chain);
  return err;
}

base::Error UserStandard::StoreSigChain(const base::Context& ctx) {
  if (sigChainMem == nullptr) return {};
  return sigChainMem->Store(ctx);
}

base::Error UserStandard::Store(const base::Context& ctx) {
  auto log = G().GetLog();
  log->CDebugf(ctx, "+ Store user %s", name);
  // Hints are stored before the dirty check, so they are written even for a user that is otherwise
  // unchanged.
  if (sigHints != nullptr) TARN_RETURN_IF_ERROR(sigHints->Store(ctx));
  if (!dirty) {
    log->CDebugf(ctx, "- Store for %s skipped; user wasn't dirty", name);
    return {};
  }
  TARN_RETURN_IF_ERROR(StoreSigChain(ctx));
  TARN_RETURN_IF_ERROR(StoreTopLevel(ctx));
  // Cleared only after both the chain and the record are stored; if either fails, the user stays
  // dirty and the next Store tries both again.
  dirty = false;
  log->CDebugf(ctx, "- Store user %s -> OK", name);
  return {};
}

base::Error UserStandard::StoreTopLevel(const base::Context& ctx) {
  auto log = G().GetLog();
  log->CDebugf(ctx, "+ StoreTopLevel");
  base::Error err;
  jsonw::Wrapper o = jsonw::Wrapper::NewDictionary();
  // Keys of a fresh object: setting them cannot fail.
  (void)o.SetKey("id", jsonw::Wrapper::NewString(id.String()));
  (void)o.SetKey("basics", basics);
  (void)o.SetKey("public_keys", publicKeys);
  (void)o.SetKey("pictures", pictures);
  JSONLocalDb* db = G().GetLocalDb();
  if (db == nullptr) {
    err = base::NewError("no local database");
  } else {
    // The record is keyed by UID, with the name as an alias. The name keeps its case, so a record
    // for "Alice" is not found under "alice".
    err = db->Put(DbKey{.Typ = kDBUser, .Key = id.String()}, {DbKey{.Typ = kDBUser, .Key = name}}, o);
  }
  log->CDebugf(ctx, "- StoreTopLevel -> %s", ErrToOk(err));
  return err;
}

base::Error UserStandard::MakeIDTable() {
  // The leaf must be filled in before this call, because its eldest key is what the table is built
  // from.
  if (!leaf.eldest.Exists()) return NoKeyError("Expected a key but didn't find one");
  auto [table, err] = IdentityTable::New(GStrict(), leaf.eldest, sigChainMem, sigHints);
  if (err) return err;
  // Reached only on success, so a failed rebuild keeps the previous table.
  idTable = std::move(table);
  return {};
}

void UserStandard::SigChainBump(const LinkID& link_id, const oxbeam1::SigID& sig_id) {
  SigChainBumpMT(MerkleTriple{.Seqno = 0, .LinkID = link_id, .SigID = sig_id});
}

void UserStandard::SigChainBumpMT(const MerkleTriple& mt) {
  // Without a chain in memory the bump is dropped silently.
  if (sigChainMem != nullptr) sigChainMem->Bump(mt);
}

// Copies identity, leaf and keys, but not the chain, identity table, sig hints or JSON sections.
// Chain questions on the copy therefore answer as for a user without a chain, and dirty stays
// false.
std::shared_ptr<UserStandard> UserStandard::PartialCopy() const {
  std::shared_ptr<UserStandard> out(new UserStandard(GStrict() != nullptr ? GStrict() : &libob::G()));
  out->loadG_ = loadG_;
  out->id = id;
  out->name = name;
  out->leaf = leaf;
  if (std::shared_ptr<ComputedKeyFamilyStandard> ckf = GetComputedKeyFamilyStandard()) {
    out->ckfShallowCopy = ckf->ShallowCopy();
    // Taken from the computed family so that the key family matches it; the branch below covers a
    // user whose chain state is absent.
    out->keyFamily = ckf->kf();
  } else if (keyFamily != nullptr) {
    out->keyFamily = keyFamily->ShallowCopy();
  }
  return out;
}

void UserStandard::SetLoadContext(std::shared_ptr<GlobalContext> g) {
  // Ownership is taken first, because SetGlobalContext gets only a raw pointer that is valid while
  // loadG_ holds the context.
  loadG_ = std::move(g);
  SetGlobalContext(loadG_.get());
}

}  // namespace libob
