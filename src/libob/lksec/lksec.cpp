/*
 * Seals and opens secrets with a NaCl secret box whose key is a full secret made from a client
 * half and a server half. The constructor or the setters supply the client half or the full secret
 * itself. Load fetches the server half when it is needed and stores the XOR of the two in secret_,
 * from where Encrypt and Decrypt take the key through FullSecret. Server halves come from the
 * device map of the account's secret syncer, under the device ID that the environment gives for
 * uid_. When the full secret does not open a box, the halves of the other devices in that map are
 * tried as extra masks.
 */
#include "libob/lksec/lksec.h"

#include "base/format.h"
#include "crypto/entropy/source.h"
#include "crypto/nacl/nacl.h"
#include "libob/errors/device_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/globals/components.h"
#include "libob/naclwrap/generic_key.h"
#include "libob/syncer/secret_syncer.h"
#include "libob/util/random.h"
#include "libob/util/trace.h"

namespace libob {

namespace {

// A sealed value is the nonce followed by the box, so this is also the offset at which the box
// starts.
constexpr size_t nonceLen = nacl::kNonceSize;

// Gives nullopt when the box does not authenticate under `key`, which the callers take as a cue to
// try another key and not yet as an error. The opened bytes are copied into a SecretBuffer and the
// plain copy is wiped, so the plaintext does not linger in ordinary memory.
std::optional<base::SecretBuffer> openBox(std::span<const uint8_t> box, std::span<const uint8_t, 24> nonce,
                                          const LKSecFullSecret& key) {
  std::optional<base::Bytes> opened = nacl::SecretBoxOpen(box, nonce, key.Bytes().first<nacl::kKeySize>());
  if (!opened) return std::nullopt;
  base::SecretBuffer out(*opened);
  base::SecureWipe(opened->data(), opened->size());
  return out;
}

base::Error shortCiphertext(size_t n) {
  return base::Errorf("LKSec ciphertext of %d bytes is shorter than its %d-byte nonce", n, nonceLen);
}

}  // namespace

// Without a stream the client half stays absent and the generation 0, so a client half or a full
// secret must be set before Load can succeed.
LKSec::LKSec(const PassphraseStream* stream, oxbeam1::UID uid, GlobalContext* g)
    : Contextified(g), uid_(std::move(uid)) {
  if (stream != nullptr) {
    clientHalf_ = stream->LksClientHalf();
    ppGen_ = stream->Generation();
  }
}

// A stored secret wins over the halves: setting a half after SetFullSecret does not change what
// this returns until SetFullSecret runs again.
LKSecFullSecret LKSec::FullSecret() const {
  if (!secret_.IsNil()) return secret_;
  if (!serverHalf_.IsNil() && !clientHalf_.IsNil()) return serverHalf_.ComputeFullSecret(clientHalf_);
  return LKSecFullSecret();
}

void LKSec::SetFullSecret() {
  G().GetLog()->Debug("| Making XOR'ed secret key for Local Key Security (LKS)");
  secret_ = serverHalf_.ComputeFullSecret(clientHalf_);
}

// XOR undoes itself, so server half XOR full secret gives the client half: bytes of 0x01 and 0x03
// give 0x02. The result is returned but not stored in clientHalf_.
base::Result<LKSecClientHalf> LKSec::ComputeClientHalf() const {
  if (!clientHalf_.IsNil()) return clientHalf_;
  if (serverHalf_.IsNil()) return base::NewError("LKSec: tried to compute client half, but no server half loaded");
  if (secret_.IsNil()) return base::NewError("LKSec: tried to compute client half, but no full secret loaded");
  return serverHalf_.ComputeClientHalf(secret_);
}

// An existing server half is kept, because a new one would change the full secret and boxes sealed
// under the former one would no longer open with it. The new half is only set in memory here.
base::Error LKSec::GenerateServerHalf() {
  if (clientHalf_.IsNil()) return base::NewError("Can't generate server half without a client half");
  if (!serverHalf_.IsNil()) return {};
  base::SecretBytes<kLKSecHalfLen> s;
  TARN_ASSIGN_OR_RETURN(size_t got, entropy::System().Read(s.mutable_span()));
  // A short read is refused so that bytes the source did not fill never become part of the half.
  if (got != kLKSecHalfLen) {
    return base::Errorf("short random read; wanted %d bytes but only got %d", kLKSecHalfLen, got);
  }
  serverHalf_ = LKSecServerHalf(s.span());
  return {};
}

base::Error LKSec::Load(LoginContext* lctx) {
  base::Error err;
  G().GetLog()->Debug("+ LKSec::Load()");
  err = load(lctx);
  G().GetLog()->Debug("- LKSec::Load() -> %s", ErrToOk(err));
  return err;
}

// The checks run from cheap to costly: a known secret needs nothing more, and a missing client
// half fails before the syncer is asked. Success leaves secret_ stored, so later loads return at
// once.
base::Error LKSec::load(LoginContext* lctx) {
  if (!secret_.IsNil()) {
    G().GetLog()->Debug("| Short-circuit; we already know the full secret");
    return {};
  }
  if (clientHalf_.IsNil()) return base::NewError("client half not set");
  TARN_RETURN_IF_ERROR(LoadServerHalf(lctx));
  SetFullSecret();
  return {};
}

base::Error LKSec::LoadServerHalf(LoginContext* lctx) {
  G().GetLog()->Debug("+ LKSec::LoadServerHalf()");
  base::Error err;
  if (!serverHalf_.IsNil()) {
    G().GetLog()->Debug("| short-circuit: already have serverHalf");
  } else {
    // Only the side effect matters here: LoadServerDetails sets serverHalf_ and ppGen_, and the
    // returned map is dropped.
    err = LoadServerDetails(lctx).error();
  }
  G().GetLog()->Debug("- LKSec::LoadServerHalf() -> %s", ErrToOk(err));
  return err;
}

// Unlike LoadServerHalf, this does not stop at a half already held: it runs the syncer and
// replaces the half. The trace holds the address of err, so each failure is stored there before
// returning.
base::Result<DeviceKeyMap> LKSec::LoadServerDetails(LoginContext* lctx) {
  base::Error err;
  auto trace = G().Trace("LKSec#LoadServerDetails", &err);
  oxbeam1::DeviceID device = G().GetEnv().GetDeviceIDForUID(uid_);
  if (device.IsNil()) {
    err = base::NewError("lksec load: no device id set, thus can't fetch server half");
    return err;
  }
  base::Result<DeviceKeyMap> devices = apiServerHalf(lctx, device);
  if (!devices.ok()) {
    err = devices.error();
    G().GetLog()->Debug("apiServerHalf(%s) error: %s", device.String(), err);
    return err;
  }
  if (serverHalf_.IsNil()) {
    err = base::Errorf("after apiServerHalf(%s), serverHalf still empty", device.String());
    return err;
  }
  return devices;
}

base::Result<DeviceKeyMap> LKSec::apiServerHalf(LoginContext* lctx, const oxbeam1::DeviceID& device) {
  TARN_ASSIGN_OR_RETURN(std::optional<DeviceKeyMap> devices, loadServerDevices(lctx));
  // The last argument tells the two failures apart: false when the syncer had no keys at all, true
  // when its map lacks this device.
  if (!devices) return DeviceNotFoundError("SecretSyncer", device, false);
  auto it = devices->find(device);
  if (it == devices->end()) return DeviceNotFoundError("SecretSyncer", device, true);
  base::Result<LKSecServerHalf> half = NewLKSecServerHalfFromHex(it->second.LksServerHalf.view());
  // A half that fails to decode clears the former one, so a stale half cannot be combined later.
  // The generation is taken only once the half has decoded.
  serverHalf_ = half.ok() ? *half : LKSecServerHalf();
  if (!half.ok()) return half.error();
  ppGen_ = it->second.PPGen;
  return std::move(*devices);
}

base::Result<std::optional<DeviceKeyMap>> LKSec::loadServerDevices(LoginContext* lctx) {
  // A copy of the devices, so that nothing of the account's syncer is used
  // once the request that reached it has ended.
  auto devicesOf = [](const SecretSyncer& s) {
    const DeviceKeyMap* all = s.AllDevices();
    return all ? std::optional<DeviceKeyMap>(*all) : std::nullopt;
  };
  if (lctx != nullptr) {
    TARN_RETURN_IF_ERROR(lctx->RunSecretSyncer(uid_));
    return devicesOf(lctx->SecretSyncer());
  }
  std::shared_ptr<LoginState> state = G().GetLoginState();
  if (state == nullptr) return base::NewError("LKSec#loadSecretSyncer: no login state");
  // The callback returns nothing, so its outcome travels through these two variables. Account's
  // own error and the syncer's error are separate, and both are checked before the devices are
  // used.
  base::Error syncErr;
  std::optional<DeviceKeyMap> devices;
  TARN_RETURN_IF_ERROR(state->Account(
      [&](LoginContext& account) {
        syncErr = account.RunSecretSyncer(uid_);
        if (!syncErr) devices = devicesOf(account.SecretSyncer());
      },
      "LKSec#loadSecretSyncer"));
  if (syncErr) return syncErr;
  return devices;
}

// Only a client half already held is sealed; one that could be derived from the other two values
// has to be computed and set first.
base::Result<std::string> LKSec::EncryptClientHalfRecovery(const GenericKey& key) const {
  if (clientHalf_.IsNil()) return base::NewError("Nil LKS Client Half");
  return key.EncryptToString(clientHalf_.Bytes(), nullptr);
}

base::Result<LKSecFullSecret> LKSec::GetSecret(LoginContext* lctx) {
  G().GetLog()->Debug("+ LKsec:GetSecret()");
  base::Error err = Load(lctx);
  G().GetLog()->Debug("- LKSec::GetSecret() -> %s", ErrToOk(err));
  if (err) return err;
  return FullSecret();
}

// Gives the nonce followed by the box, so an empty plaintext yields 24 + 16 = 40 bytes. Load gets
// no login context, so a missing secret is fetched through the login state.
base::Result<base::Bytes> LKSec::Encrypt(std::span<const uint8_t> plaintext) {
  G().GetLog()->Debug("+ LKsec:Encrypt()");
  base::Error err = Load(nullptr);
  // A fresh random nonce is drawn for each call, since two messages under one key must not share a
  // nonce. It is drawn only after a successful load, and both errors meet in err so that one log
  // line covers them.
  base::Result<base::Bytes> nonce = err ? base::Result<base::Bytes>(err) : RandBytes(nonceLen);
  if (!err && !nonce.ok()) err = nonce.error();
  G().GetLog()->Debug("- LKSec::Encrypt() -> %s", ErrToOk(err));
  if (err) return err;
  LKSecFullSecret key = FullSecret();
  base::Bytes out = *nonce;
  out.Append(nacl::SecretBoxSeal(plaintext, nonce->span().first<nonceLen>(), key.Bytes().first<nacl::kKeySize>()));
  return out;
}

base::Result<LKSecDecrypted> LKSec::Decrypt(LoginContext* lctx, std::span<const uint8_t> ciphertext) {
  base::Error err;
  auto trace = G().Trace("LKSec#Decrypt()", &err);
  // Checked before Load so that short input costs no request, and because first<nonceLen>() needs
  // that many bytes.
  if (ciphertext.size() < nonceLen) {
    err = shortCiphertext(ciphertext.size());
    return err;
  }
  if ((err = Load(lctx))) return err;
  std::span<const uint8_t, nonceLen> nonce = ciphertext.first<nonceLen>();
  std::span<const uint8_t> box = ciphertext.subspan(nonceLen);
  if (std::optional<base::SecretBuffer> pt = openBox(box, nonce, FullSecret())) {
    return LKSecDecrypted{std::move(*pt), ppGen_, LKSecServerHalf()};
  }
  // attemptBug3964Recovery
  base::Result<std::optional<DeviceKeyMap>> loaded = loadServerDevices(lctx);
  if (!loaded.ok()) {
    err = loaded.error();
    return err;
  }
  // A syncer without keys becomes an empty map, so the recovery tries nothing and ends in its
  // PassphraseError.
  const DeviceKeyMap devices = loaded->value_or(DeviceKeyMap());
  base::Result<LKSecRepaired> r = tryAllDevicesForBug3964Recovery(devices, box, nonce);
  if (!r.ok()) {
    err = r.error();
    return err;
  }
  return LKSecDecrypted{std::move(r->plaintext), ppGen_, std::move(r->erroneousMask)};
}

// Remasks the full secret with each device's server half in turn and returns the first plaintext
// that opens, with the half that did it. With secret bytes 0x09 and a half of 0x5b, the key tried
// is 0x52 repeated. A secret box is authenticated, so a wrong mask fails to open and does not
// yield garbage.
base::Result<LKSecRepaired> LKSec::tryAllDevicesForBug3964Recovery(const DeviceKeyMap& devices,
                                                                   std::span<const uint8_t> box,
                                                                   std::span<const uint8_t, 24> nonce) {
  base::Error err;
  auto trace = G().Trace("LKSec#tryAllDevicesForBug3964Recovery()", &err);
  const LKSecFullSecret secret = FullSecret();
  for (const auto& [id, device] : devices) {
    G().GetLog()->Debug("| Trying Bug 3964 Recovery w/ device %q {id: %s}", device.Description, id.String());
    base::Result<LKSecServerHalf> half = NewLKSecServerHalfFromHex(device.LksServerHalf.view());
    // One undecodable half must not end the search, as a later device may hold the right mask.
    if (!half.ok()) {
      G().GetLog()->Debug("| Failed with error: %s\n", half.error());
      continue;
    }
    if (std::optional<base::SecretBuffer> pt = openBox(box, nonce, secret.bug3964Remask(*half))) {
      G().GetLog()->Debug("| Success");
      return LKSecRepaired{std::move(*pt), *half};
    }
  }
  err = PassphraseError("failed to open secretbox");
  return err;
}

// Works like Decrypt but never loads anything: the caller passes the devices, and the full secret
// or both halves must already be set.
base::Result<LKSecRepaired> LKSec::decryptForBug3964Repair(std::span<const uint8_t> ciphertext,
                                                           const DeviceKeyMap& devices) {
  base::Error err;
  auto trace = G().Trace("LKSec#decryptForBug3964Repair()", &err);
  if (ciphertext.size() < nonceLen) {
    err = shortCiphertext(ciphertext.size());
    return err;
  }
  const LKSecFullSecret secret = FullSecret();
  if (secret.IsNil()) {
    err = base::NewError("LKSec: the full secret must be loaded before a repair");
    return err;
  }
  std::span<const uint8_t, nonceLen> nonce = ciphertext.first<nonceLen>();
  std::span<const uint8_t> box = ciphertext.subspan(nonceLen);
  if (std::optional<base::SecretBuffer> pt = openBox(box, nonce, secret)) {
    G().GetLog()->Debug("| Succeeded with intended mask");
    return LKSecRepaired{std::move(*pt), LKSecServerHalf()};
  }
  base::Result<LKSecRepaired> r = tryAllDevicesForBug3964Recovery(devices, box, nonce);
  if (!r.ok()) err = r.error();
  return r;
}

LKSecFullSecret LKSec::CorruptedFullSecretForBug3964Testing(const LKSecServerHalf& s) const {
  return FullSecret().bug3964Remask(s);
}

}  // namespace libob
