// Errors of signature checks, of sig chains and key families, and of the
// server's merkle tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "libob/errors/exportable_error.h"
#include "protocol/oxbeam1/kid.h"

namespace libob {

// Signatures.

class WrongSigError : public base::ErrorBase {
 public:
  // Gives failures in signatures, sig chains, key families and the merkle tree a type each, so
  // that callers can tell them apart by type and not by text. Constructors store the details in
  // public fields, and Message() later turns them into text, either by adding a fixed phrase or by
  // returning the field as it stands. Nearly all derive from base::ErrorBase and give text only;
  // NoSigChainError derives from ExportableError and can also become a protocol status.
  // NewServerChainError is a shortcut that formats the text before building its error.
  WrongSigError() = default;
  explicit WrongSigError(std::string b) : b(std::move(b)) {}
  std::string Message() const override;

  std::string b;
};

class BadSigError : public base::ErrorBase {
 public:
  BadSigError() = default;
  explicit BadSigError(std::string e) : E(std::move(e)) {}
  // Returned without a prefix, so the caller has to supply a complete sentence; a default-built
  // error has an empty message.
  std::string Message() const override { return E; }

  std::string E;
};

class VerificationError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class BadSignaturePrefixError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class UnhandledSignatureError : public base::ErrorBase {
 public:
  UnhandledSignatureError() = default;
  // Explicit, so that a plain int does not turn into an error by accident when passed where one is
  // expected.
  explicit UnhandledSignatureError(int version) : version(version) {}
  std::string Message() const override;

  // The initializer matters for the default constructor, which would otherwise leave the int
  // indeterminate and make reading it in Message() undefined.
  int version = 0;
};

class ReverseSigError : public base::ErrorBase {
 public:
  ReverseSigError() = default;
  // Parameter and field share a name: in the initializer the outer msg is the field and the one
  // inside std::move is the parameter.
  explicit ReverseSigError(std::string msg) : msg(std::move(msg)) {}
  std::string Message() const override;

  std::string msg;
};

// Sig chains and key families.

// A user without a sig chain.
class NoSigChainError : public ExportableError {
 public:
  std::string Message() const override;
  // The one ToStatus() in this header; its status code is SCKeyNoEldest, so a receiver sees a
  // missing eldest key where the type speaks of a missing chain.
  oxbeam1::Status ToStatus() const override;
};

class ChainLinkError : public base::ErrorBase {
 public:
  ChainLinkError() = default;
  explicit ChainLinkError(std::string msg) : msg(std::move(msg)) {}
  std::string Message() const override;

  std::string msg;
};

class ChainLinkPrevHashMismatchError : public base::ErrorBase {
 public:
  ChainLinkPrevHashMismatchError() = default;
  // Msg is only the detail, since Message() adds the phrase about the prev hash: "at 4" becomes
  // "Chain link prev hash mismatch error: at 4".
  explicit ChainLinkPrevHashMismatchError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;

  std::string Msg;
};

class ChainLinkWrongSeqnoError : public base::ErrorBase {
 public:
  ChainLinkWrongSeqnoError() = default;
  explicit ChainLinkWrongSeqnoError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;

  std::string Msg;
};

class ChainLinkFingerprintMismatchError : public base::ErrorBase {
 public:
  ChainLinkFingerprintMismatchError() = default;
  explicit ChainLinkFingerprintMismatchError(std::string msg) : Msg(std::move(msg)) {}
  // Unlike the prev hash and seqno errors above, this adds no phrase of its own, so Msg has to say
  // what failed.
  std::string Message() const override { return Msg; }

  std::string Msg;
};

class ChainLinkKIDMismatchError : public base::ErrorBase {
 public:
  ChainLinkKIDMismatchError() = default;
  explicit ChainLinkKIDMismatchError(std::string msg) : Msg(std::move(msg)) {}
  // Returns Msg bare, as the fingerprint error does; the kind of failure shows in the type but not
  // in the text.
  std::string Message() const override { return Msg; }

  std::string Msg;
};

class SigchainV2MismatchedFieldError : public base::ErrorBase {
 public:
  SigchainV2MismatchedFieldError() = default;
  // The detail is expected to name the field, as it ends the sentence: "seqno" gives "Mismatched
  // field in sigchain v2 link: seqno".
  explicit SigchainV2MismatchedFieldError(std::string msg) : msg(std::move(msg)) {}
  std::string Message() const override;

  std::string msg;
};

class SigchainV2StubbedFirstLinkError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class SigchainV2StubbedSignatureNeededError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

// Holds no hashes, so the text is fixed and a caller that needs the differing values has to report
// them separately.
class SigchainV2MismatchedHashError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

// The chain the server sent does not fit what was already known.
class ServerChainError : public base::ErrorBase {
 public:
  ServerChainError() = default;
  explicit ServerChainError(std::string msg) : msg(std::move(msg)) {}
  std::string Message() const override { return msg; }

  std::string msg;
};

// Builds the text from a format and its arguments: "seqno %d of %s" with 4 and "bob" gives "seqno
// 4 of bob". The text goes through base::Format even when there are no arguments, unlike in
// NewProofError, so a percent sign in it is read as part of a format. Pass outside text as an
// argument to %s, not as the format.
template <typename... Args>
ServerChainError NewServerChainError(std::string_view format, const Args&... args) {
  // The arguments are only read during this call; the error keeps the finished string and no
  // reference to them.
  return ServerChainError(base::Format(format, args...));
}

class KeyFamilyError : public base::ErrorBase {
 public:
  KeyFamilyError() = default;
  explicit KeyFamilyError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override;

  std::string Msg;
};

class BadRevocationError : public base::ErrorBase {
 public:
  BadRevocationError() = default;
  explicit BadRevocationError(std::string msg) : msg(std::move(msg)) {}
  std::string Message() const override;

  std::string msg;
};

class UnknownSpecialKIDError : public base::ErrorBase {
 public:
  UnknownSpecialKIDError() = default;
  // Takes the KID by value and moves it into the field, so the error does not depend on the
  // caller's object staying alive.
  explicit UnknownSpecialKIDError(oxbeam1::KID k) : k(std::move(k)) {}
  std::string Message() const override;

  oxbeam1::KID k;
};

// The merkle tree.

// `t` is the merkle client's kind of failure; it is not part of the message.
class MerkleClientError : public base::ErrorBase {
 public:
  MerkleClientError() = default;
  MerkleClientError(std::string m, int t) : m(std::move(m)), t(t) {}
  std::string Message() const override;

  std::string m;
  // Set to 0 for default-built errors; since the text leaves it out, code that needs the kind must
  // read this field.
  int t = 0;
};

class MerkleNotFoundError : public base::ErrorBase {
 public:
  MerkleNotFoundError() = default;
  // Both parameters are strings, so a swap compiles: the key looked up goes first, the reason
  // second.
  MerkleNotFoundError(std::string k, std::string msg) : k(std::move(k)), msg(std::move(msg)) {}
  std::string Message() const override;

  std::string k;
  std::string msg;
};

class MerkleClashError : public base::ErrorBase {
 public:
  MerkleClashError() = default;
  explicit MerkleClashError(std::string c) : c(std::move(c)) {}
  std::string Message() const override;

  std::string c;
};

}  // namespace libob
