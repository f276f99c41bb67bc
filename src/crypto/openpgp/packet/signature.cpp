/*
 * Reads version-4 signature packets into Signature records, writes them back and answers questions
 * about key expiry. Parsing rebuilds in HashSuffix the exact bytes that were hashed after the
 * signed data, then walks the hashed and the unhashed subpacket areas with one shared parser that
 * is told which area it is in. Serialize copies the hashed area from HashSuffix but encodes the
 * unhashed one anew from the subpacket list. A record therefore has to be parsed or signed before
 * it can be written.
 */
#include "crypto/openpgp/packet/signature.h"

#include "crypto/openpgp/errors/kinds.h"
#include "crypto/openpgp/s2k/s2k.h"

namespace packet {
namespace {

using openpgp::errors::InvalidArgumentError;
using openpgp::errors::StructuralError;
using openpgp::errors::UnsupportedError;

// Reads four bytes big-endian without a size check, so callers make sure that at least four are
// there.
uint32_t Uint32(std::span<const uint8_t> b) {
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}

std::string Text(std::span<const uint8_t> b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Writes a subpacket length in its shortest form. 100 is the single byte 64 in hex; 201 becomes c0
// 09, because 201 - 192 = 9 with nothing in the high part.
void AppendLength(std::vector<uint8_t>& out, size_t n) {
  if (n < 192) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 16320) {
    // The two-byte form starts at 192, so that amount is taken off before splitting. Its top value
    // 16319 leaves 16127, hex 3eff, and gives fe ff; one more would make the first byte 255, the
    // mark of the five-byte form.
    n -= 192;
    out.push_back(static_cast<uint8_t>((n >> 8) + 192));
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(255);
    out.push_back(static_cast<uint8_t>(n >> 24));
    out.push_back(static_cast<uint8_t>(n >> 16));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }
}

// The limits must match those in AppendLength. Otherwise the lengths announced by Serialize and
// buildHashSuffix would differ from the bytes that follow.
size_t LengthOfLength(size_t n) {
  if (n < 192) return 1;
  if (n < 16320) return 2;
  return 5;
}

}  // namespace

base::Error Signature::parse(const streams::ReaderPtr& body) { return parse(*body); }

// Reads the body from its version byte on, without a packet header, which lets an embedded
// signature use it too. Fields are filled as reading goes on, so after an error the record is only
// partly set.
base::Error Signature::parse(streams::Reader& r) {
  uint8_t buf[5];
  // The version is read alone so that an unsupported one is reported as such even when little or
  // nothing follows it.
  TARN_RETURN_IF_ERROR(readFull(r, std::span<uint8_t>(buf, 1)));
  if (buf[0] != 4) {
    return UnsupportedError("signature packet version " + std::to_string(buf[0]));
  }
  // The buffer is reused: type, key algorithm, hash identifier and the two-byte length of the
  // hashed area replace the version.
  TARN_RETURN_IF_ERROR(readFull(r, buf));
  SigType = static_cast<SignatureType>(buf[0]);
  PubKeyAlgo = static_cast<PublicKeyAlgorithm>(buf[1]);
  switch (PubKeyAlgo) {
    case PubKeyAlgoRSA:
    case PubKeyAlgoRSASignOnly:
    case PubKeyAlgoDSA:
    case PubKeyAlgoECDSA:
    case PubKeyAlgoEdDSA:
      break;
    // Refusing other algorithms here is what lets the default case further down stand for EdDSA
    // alone.
    default:
      return UnsupportedError("public key algorithm " + std::to_string(PubKeyAlgo));
  }
  const std::optional<hashes::Kind> kind = s2k::HashIdToHash(buf[2]);
  if (!kind) return UnsupportedError("hash function " + std::to_string(buf[2]));
  Hash = *kind;

  const size_t hashed_length = size_t{buf[3]} << 8 | buf[4];
  // Six bytes of header, the hashed area and six of trailer. The layout must equal that of
  // buildHashSuffix, since a verifier hashes these bytes after the signed data.
  HashSuffix = base::Bytes(hashed_length + 12, 0);
  HashSuffix[0] = 4;
  std::copy_n(buf, 5, HashSuffix.begin() + 1);
  std::span<uint8_t> hashed_area = std::span<uint8_t>(HashSuffix).subspan(6, hashed_length);
  // The hashed area is read straight into its place in the suffix, so the bytes hashed are those
  // received, even if a length used a longer form than needed.
  TARN_RETURN_IF_ERROR(readFull(r, hashed_area));
  uint8_t* trailer = HashSuffix.data() + 6 + hashed_length;
  trailer[0] = 4;
  trailer[1] = 0xFF;
  // Header plus hashed area, without the trailer: a six-byte area gives 12, written as 00 00 00
  // 0c.
  const uint32_t trailer_length = static_cast<uint32_t>(6 + hashed_length);
  trailer[2] = static_cast<uint8_t>(trailer_length >> 24);
  trailer[3] = static_cast<uint8_t>(trailer_length >> 16);
  trailer[4] = static_cast<uint8_t>(trailer_length >> 8);
  trailer[5] = static_cast<uint8_t>(trailer_length);
  // The hashed area goes first because the creation time may come only from there. Its absence is
  // reported before the unhashed area is read.
  TARN_RETURN_IF_ERROR(parseSignatureSubpackets(*this, hashed_area, true));

  uint8_t length[2];
  TARN_RETURN_IF_ERROR(readFull(r, length));
  std::vector<uint8_t> unhashed(size_t{length[0]} << 8 | length[1]);
  TARN_RETURN_IF_ERROR(readFull(r, unhashed));
  TARN_RETURN_IF_ERROR(parseSignatureSubpackets(*this, unhashed, false));

  TARN_RETURN_IF_ERROR(readFull(r, HashTag));
  switch (PubKeyAlgo) {
    case PubKeyAlgoRSA:
    case PubKeyAlgoRSASignOnly: {
      TARN_ASSIGN_OR_RETURN(RSASignature, readMPI(r));
      break;
    }
    case PubKeyAlgoDSA: {
      TARN_ASSIGN_OR_RETURN(DSASigR, readMPI(r));
      TARN_ASSIGN_OR_RETURN(DSASigS, readMPI(r));
      break;
    }
    case PubKeyAlgoECDSA: {
      TARN_ASSIGN_OR_RETURN(ECDSASigR, readMPI(r));
      TARN_ASSIGN_OR_RETURN(ECDSASigS, readMPI(r));
      break;
    }
    default: {
      TARN_ASSIGN_OR_RETURN(EdDSASigR, readMPI(r));
      TARN_ASSIGN_OR_RETURN(EdDSASigS, readMPI(r));
      break;
    }
  }
  return {};
}

// Each step hands back what is left of the area, and a subpacket has at least a length and a type
// byte, so the loop ends. An empty hashed area still reaches the creation time check and fails
// there.
base::Error parseSignatureSubpackets(Signature& sig, std::span<const uint8_t> area,
                                     bool is_hashed) {
  while (!area.empty()) {
    TARN_ASSIGN_OR_RETURN(area, parseSignatureSubpacket(sig, area, is_hashed));
  }
  // On the second call, for the unhashed area, the time is already set by the hashed one.
  if (sig.CreationTime.IsZero()) return StructuralError("no creation time in signature");
  return {};
}

// Decodes one subpacket at the front of rest and returns the remainder. rest must not be empty, as
// its first byte is read at once. A repeated subpacket overwrites the earlier value, except for an
// embedded signature, where a second one is an error.
base::Result<std::span<const uint8_t>> parseSignatureSubpacket(Signature& sig,
                                                               std::span<const uint8_t> rest,
                                                               bool is_hashed) {
  const StructuralError truncated("signature subpacket truncated");
  size_t length;
  if (rest[0] < 192) {
    length = rest[0];
    rest = rest.subspan(1);
  } else if (rest[0] < 255) {
    if (rest.size() < 2) return truncated;
    // Reverses the two-byte form: c0 09 gives 0 + 9 + 192 = 201.
    length = ((size_t{rest[0]} - 192) << 8) + rest[1] + 192;
    rest = rest.subspan(2);
  } else {
    if (rest.size() < 5) return truncated;
    length = Uint32(rest.subspan(1));
    rest = rest.subspan(5);
  }
  // Compared before any slicing, as the length comes from the input and a span must not be cut
  // past its end.
  if (length > rest.size()) return truncated;
  // The length counts the type byte, so zero would leave no type to read and make length - 1 wrap
  // around.
  if (length == 0) return StructuralError("zero length signature subpacket");
  const uint8_t type_byte = rest[0];
  // The top bit marks a subpacket that must be understood, and the low seven bits are the type.
  // Hex e4 is type 100 with the mark set.
  const bool critical = (type_byte & 0x80) != 0;
  const uint8_t type = type_byte & 0x7F;
  const std::span<const uint8_t> contents = rest.subspan(1, length - 1);
  const std::span<const uint8_t> after = rest.subspan(length);
  // Recorded before the type is looked at, so unknown and ignored subpackets are kept too and
  // Serialize has the unhashed ones to write.
  sig.rawSubpackets.push_back(outputSubpacket{is_hashed, type, critical, base::Bytes(contents)});

  switch (type) {
    case creationTimeSubpacket:
      if (!is_hashed) return StructuralError("signature creation time in non-hashed area");
      if (contents.size() != 4) return StructuralError("signature creation time not four bytes");
      sig.CreationTime = base::Time::FromUnix(Uint32(contents));
      break;
    case signatureExpirationSubpacket:
      // The unhashed area is not covered by the signature and can be changed by anyone, so a
      // lifetime found there has no effect.
      if (!is_hashed) break;
      if (contents.size() != 4) return StructuralError("expiration subpacket with bad length");
      sig.SigLifetimeSecs = Uint32(contents);
      break;
    case regularExpressionSubpacket:
      sig.Regex = Text(contents);
      // Parsing goes on with the error stored in the record, which leaves the decision to whoever
      // uses the signature.
      if (critical) sig.StubbedOutCriticalError = UnsupportedError("regex support is stubbed out");
      break;
    case keyExpirationSubpacket:
      if (!is_hashed) break;
      if (contents.size() != 4) return StructuralError("key expiration subpacket with bad length");
      sig.KeyLifetimeSecs = Uint32(contents);
      break;
    case prefSymmetricAlgosSubpacket:
      if (is_hashed) sig.PreferredSymmetric = base::Bytes(contents);
      break;
    case revocationKey:
      // Class and algorithm at least; a shorter one is malformed.
      if (contents.size() < 2) return StructuralError("revocation key subpacket with bad length");
      sig.DesignatedRevoker =
          RevocationKey{contents[0], static_cast<PublicKeyAlgorithm>(contents[1]),
                        base::Bytes(contents.subspan(2))};
      break;
    case issuerSubpacket: {
      if (contents.size() != 8) return StructuralError("issuer subpacket with bad length");
      uint64_t id = 0;
      // The first byte ends up in the highest place, so 00 00 00 00 00 00 00 02 gives 2.
      for (uint8_t b : contents) id = id << 8 | b;
      sig.IssuerKeyId = id;
      break;
    }
    case prefHashAlgosSubpacket:
      if (is_hashed) sig.PreferredHash = base::Bytes(contents);
      break;
    case prefCompressionSubpacket:
      if (is_hashed) sig.PreferredCompression = base::Bytes(contents);
      break;
    case prefKeyServerSubpacket:
      sig.PreferredKeyServer = Text(contents);
      break;
    case primaryUserIdSubpacket:
      // Skipped before the size check, so a badly sized unhashed one is ignored and not reported.
      if (!is_hashed) break;
      if (contents.size() != 1) {
        return StructuralError("primary user id subpacket with bad length");
      }
      sig.IsPrimaryId = contents[0] != 0;
      break;
    case policyURISubpacket:
      sig.PolicyURI = Text(contents);
      break;
    case keyFlagsSubpacket:
      if (!is_hashed) break;
      if (contents.empty()) return StructuralError("empty key flags subpacket");
      // Records that flags were stated, which tells a zero flags byte apart from no subpacket.
      // Only the first byte is looked at; any further ones stay in rawSubpackets.
      sig.FlagsValid = true;
      sig.FlagCertify = (contents[0] & 0x01) != 0;
      sig.FlagSign = (contents[0] & 0x02) != 0;
      sig.FlagEncryptCommunications = (contents[0] & 0x04) != 0;
      sig.FlagEncryptStorage = (contents[0] & 0x08) != 0;
      break;
    case reasonForRevocationSubpacket:
      if (!is_hashed) break;
      if (contents.empty()) return StructuralError("empty revocation reason subpacket");
      sig.RevocationReason = contents[0];
      // The first byte is the reason code and the rest is free text, which may be empty.
      sig.RevocationReasonText = Text(contents.subspan(1));
      break;
    case featuresSubpacket:
      sig.MDC = !contents.empty() && (contents[0] & 0x01) != 0;
      break;
    case embeddedSignatureSubpacket: {
      // The limit covers both areas together, since they fill the same record.
      if (sig.EmbeddedSignature) {
        return StructuralError("Cannot have multiple embedded signatures");
      }
      auto embedded = std::make_shared<Signature>();
      streams::BytesReader reader(contents);
      // The contents are a signature body without packet header, parsed under the same rules,
      // including the need for a hashed creation time.
      TARN_RETURN_IF_ERROR(embedded->parse(reader));
      if (embedded->SigType != SigTypePrimaryKeyBinding) {
        return StructuralError("cross-signature has unexpected type " +
                               std::to_string(embedded->SigType));
      }
      sig.EmbeddedSignature = std::move(embedded);
      break;
    }
    case issuerFingerprint:
      // The key version byte comes first; without it there is no fingerprint.
      if (contents.empty()) return StructuralError("issuer fingerprint subpacket with bad length");
      sig.IssuerFingerprint = base::Bytes(contents.subspan(1));
      break;
    default:
      // An unknown type is ignored unless marked critical, in which case the whole signature is
      // refused, in either area.
      if (critical) {
        return UnsupportedError("unknown critical signature subpacket type " +
                                std::to_string(type));
      }
      break;
  }
  return after;
}

// Counts one area only: per subpacket its length bytes, one type byte and the contents. A creation
// time is 1 + 1 + 4 = 6.
size_t subpacketsLength(std::span<const outputSubpacket> subpackets, bool hashed) {
  size_t length = 0;
  for (const outputSubpacket& s : subpackets) {
    if (s.hashed != hashed) continue;
    length += LengthOfLength(s.contents.size() + 1) + 1 + s.contents.size();
  }
  return length;
}

// Appends the subpackets of one area in list order. The bytes added equal what subpacketsLength
// returns for the same arguments.
void serializeSubpackets(std::vector<uint8_t>& out, std::span<const outputSubpacket> subpackets,
                         bool hashed) {
  for (const outputSubpacket& s : subpackets) {
    if (s.hashed != hashed) continue;
    AppendLength(out, s.contents.size() + 1);
    out.push_back(s.subpacketType);
    out.insert(out.end(), s.contents.begin(), s.contents.end());
  }
}

base::Error Signature::Serialize(streams::Writer& w) {
  // A parsed signature has no output list yet, so the subpackets it was read with are used. This
  // assignment is why the method is not const.
  if (outSubpackets.empty()) outSubpackets = rawSubpackets;
  if (RSASignature.bytes.empty() && DSASigR.bytes.empty() && ECDSASigR.bytes.empty() &&
      EdDSASigR.bytes.empty()) {
    return InvalidArgumentError("Signature: need to call Sign, SignUserId or SignKey before Serialize");
  }
  // Also keeps the subtractions of 6 below from wrapping around on an empty suffix.
  if (HashSuffix.size() < 6) {
    return InvalidArgumentError("Signature: need to call Sign, SignUserId or SignKey before Serialize");
  }
  std::vector<const parsedMPI*> values;
  switch (PubKeyAlgo) {
    case PubKeyAlgoRSA:
    case PubKeyAlgoRSASignOnly:
      values = {&RSASignature};
      break;
    case PubKeyAlgoDSA:
      values = {&DSASigR, &DSASigS};
      break;
    case PubKeyAlgoECDSA:
      values = {&ECDSASigR, &ECDSASigS};
      break;
    case PubKeyAlgoEdDSA:
      values = {&EdDSASigR, &EdDSASigS};
      break;
    default:
      return InvalidArgumentError("Signature: unknown public key algorithm");
  }
  size_t values_length = 0;
  for (const parsedMPI* m : values) values_length += 2 + m->bytes.size();
  const size_t unhashed_length = subpacketsLength(outSubpackets, false);
  // The suffix without its trailer, two bytes of unhashed length, that area, the two-byte tag and
  // the MPIs. With an 18-byte suffix, no unhashed subpackets and one two-byte MPI, that is 12 + 2
  // + 0 + 2 + 4 = 20.
  const size_t length = HashSuffix.size() - 6 + 2 + unhashed_length + 2 + values_length;
  TARN_RETURN_IF_ERROR(serializeHeader(w, 2, static_cast<int64_t>(length)));
  // The trailer exists only for hashing and is not part of the packet, so the last six bytes are
  // held back.
  TARN_RETURN_IF_ERROR(w.Write(std::span<const uint8_t>(HashSuffix).first(HashSuffix.size() - 6)));
  std::vector<uint8_t> unhashed = {static_cast<uint8_t>(unhashed_length >> 8),
                                   static_cast<uint8_t>(unhashed_length)};
  serializeSubpackets(unhashed, outSubpackets, false);
  TARN_RETURN_IF_ERROR(w.Write(unhashed));
  TARN_RETURN_IF_ERROR(w.Write(HashTag));
  return writeMPIs(w, values);
}

namespace {

// The expiry that a signature states for its key, if any.
std::optional<base::Time> KeyExpiry(const Signature& sig) {
  // Unset and zero both mean that the key does not expire.
  if (!sig.KeyLifetimeSecs || *sig.KeyLifetimeSecs == 0) return std::nullopt;
  return base::Time::FromUnix(sig.CreationTime.Unix() + *sig.KeyLifetimeSecs);
}

}  // namespace

bool Signature::KeyExpired(base::Time now) const {
  const std::optional<base::Time> expiry = KeyExpiry(*this);
  // The comparison is strict: at the very second of expiry the key still counts as valid.
  return expiry && now > *expiry;
}

// A missing expiry counts as later than any date, so a signature without one is never before
// another. Equal expiries give false as well.
bool Signature::ExpiresBeforeOther(const Signature& other) const {
  const std::optional<base::Time> mine = KeyExpiry(*this);
  if (!mine) return false;
  const std::optional<base::Time> theirs = KeyExpiry(other);
  if (!theirs) return true;
  return *mine < *theirs;
}

}  // namespace packet
