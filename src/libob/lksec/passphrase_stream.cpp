/*
 * Stretches a passphrase and a salt into 128 secret bytes and serves them as four 32-byte values.
 * StretchPassphrase makes the cipher, derives its key and the stream in one step, and returns both
 * with generation 0, which a caller can replace through SetGeneration. The stream then yields the
 * login-proof key ID and local key security. NewPassphraseStreamLKSecOnly goes the other way, from
 * an LKSec back to a stream.
 */
#include "libob/lksec/passphrase_stream.h"

#include <algorithm>

#include "libob/globals/global_context.h"
#include "libob/lksec/lksec.h"
#include "libob/lksec/secure_morwick.h"
#include "libob/naclwrap/key_pairs.h"

namespace libob {

// A short stream gives a short or empty view instead of a read past its end: with 80 bytes,
// part(64) yields 16 bytes and part(96) none. Code that needs 32 bytes must check the size, as
// PDPKA5KID does.
std::span<const uint8_t> PassphraseStream::part(size_t offset) const {
  std::span<const uint8_t> s = stream_.span();
  if (s.size() <= offset) return {};
  return s.subspan(offset, std::min<size_t>(32, s.size() - offset));
}

LKSecClientHalf PassphraseStream::LksClientHalf() const {
  std::span<const uint8_t> s = stream_.span();
  if (s.size() != 96 + kLKSecHalfLen) return LKSecClientHalf();
  return LKSecClientHalf(s.subspan(96).first<kLKSecHalfLen>());
}

std::shared_ptr<PassphraseStream> PassphraseStream::Clone(const std::shared_ptr<const PassphraseStream>& s) {
  if (!s) return nullptr;
  return std::make_shared<PassphraseStream>(base::SecretBuffer(s->stream_.span()), s->gen_);
}

base::Result<oxbeam1::KID> PassphraseStream::PDPKA5KID() const {
  std::span<const uint8_t> seed = EdDSASeed();
  if (seed.size() != 32) return base::Errorf("wrong size secret in computePDPKA (%d != %d)", seed.size(), 32);
  return MakeNaclSigningKeyPairFromSecret(seed.first<32>()).GetKID();
}

base::Result<std::shared_ptr<LKSec>> PassphraseStream::ToLKSec(GlobalContext* g, const oxbeam1::UID& uid) const {
  std::span<const uint8_t> s = stream_.span();
  // The half made here is dropped; the call is wanted for its length error. A stream of 96 bytes
  // or fewer passes an empty span and so reports 0 != 32.
  TARN_RETURN_IF_ERROR(NewLKSecClientHalfFromBytes(s.size() > 96 ? s.subspan(96) : std::span<const uint8_t>()).error());
  return std::make_shared<LKSec>(this, uid, g);
}

oxbeam1::PassphraseStream PassphraseStream::Export() const {
  return oxbeam1::PassphraseStream{base::Bytes(stream_.span()), static_cast<int32_t>(gen_)};
}

std::string PassphraseStream::String() const {
  return "{PassphraseStream " + std::to_string(stream_.size()) + " bytes, gen " + std::to_string(gen_) + "}";
}

base::Result<StretchResult> StretchPassphrase(GlobalContext* g, std::string_view passphrase,
                                              const base::Bytes& salt) {
  // NewSecureMorwick accepts a null salt, so it has to be refused here.
  if (salt.is_null()) return base::NewError("no salt provided to StretchPassphrase");
  base::SecretBuffer pp(base::AsBytes(passphrase));
  base::Result<std::shared_ptr<Morwick>> made =
      g != nullptr ? g->NewMorwick(pp.span(), salt) : NewSecureMorwick(pp.span(), salt);
  if (!made.ok()) return made.error();
  std::shared_ptr<Morwick> m = std::move(made).value();
  // The pair's first part is the cipher's own key, its second the extra bytes asked for, which
  // become the stream.
  TARN_ASSIGN_OR_RETURN(auto dk, m->DeriveKey(kPassphraseStreamLen));
  base::SecretBuffer stream(dk.second.span().first(std::min(kPassphraseStreamLen, dk.second.size())));
  return StretchResult{std::move(m), std::make_shared<PassphraseStream>(std::move(stream), 0)};
}

base::Result<std::shared_ptr<PassphraseStream>> NewPassphraseStreamLKSecOnly(LKSec& s) {
  TARN_ASSIGN_OR_RETURN(LKSecClientHalf c, s.ComputeClientHalf());
  base::SecretBuffer stream(kPassphraseStreamLen);
  std::span<const uint8_t> half = c.Bytes();
  // Offset 96 is where LksClientHalf and ToLKSec look. The three views before it hold nothing
  // derived from a passphrase in such a stream.
  std::copy(half.begin(), half.end(), stream.mutable_span().begin() + 96);
  return std::make_shared<PassphraseStream>(std::move(stream), s.Generation());
}

}  // namespace libob
