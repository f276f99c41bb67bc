/*
 * Builds the two signed statements that a login sends. An email, user name or UID becomes a
 * loginIdentifier, computeLoginPackage picks two 32-byte parts of the passphrase stream, and
 * computePDPKA runs once for each: it derives a signing key from the part, fills the payload
 * records, encodes them as JSON and signs the bytes. PopulateArgs then puts both signatures into
 * the request arguments. No state is kept between calls, and the first error ends the chain and
 * goes back to the caller.
 */
#include "libob/pdpka/pdpka.h"

#include "base/format.h"
#include "codec/base64.h"
#include "crypto/entropy/source.h"
#include "libob/text/checkers.h"

namespace libob {
namespace {

struct AuthNonce {
  std::string nonce;
  std::string session;
  TARN_CODEC_RECORD(AuthNonce, TARN_CODEC_FIELD(nonce, "nonce"), TARN_CODEC_FIELD(session, "session"));
};

// The three identifier fields are left out of the JSON when empty, so a statement shows just the
// one that computePDPKA filled in.
struct AuthKey {
  std::string email;
  std::string host;
  std::string kid;
  std::string uid;
  std::string username;
  TARN_CODEC_RECORD(AuthKey, TARN_CODEC_FIELD(email, "email", codec::kOmitEmpty), TARN_CODEC_FIELD(host, "host"),
                    TARN_CODEC_FIELD(kid, "kid"), TARN_CODEC_FIELD(uid, "uid", codec::kOmitEmpty),
                    TARN_CODEC_FIELD(username, "username", codec::kOmitEmpty));
};

struct AuthBody {
  AuthNonce auth;
  AuthKey key;
  std::string type = "auth";
  int version = 1;
  TARN_CODEC_RECORD(AuthBody, TARN_CODEC_FIELD(auth, "auth"), TARN_CODEC_FIELD(key, "key"),
                    TARN_CODEC_FIELD(type, "type"), TARN_CODEC_FIELD(version, "version"));
};

// The defaults here and in AuthBody are signed as they stand; computePDPKA sets only the auth and
// key parts and ctime.
struct authPayload {
  AuthBody body;
  int64_t ctime = 0;
  int64_t expire_in = 86400;
  std::string tag = "signature";
  TARN_CODEC_RECORD(authPayload, TARN_CODEC_FIELD(body, "body"), TARN_CODEC_FIELD(ctime, "ctime"),
                    TARN_CODEC_FIELD(expire_in, "expire_in"), TARN_CODEC_FIELD(tag, "tag"));
};

base::Error NoStream() { return base::NewError("no passphrase stream for the login package"); }

}  // namespace

void PDPKALoginPackage::PopulateArgs(HTTPArgs& args) const {
  args.Add("pdpka4", S(pdpka4_.String()));
  args.Add("pdpka5", S(pdpka5_.String()));
}

// The size check must come first, since first<32>() is undefined on a shorter span. Longer seeds
// are refused, not cut, so 31 and 33 bytes both fail.
base::Result<NaclSigningKeyPair> seedToPDPKAKey(std::span<const uint8_t> seed) {
  if (seed.size() != 32) return base::Errorf("wrong size secret in computePDPKA (%d != %d)", seed.size(), 32);
  return MakeNaclSigningKeyPairFromSecret(seed.first<32>());
}

// Names the key that computePDPKA would sign with for the same seed, without signing anything.
base::Result<oxbeam1::KID> seedToPDPKAKID(std::span<const uint8_t> seed) {
  TARN_ASSIGN_OR_RETURN(NaclSigningKeyPair key, seedToPDPKAKey(seed));
  return key.GetKID();
}

base::Result<PDPKA> computePDPKA(const PDPKAContext& c, const loginIdentifier& id, std::span<const uint8_t> seed,
                                 std::span<const uint8_t> loginSession) {
  std::array<uint8_t, 16> nonce;
  // Fresh random bytes make two statements differ even when user, session and clock are equal. A
  // failed read stops here, before anything is signed.
  TARN_RETURN_IF_ERROR(entropy::ReadFull(entropy::System(), nonce));
  TARN_ASSIGN_OR_RETURN(NaclSigningKeyPair key, seedToPDPKAKey(seed));
  authPayload p;
  // The 16 bytes become 32 hex digits.
  p.body.auth.nonce = base::Format("%x", base::Bytes(nonce.data(), nonce.size()));
  p.body.auth.session = codec::Base64Encode(loginSession);
  p.body.key.host = c.host;
  p.body.key.kid = key.GetKID().String();
  switch (id.kind) {
    case loginIdentifier::Kind::kEmail: p.body.key.email = id.value(); break;
    case loginIdentifier::Kind::kUsername: p.body.key.username = id.value(); break;
    case loginIdentifier::Kind::kUID: p.body.key.uid = id.value(); break;
  }
  p.ctime = c.now.Unix();
  codec::JsonHandle h;
  base::Bytes json;
  codec::Encoder e(h, &json);
  TARN_RETURN_IF_ERROR(e.Encode(p));
  // The signed text carries the JSON itself, so the statement can be read back out of it.
  TARN_ASSIGN_OR_RETURN(SignedString sig, key.SignToString(json.span()));
  return PDPKA(std::move(sig.sig));
}

base::Result<PDPKALoginPackage> computeLoginPackage(const PDPKAContext& c, const loginIdentifier& id,
                                                    const PassphraseStream* stream,
                                                    std::span<const uint8_t> loginSession) {
  // 64 bytes cover both parts, 0..31 and 32..63. A shorter stream gets the same error as a null
  // one, before any key is derived.
  if (stream == nullptr || stream->bytes().size() < 64) return NoStream();
  // Each call draws its own nonce. If either fails, no package is returned, so a caller can't end
  // up with half of one.
  TARN_ASSIGN_OR_RETURN(PDPKA pdpka5, computePDPKA(c, id, stream->EdDSASeed(), loginSession));
  TARN_ASSIGN_OR_RETURN(PDPKA pdpka4, computePDPKA(c, id, stream->PWHash(), loginSession));
  return PDPKALoginPackage(std::move(pdpka5), std::move(pdpka4));
}

base::Result<PDPKALoginPackage> computeLoginPackageFromUID(const PDPKAContext& c, const oxbeam1::UID& uid,
                                                           const PassphraseStream* stream,
                                                           std::span<const uint8_t> loginSession) {
  return computeLoginPackage(c, loginIdentifier{loginIdentifier::Kind::kUID, uid.String()}, stream, loginSession);
}

base::Result<PDPKALoginPackage> computeLoginPackageFromEmailOrUsername(const PDPKAContext& c, std::string_view text,
                                                                       const PassphraseStream* stream,
                                                                       std::span<const uint8_t> loginSession) {
  // User name is the first guess and the email check runs only when it fails, so text that passes
  // both counts as a user name.
  loginIdentifier id{loginIdentifier::Kind::kUsername, std::string(text)};
  if (!CheckUsername.F(text)) {
    if (!CheckEmail.F(text)) return base::Errorf("expected an email or username; got neither (%s)", text);
    id.kind = loginIdentifier::Kind::kEmail;
  }
  return computeLoginPackage(c, id, stream, loginSession);
}

}  // namespace libob
