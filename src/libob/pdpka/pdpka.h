// Passphrase-derived key authentication: at login the client proves that it
// knows the passphrase by signing a short statement (the user, the server's
// login session, a fresh nonce) with keys derived from two parts of the
// passphrase stream, PDPKA 5 from the EdDSA seed and PDPKA 4 from the
// password hash. Pure apart from the random source and the clock.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"
#include "libob/api/http_args.h"
#include "libob/lksec/passphrase_stream.h"
#include "libob/naclwrap/key_pairs.h"
#include "protocol/oxbeam1/kid.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

// One armoured signature.
class PDPKA {
 public:
  PDPKA() = default;
  explicit PDPKA(std::string sig) : sig_(std::move(sig)) {}
  const std::string& String() const { return sig_; }

 private:
  std::string sig_;
};

class PDPKALoginPackage {
 public:
  PDPKALoginPackage(PDPKA pdpka5, PDPKA pdpka4) : pdpka5_(std::move(pdpka5)), pdpka4_(std::move(pdpka4)) {}
  const PDPKA& PDPKA5() const { return pdpka5_; }
  const PDPKA& PDPKA4() const { return pdpka4_; }
  // Sets "pdpka4" and "pdpka5", replacing earlier values.
  void PopulateArgs(HTTPArgs& args) const;

 private:
  PDPKA pdpka5_;
  PDPKA pdpka4_;
};

// Who logs in: an e-mail address, a user name or a UID.
struct loginIdentifier {
  enum class Kind { kEmail, kUsername, kUID };
  Kind kind;
  std::string text;
  const std::string& value() const { return text; }
};

// What the statement names besides the identifier: the API service's host
// and the clock.
struct PDPKAContext {
  std::string host;
  base::Time now;
};

// The seed must be 32 bytes: "wrong size secret in computePDPKA (%d != 32)".
base::Result<NaclSigningKeyPair> seedToPDPKAKey(std::span<const uint8_t> seed);
base::Result<oxbeam1::KID> seedToPDPKAKID(std::span<const uint8_t> seed);
base::Result<PDPKA> computePDPKA(const PDPKAContext& c, const loginIdentifier& id, std::span<const uint8_t> seed,
                                 std::span<const uint8_t> loginSession);
// PDPKA 5 over bytes 32..63 of the stream, then PDPKA 4 over bytes 0..31.
base::Result<PDPKALoginPackage> computeLoginPackage(const PDPKAContext& c, const loginIdentifier& id,
                                                    const PassphraseStream* stream,
                                                    std::span<const uint8_t> loginSession);
base::Result<PDPKALoginPackage> computeLoginPackageFromUID(const PDPKAContext& c, const oxbeam1::UID& uid,
                                                           const PassphraseStream* stream,
                                                           std::span<const uint8_t> loginSession);
// A valid user name, else a valid e-mail address, else an error.
base::Result<PDPKALoginPackage> computeLoginPackageFromEmailOrUsername(const PDPKAContext& c, std::string_view text,
                                                                       const PassphraseStream* stream,
                                                                       std::span<const uint8_t> loginSession);

}  // namespace libob
