/*
 * Turns a byte stream into typed packets and walks a stack of nested streams. ReadWithBody reads a
 * header, picks a class by tag and sometimes by version, and lets that class parse the body; Read
 * drops the body reader from its result. Reader::Next builds on ReadWithBody and remembers the
 * last body of each source, which it drains before it looks for another header there. On parse
 * failures and unknown tags the body is drained at once, so reading can go on at the next packet.
 */
#include "crypto/openpgp/packet/packet.h"

#include "crypto/openpgp/errors/kinds.h"
#include "crypto/openpgp/packet/encrypted_key.h"
#include "crypto/openpgp/packet/literal.h"
#include "crypto/openpgp/packet/private_key.h"
#include "crypto/openpgp/packet/public_key_v3.h"
#include "crypto/openpgp/packet/signature.h"
#include "crypto/openpgp/packet/signature_v3.h"
#include "crypto/openpgp/packet/symmetric.h"
#include "crypto/openpgp/packet/userid.h"

namespace packet {
namespace {

using openpgp::errors::StructuralError;
using openpgp::errors::UnknownPacketTypeError;

// Both the smallest buffer accepted and the size of a new one, so a reader wrapped here is not
// wrapped again.
constexpr size_t kPeekBuffer = 4096;

// The body through a buffered reader, and its version byte without consuming it.
base::Result<uint8_t> PeekVersion(streams::ReaderPtr& contents) {
  auto* buffered = dynamic_cast<streams::BufferedReader*>(contents.get());
  if (buffered == nullptr || buffered->size() < kPeekBuffer) {
    contents = std::make_shared<streams::BufferedReader>(contents, kPeekBuffer);
    buffered = static_cast<streams::BufferedReader*>(contents.get());
  }
  base::Result<std::span<const uint8_t>> peeked = buffered->Peek(1);
  if (!peeked.ok() || peeked->empty()) {
    // A body with no version byte is cut short. Passing on a plain end would make Reader::Next
    // take the whole source as used up.
    if (peeked.ok() || streams::IsEnd(peeked.error())) return streams::UnexpectedEndError{};
    return peeked.error();
  }
  return (*peeked)[0];
}

}  // namespace

base::Result<ReadResult> ReadWithBody(const streams::ReaderPtr& r) {
  TARN_ASSIGN_OR_RETURN(Header header, readHeader(r));
  streams::ReaderPtr contents = header.contents;
  // Kept apart from contents, which the version peek may wrap: Reader::Next compares this pointer
  // with its source.
  const streams::ReaderPtr body = header.contents;
  uint8_t version = 0;
  if (header.tag == 2 || header.tag == 6 || header.tag == 14) {
    TARN_ASSIGN_OR_RETURN(version, PeekVersion(contents));
  }
  PacketPtr p;
  switch (header.tag) {
    case 1: p = std::make_shared<EncryptedKey>(); break;
    case 2:
      // Versions above 3 share one class, so an unsupported version such as 5 is left to that
      // class to refuse.
      if (version > 3) {
        p = std::make_shared<Signature>();
      } else {
        p = std::make_shared<SignatureV3>();
      }
      break;
    case 3: p = std::make_shared<SymmetricKeyEncrypted>(); break;
    case 4: p = std::make_shared<OnePassSignature>(); break;
    case 5:
    case 7: {
      auto key = std::make_shared<PrivateKey>();
      key->IsSubkey = header.tag == 7;
      p = key;
      break;
    }
    case 6:
    case 14:
      if (version > 3) {
        auto key = std::make_shared<PublicKey>();
        key->IsSubkey = header.tag == 14;
        p = key;
      } else {
        auto key = std::make_shared<PublicKeyV3>();
        key->IsSubkey = header.tag == 14;
        p = key;
      }
      break;
    case 8: p = std::make_shared<Compressed>(); break;
    case 9: p = std::make_shared<SymmetricallyEncrypted>(); break;
    case 11: p = std::make_shared<LiteralData>(); break;
    case 13: p = std::make_shared<UserId>(); break;
    case 17: p = std::make_shared<UserAttribute>(); break;
    // Tags 9 and 18 share a class; the flag must be set before parse, which has no other access to
    // the tag.
    case 18: {
      auto se = std::make_shared<SymmetricallyEncrypted>();
      se->MDC = true;
      p = se;
      break;
    }
    default: {
      // Keep the input at the next header; a reader may then go on past it.
      base::Result<int64_t> drained = consumeAll(*contents);
      if (!drained.ok()) return drained.error();
      return UnknownPacketTypeError(header.tag);
    }
  }
  if (base::Error err = p->parse(contents)) {
    // The parse error is the one to report; a body that cannot be drained
    // either fails the next read of the same source.
    (void)consumeAll(*contents);
    // The partly filled packet travels with the error, so callers must test ok() and not just
    // has_value().
    return base::Result<ReadResult>(ReadResult{p, body}, err);
  }
  return ReadResult{p, body};
}

base::Result<PacketPtr> Read(const streams::ReaderPtr& r) {
  base::Result<ReadResult> read = ReadWithBody(r);
  // No value means that no packet was made, as with a bad header; a failed parse has a value and
  // takes the next branch.
  if (!read.has_value()) return read.error();
  if (!read.ok()) return base::Result<PacketPtr>(read->packet, read.error());
  return read->packet;
}

Reader::Reader(streams::ReaderPtr source) { readers_.push_back(Source{std::move(source), nullptr}); }

base::Result<PacketPtr> Reader::Next() {
  // Pushed-back packets come before all sources and leave last_body alone, so a body still being
  // streamed is not drained by taking one.
  if (!q_.empty()) {
    PacketPtr p = std::move(q_.back());
    q_.pop_back();
    return p;
  }
  while (!readers_.empty()) {
    // Just the top source is drained. The outer body that an inner source may be reading from
    // stays untouched until the inner one is popped.
    Source& source = readers_.back();
    // A packet whose body was not read to its end (literal data, say) must
    // not leave the next header in the middle of that body.
    if (source.last_body) {
      base::Result<int64_t> drained = consumeAll(*source.last_body);
      // Cleared before the error check, so a failed drain is not tried again on the next call.
      source.last_body = nullptr;
      if (!drained.ok()) return drained.error();
    }
    base::Result<ReadResult> read = ReadWithBody(source.reader);
    if (read.ok()) {
      // An indeterminate body is the source itself; it ends the source anyway.
      if (read->body != source.reader) source.last_body = read->body;
      return read->packet;
    }
    if (streams::IsEnd(read.error())) {
      // This ends the life of the source reference, so the loop must fetch the new top.
      readers_.pop_back();
      continue;
    }
    // ReadWithBody has already drained the unknown body, so the next pass starts at a header.
    if (base::isType<UnknownPacketTypeError>(read.error())) continue;
    return read.error();
  }
  return base::EndOfStream();
}

base::Error Reader::Push(streams::ReaderPtr source) {
  // The constructor's source counts too, which leaves room for 31 pushes. A refused push leaves
  // the stack as it was.
  if (readers_.size() >= kMaxSources) return StructuralError("too many layers of packets");
  readers_.push_back(Source{std::move(source), nullptr});
  return {};
}

void Reader::Unread(PacketPtr p) { q_.push_back(std::move(p)); }

}  // namespace packet
