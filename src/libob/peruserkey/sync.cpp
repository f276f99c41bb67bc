// The per-user keyring's sync: the newest box for this device and the prev
// boxes below it, opened and checked against the user's sig chain, merged
// only when every generation passes.
#include <algorithm>

#include "base/format.h"
#include "libob/api/api_arg.h"
#include "libob/api/http_args.h"
#include "libob/device/active_device.h"
#include "libob/errors/key_errors.h"
#include "libob/globals/login_context.h"
#include "libob/naclwrap/generic_key.h"
#include "libob/peruserkey/per_user_keyring.h"
#include "libob/session/session.h"
#include "libob/util/text.h"

namespace libob {
namespace {

// Gives a message the import error type. importPerUserKeyBox uses it for the failures it words
// itself; errors from decryption and from checkPublic pass through as they are, and so do those of
// the prev chain.
base::Error ImportError(std::string msg) { return PerUserKeyImportError(std::move(msg)); }

// Compares the KIDs' string forms in constant time.
bool SameKID(const oxbeam1::KID& a, const oxbeam1::KID& b) {
  const std::string x = a.String(), y = b.String();
  return base::ConstantTimeEqual(base::AsBytes(x), base::AsBytes(y));
}

// A box or prevs value that is absent or null is left empty, which importLocked reads as nothing
// sent. Once one is present its members are required: a missing or mistyped generation, box,
// receiver_kid or ctext fails the whole reply, so a half-read entry is not passed on.
base::Result<perUserKeySyncResp> ParseSyncResp(const jsonw::Wrapper& body) {
  perUserKeySyncResp resp;
  jsonw::Wrapper box = body.AtKey("box");
  if (box.IsOk() && !box.IsNil()) {
    oxbeam1::PerUserKeyBox b;
    TARN_ASSIGN_OR_RETURN(b.Generation, box.AtKey("generation").GetInt());
    TARN_ASSIGN_OR_RETURN(b.Box, box.AtKey("box").GetString());
    TARN_ASSIGN_OR_RETURN(std::string kid, box.AtKey("receiver_kid").GetString());
    b.ReceiverKID = oxbeam1::KID(kid);
    resp.Box = std::move(b);
  }
  jsonw::Wrapper prevs = body.AtKey("prevs");
  if (prevs.IsOk() && !prevs.IsNil()) {
    TARN_ASSIGN_OR_RETURN(int n, prevs.Len());
    for (int i = 0; i < n; ++i) {
      perUserKeyPrevResp p;
      TARN_ASSIGN_OR_RETURN(p.Ctext, prevs.AtIndex(i).AtKey("ctext").GetString());
      TARN_ASSIGN_OR_RETURN(p.Generation, prevs.AtIndex(i).AtKey("generation").GetInt());
      resp.Prevs.push_back(std::move(p));
    }
  }
  return resp;
}

// Opens the newest seed, the one encrypted to the device's key. The generation and receiver are
// checked before decryption; the sender can be checked only afterwards, because it comes out of
// the opened message. The seed is then expanded and its public halves compared with the chain, so
// a box that decrypts well is still refused when it carries some other seed.
base::Result<importedPerUserKey> importPerUserKeyBox(const std::optional<oxbeam1::PerUserKeyBox>& box,
                                                     const GenericKey& key, oxbeam1::PerUserKeyGeneration expected,
                                                     const perUserKeyChecker& checker) {
  if (!box) return ImportError("per-user-key box nil");
  if (box->Generation != expected) return ImportError(base::Format("bad generation returned: %d", box->Generation));
  if (key.GetKID().String() != box->ReceiverKID.String()) {
    return ImportError(base::Format("wrong encryption kid: %s", box->ReceiverKID.String()));
  }
  TARN_ASSIGN_OR_RETURN(DecryptedMessage opened, key.DecryptFromString(box->Box));
  // The plaintext is copied into the wiping buffer first and cleared from the message after;
  // reversing the two lines would import zeros.
  base::SecretBuffer plain(opened.plaintext.span());
  base::SecureWipe(opened.plaintext.data(), opened.plaintext.size());
  // An empty list would be refused by allows() as well; testing it first gives that case its own
  // message.
  if (checker.allowedEncryptingKIDs.empty()) return ImportError("no allowed encrypting kids");
  if (!checker.allows(opened.sender)) {
    return ImportError(base::Format("unexpected encrypting kid: %s", opened.sender.String()));
  }
  base::Result<std::array<uint8_t, 32>> bytes = MakeByte32Soft(plain.span());
  if (!bytes.ok()) return ImportError(bytes.error().Message());
  const PerUserKeySeed seed(*bytes);
  // The array is an ordinary copy of the seed, so it is cleared as soon as PerUserKeySeed has its
  // bytes.
  base::SecureWipe(bytes->data(), bytes->size());
  base::Result<importedPerUserKey> full = expandPerUserKey(seed);
  if (!full.ok()) return ImportError(full.error().Message());
  TARN_RETURN_IF_ERROR(checker.checkPublic(*full, expected));
  return full;
}

// Opens one older seed with the prevKey of the generation just above it. The caller counts gen
// down by itself and the server's number must agree, so a gap or a repeat in the list is an error
// and is not skipped over.
base::Result<importedPerUserKey> importPerUserKeyPrev(oxbeam1::PerUserKeyGeneration gen, const perUserKeyPrevResp& prev,
                                                      const NaclSecretBoxKey& key, const perUserKeyChecker& checker) {
  if (prev.Generation != gen) {
    return base::Errorf("import per-user-key mismatched generation: %v != %v", gen, prev.Generation);
  }
  TARN_ASSIGN_OR_RETURN(PerUserKeySeed seed, openPerUserKeyPrev(prev.Ctext, key));
  TARN_ASSIGN_OR_RETURN(importedPerUserKey full, expandPerUserKey(seed));
  TARN_RETURN_IF_ERROR(checker.checkPublic(full, gen));
  return full;
}

// Drops prevKey, which is needed only while the chain is being walked; a caller that still needs
// it must copy it out before moving the key in here.
perUserKeyFull Full(importedPerUserKey key) { return perUserKeyFull{key.seed, std::move(key.sigKey), std::move(key.encKey)}; }

}  // namespace

bool perUserKeyChecker::allows(const oxbeam1::KID& kid) const {
  return std::any_of(allowedEncryptingKIDs.begin(), allowedEncryptingKIDs.end(),
                     [&](const oxbeam1::KID& k) { return k.String() == kid.String(); });
}

// Ties an expanded seed to what the user's chain announces: the derived signing and encryption
// KIDs must both equal those recorded for gen. A generation the chain does not list is a failure
// too, not a pass for want of anything to compare.
base::Error perUserKeyChecker::checkPublic(const importedPerUserKey& key, oxbeam1::PerUserKeyGeneration gen) const {
  auto sig = expectedPUKSigKIDs.find(gen);
  if (sig == expectedPUKSigKIDs.end()) return base::Errorf("import per-user-key: no sigKID for generation: %v", gen);
  if (!SameKID(key.sigKey.GetKID(), sig->second)) {
    return base::Errorf("import per-user-key: wrong sigKID expected %v", sig->second.String());
  }
  auto enc = expectedPUKEncKIDs.find(gen);
  if (enc == expectedPUKEncKIDs.end()) return base::Errorf("import per-user-key: no encKID for generation: %v", gen);
  if (!SameKID(key.encKey.GetKID(), enc->second)) {
    return base::Errorf("import per-user-key: wrong encKID expected %v", enc->second.String());
  }
  return {};
}

// Collects from the user's keys what an import is checked against: which device keys may have sent
// a box, which KIDs belong to a generation, the newest generation, and which generation each seqno
// introduced.
perUserKeyChecker newPerUserKeyChecker(const oxbeam1::UserPlusAllKeys& upak) {
  perUserKeyChecker c;
  auto allow = [&](const oxbeam1::PublicKey& k) {
    // Signing keys and PGP keys are left out, which leaves the device encryption keys.
    if (!k.IsSibkey && k.PGPFingerprint.empty()) c.allowedEncryptingKIDs.push_back(k.KID);
  };
  for (const oxbeam1::PublicKey& k : upak.Base.DeviceKeys) allow(k);
  // Revoked devices count as senders as well, so a box made by a device that has since been
  // revoked can still be imported.
  for (const oxbeam1::RevokedKey& k : upak.Base.RevokedDeviceKeys) allow(k.Key);
  for (const oxbeam1::PerUserKey& k : upak.Base.PerUserKeys) {
    // Indexed by generation, so if a generation were listed twice the later entry would replace
    // the earlier one.
    c.expectedPUKSigKIDs[k.Gen] = k.SigKID;
    c.expectedPUKEncKIDs[k.Gen] = k.EncKID;
    c.latestGeneration = std::max(c.latestGeneration, k.Gen);
    c.seqgen[k.Seqno] = k.Gen;
  }
  return c;
}

// With no login context and no user given, sync loads the user through getUPAK.
base::Error StandardPerUserKeyring::Sync(const base::Context& ctx) { return SyncWithExtras(ctx, nullptr, nullptr); }

base::Error StandardPerUserKeyring::SyncWithExtras(const base::Context& ctx, LoginContext* lctx,
                                                   const oxbeam1::UserPlusAllKeys* upak) {
  // The UID, device ID and key in one locked read.
  auto* device = dynamic_cast<StandardActiveDevice*>(G().GetActiveDevice().get());
  if (device == nullptr) return base::NewError("missing configured deviceID");
  const StandardActiveDevice::Fields now = device->AllFields();
  // The keyring belongs to one user while the active device can change, so a mismatch stops here,
  // before a request is made.
  if (now.uid.String() != uid_.String()) return base::NewError("UID changed on PerUserKeyring");
  if (now.deviceID.IsNil()) return base::NewError("missing configured deviceID");
  if (!now.encryptionKey) return base::NewError("missing decryption key");
  return sync(ctx, lctx, upak, now.deviceID, *now.encryptionKey);
}

// Takes the device and key from the caller instead of the active device, then follows the same
// path as SyncWithExtras.
base::Error StandardPerUserKeyring::SyncAsPaperKey(const base::Context& ctx, LoginContext* lctx,
                                                   const oxbeam1::UserPlusAllKeys* upak,
                                                   const oxbeam1::DeviceID& device, const GenericKey* key) {
  if (device.IsNil()) return base::NewError("missing deviceID");
  if (key == nullptr) return base::NewError("missing decryption key");
  return sync(ctx, lctx, upak, device, *key);
}

// Fetches the boxes, gets the user's keys, checks and opens everything into a separate map, and
// merges last, so a failure at an earlier step leaves the keyring as it was. Failures are assigned
// to err as they are returned because the trace was given its address.
base::Error StandardPerUserKeyring::sync(const base::Context& ctx, LoginContext* lctx,
                                         const oxbeam1::UserPlusAllKeys* upak, const oxbeam1::DeviceID& device,
                                         const GenericKey& key) {
  base::Error err;
  auto trace = G().CTrace(ctx, "PerUserKeyring#sync", &err);
  G().GetLog()->Debug("PerUserKeyring#sync(%v, %v)", lctx != nullptr, upak != nullptr);
  // Held through the fetch, the load and the merge, so the generation sent to the server is still
  // the current one when the results go in. The functions called below with Locked in their names
  // rely on it.
  std::lock_guard lock(mu_);
  base::Result<perUserKeySyncResp> resp = fetchBoxesLocked(ctx, lctx, device);
  if (!resp.ok()) return err = resp.error();
  // Keeps a loaded user alive for the rest of the function, since upak becomes a plain pointer
  // into it.
  std::shared_ptr<oxbeam1::UserPlusAllKeys> loaded;
  if (upak == nullptr) {
    base::Result<std::shared_ptr<oxbeam1::UserPlusAllKeys>> got = getUPAK(ctx, lctx);
    if (!got.ok()) return err = got.error();
    loaded = *got;
    upak = loaded.get();
  }
  const perUserKeyChecker checker = newPerUserKeyChecker(*upak);
  base::Result<perUserKeyMap> imported = importLocked(*resp, key, checker);
  if (!imported.ok()) return err = imported.error();
  // Runs even when nothing was imported, which is how a changed seqno map reaches the keyring
  // without new keys.
  mergeLocked(std::move(imported).value(), checker.seqgen);
  return {};
}

base::Result<std::shared_ptr<oxbeam1::UserPlusAllKeys>> StandardPerUserKeyring::getUPAK(const base::Context& ctx,
                                                                                         LoginContext* lctx) {
  std::shared_ptr<UPAKLoader> loader = G().GetUPAKLoader();
  if (loader == nullptr) return base::NewError("no user-plus-keys loader in this program");
  LoadUserArg arg;
  arg.uid = uid_;
  arg.login_context = lctx;
  arg.ctx = ctx;
  TARN_ASSIGN_OR_RETURN(UPAKLoaded<oxbeam1::UserPlusAllKeys> res, loader->Load(arg));
  // The caller dereferences the result, so a load that reports success without a user has to
  // become an error.
  if (res.upak == nullptr) return base::NewError("Nil user, nil error from LoadUser");
  return res.upak;
}

base::Result<perUserKeySyncResp> StandardPerUserKeyring::fetchBoxesLocked(const base::Context& ctx, LoginContext* lctx,
                                                                          const oxbeam1::DeviceID& device) {
  base::Error err;
  auto trace = G().CTrace(ctx, "PerUserKeyring#fetchBoxesLocked", &err);
  std::shared_ptr<API> api = G().GetAPI();
  if (!api) return err = base::NewError("the API engine is not configured");
  APIArg arg;
  arg.Endpoint = "key/fetch_per_user_key_secrets";
  arg.SessionType = APISessionType::REQUIRED;
  // A shared_ptr that points at the session but owns nothing: releasing it deletes nothing, and
  // lctx must outlive the request.
  if (lctx != nullptr) arg.SessionR = std::shared_ptr<SessionReader>(std::shared_ptr<void>(), &lctx->LocalSession());
  arg.RetryCount = 5;
  // Sends the generation the keyring already holds, which is 0 while it is empty.
  arg.Args = HTTPArgs{{"generation", I(currentGenerationLocked())}, {"device_id", S(device.String())}};
  arg.NetContext = ctx;
  base::Result<APIRes> res = api->Get(arg);
  if (!res.ok()) return err = res.error();
  base::Result<perUserKeySyncResp> resp = ParseSyncResp(res->Body);
  if (!resp.ok()) return err = resp.error();
  G().GetLog()->Debug("| Got back box:%v and prevs:%d from server", resp->Box.has_value(), resp->Prevs.size());
  return resp;
}

// Walks the chain from the newest seed down and returns the opened generations without touching
// the keyring. For a box of generation 3 with prevs 1 and 2, seed 3 comes from the box, its
// prevKey opens seed 2, and seed 2's prevKey opens seed 1.
base::Result<perUserKeyMap> StandardPerUserKeyring::importLocked(const perUserKeySyncResp& resp, const GenericKey& key,
                                                                 const perUserKeyChecker& checker) {
  base::Error err;
  auto trace = G().Trace("PerUserKeyring#importLocked", &err);
  perUserKeyMap out;
  if (!resp.Box && resp.Prevs.empty()) return out;
  // Prevs alone cannot be opened, because the key for the first of them is derived from the seed
  // in the box.
  if (!resp.Box) return err = base::NewError("per-user-key import nil box");
  // The box must be for the newest generation the chain announces; a server that is behind or
  // ahead of the loaded user is refused.
  if (resp.Box->Generation != checker.latestGeneration) {
    return err = base::Errorf("sync (%v) and checker (%v) disagree on generation", resp.Box->Generation,
                              checker.latestGeneration);
  }
  std::vector<perUserKeyPrevResp> prevs = resp.Prevs;
  // Newest first, whatever order the server used, because each seed gives the key to the one
  // below. Two entries for generation 2 end up adjacent, and the second is refused when generation
  // 1 is expected.
  std::sort(prevs.begin(), prevs.end(),
            [](const perUserKeyPrevResp& a, const perUserKeyPrevResp& b) { return a.Generation > b.Generation; });
  if (!prevs.empty()) {
    std::string gens;
    for (const perUserKeyPrevResp& p : prevs) gens += (gens.empty() ? "" : ",") + std::to_string(p.Generation);
    G().GetLog()->Debug("PerUserKeyring#importLocked prevs:(%s)", gens);
  }
  base::Result<importedPerUserKey> top = importPerUserKeyBox(resp.Box, key, checker.latestGeneration, checker);
  if (!top.ok()) return err = top.error();
  // Copied out now, because the next line moves top away and Full does not keep it.
  NaclSecretBoxKey prevKey = top->prevKey;
  out[resp.Box->Generation] = Full(std::move(top).value());
  oxbeam1::PerUserKeyGeneration gen = resp.Box->Generation - 1;
  for (const perUserKeyPrevResp& prev : prevs) {
    // Generations start at 1. A box of generation 2 has room for one prev; a second would arrive
    // here with gen at 0.
    if (gen < 1) return err = base::NewError("per-user-key prev chain too long");
    base::Result<importedPerUserKey> older = importPerUserKeyPrev(gen, prev, prevKey, checker);
    if (!older.ok()) return err = older.error();
    prevKey = older->prevKey;
    out[gen] = Full(std::move(older).value());
    --gen;
  }
  return out;
}

}  // namespace libob
