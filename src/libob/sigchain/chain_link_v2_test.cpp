/*
 * Checks the type mapping and predicates number by number, the outer link's encoding against fixed
 * bytes, and the decoders, field checks and signature verification against good and damaged input.
 * Encodings are also read back with the msgpack library and link IDs recomputed with OpenSSL, so
 * an error shared by the project's own encoder and decoder would still show. The last test covers
 * the text forms and equality of LinkID, on which the link comparisons depend.
 */
#include "libob/sigchain/chain_link_v2.h"

#include <gtest/gtest.h>
#include <msgpack.hpp>
#include <openssl/sha.h>

#include "codec/base64.h"
#include "libob/errors/sig_errors.h"
#include "libob/naclwrap/key_pairs.h"

namespace libob {
namespace {

// Repeats one byte 32 times, the full length of an ID, so different arguments give IDs that are
// easy to tell apart in a failure message.
LinkID Filled(uint8_t b) { return LinkID(base::Bytes(32, b)); }

TEST(SigchainV2Type, MapsEveryName) {
  struct Case {
    std::string name;
    bool revocations;
    int want;
    std::string err;
  };
  // `want` is the type expected even when `err` is set: the refused revocation rows keep their
  // number, while unknown names give 0.
  const std::vector<Case> cases = {
      {"eldest", false, 1, ""},
      {"web_service_binding", false, 2, ""},
      {"web_service_binding", true, 9, ""},
      {"track", false, 3, ""},
      {"track", true, 3, "invalid chain link of type 3 with a revocation"},
      {"untrack", true, 4, "invalid chain link of type 4 with a revocation"},
      {"revoke", true, 5, ""},
      {"cryptocurrency", false, 6, ""},
      {"cryptocurrency", true, 10, ""},
      {"announcement", false, 7, ""},
      {"announcement", true, 7, "invalid chain link of type 7 with a revocation"},
      {"device", false, 8, ""},
      {"sibkey", false, 11, ""},
      {"subkey", false, 12, ""},
      {"pgp_update", false, 13, ""},
      {"per_user_key", false, 14, ""},
      {"team.root", false, 33, ""},
      {"team.new_subteam", false, 34, ""},
      {"team.change_membership", true, 35, ""},
      {"team.rotate_key", false, 36, ""},
      {"team.leave", false, 37, ""},
      {"team.subteam_head", false, 38, ""},
      {"team.rename_subteam", false, 39, ""},
      {"team.invite", false, 40, ""},
      {"team.rename_up_pointer", false, 41, ""},
      {"team.delete_root", false, 42, ""},
      {"team.delete_subteam", false, 43, ""},
      {"team.delete_up_pointer", false, 44, ""},
      {"team.unknown", false, 0, "Unknown sig v1 type: team.unknown"},
      {"", false, 0, "Unknown sig v1 type: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<SigchainV2Type> t = SigchainV2TypeFromV1TypeAndRevocations(c.name, c.revocations);
    // Reads value() before looking at ok(), because failing rows carry a type as well.
    EXPECT_EQ(static_cast<int>(t.value()), c.want);
    if (c.err.empty()) {
      EXPECT_TRUE(t.ok()) << t.error().Message();
    } else {
      EXPECT_TRUE(base::isType<ChainLinkError>(t.error()));
      // ChainLinkError puts this prefix before its text, so the table holds only the part that
      // varies.
      EXPECT_EQ(t.error().Message(), "Error in parsing chain Link: " + c.err);
    }
    // Known team names must give the same number when asked of the team function directly; `want
    // != 0` leaves out the unknown one.
    if (c.name.starts_with("team.") && c.want != 0) {
      base::Result<SigchainV2Type> team = SigchainV2TypeFromV1TypeTeams(c.name);
      ASSERT_TRUE(team.ok());
      EXPECT_EQ(static_cast<int>(*team), c.want);
    }
  }
  // The fallback goes one way only: the general function tries team names, but the team function
  // refuses user names.
  EXPECT_FALSE(SigchainV2TypeFromV1TypeTeams("eldest").ok());
}

TEST(SigchainV2Type, Predicates) {
  // Runs from 0 to 45 to take in the unassigned numbers 15 to 32 and one past the last type. The
  // enum has int as its fixed underlying type, so casting a number without an enumerator is well
  // defined.
  for (int t = 0; t <= 45; ++t) {
    SCOPED_TRACE(t);
    auto type = static_cast<SigchainV2Type>(t);
    EXPECT_EQ(NeedsSignature(type), t != 3 && t != 4 && t != 7);
    EXPECT_EQ(IsTeamType(type), t >= 33 && t <= 41);
    const bool admin = t == 34 || t == 35 || t == 38 || t == 39 || t == 40 || t == 41;
    EXPECT_EQ(RequiresAdminPermission(type), admin);
    const bool stub = t == 34 || t == 39 || t == 40;
    for (auto role : {oxbeam1::TeamRole::NONE, oxbeam1::TeamRole::READER, oxbeam1::TeamRole::WRITER}) {
      EXPECT_EQ(TeamAllowStub(type, role), stub);
    }
    EXPECT_FALSE(TeamAllowStub(type, oxbeam1::TeamRole::ADMIN));
    EXPECT_FALSE(TeamAllowStub(type, oxbeam1::TeamRole::OWNER));
    // The cast gives a role number above WRITER, which the range check must refuse whether or not
    // it has a name.
    EXPECT_FALSE(TeamAllowStub(type, static_cast<oxbeam1::TeamRole>(9)));
    EXPECT_EQ(TeamAllowStubWithAdminFlag(type, false), stub);
    EXPECT_FALSE(TeamAllowStubWithAdminFlag(type, true));
  }
}

base::Bytes Concat(std::initializer_list<base::Bytes> parts) {
  base::Bytes out = base::Bytes::Empty();
  for (const base::Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(OuterLinkV2, GoldenBytesReadByAnIndependentPeer) {
  // MessagePack header of a binary string with a one-byte length, here 0x20, or 32.
  const base::Bytes bin32 = {0xc4, 0x20};
  struct Case {
    std::string name;
    OuterLinkV2 link;
    base::Bytes want;
  };
  // The bytes are written out by hand because link IDs and signatures depend on them: any change
  // in field order or integer width breaks existing links. 0x95 opens an array of five. Seqno 1
  // fits in one byte, while 300 is 0x012c and takes the 0xcd form with two bytes. A missing prev
  // is 0xc0, nil, and the closing 0x28 is 40, the type of a team invite.
  const std::vector<Case> cases = {
      {"first", OuterLinkV2{2, 1, LinkID(), Filled(0xbb), SigchainV2TypeEldest},
       Concat({{0x95, 0x02, 0x01, 0xc0}, bin32, base::Bytes(32, 0xbb), {0x01}})},
      {"later", OuterLinkV2{2, 300, Filled(0xaa), Filled(0xbb), SigchainV2TypeTeamInvite},
       Concat({{0x95, 0x02, 0xcd, 0x01, 0x2c}, bin32, base::Bytes(32, 0xaa), bin32, base::Bytes(32, 0xbb), {0x28}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<base::Bytes> encoded = c.link.Encode();
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(*encoded, c.want);

    msgpack::object_handle oh = msgpack::unpack(reinterpret_cast<const char*>(encoded->data()), encoded->size());
    const msgpack::object& o = oh.get();
    ASSERT_EQ(o.type, msgpack::type::ARRAY);
    ASSERT_EQ(o.via.array.size, 5u);
    EXPECT_EQ(o.via.array.ptr[0].as<int>(), c.link.Version);
    EXPECT_EQ(o.via.array.ptr[1].as<int64_t>(), c.link.Seqno);
    // A nil prev must travel as nil, not as a binary string of length zero.
    if (c.link.Prev.IsNil()) {
      EXPECT_TRUE(o.via.array.ptr[2].is_nil());
    } else {
      ASSERT_EQ(o.via.array.ptr[2].type, msgpack::type::BIN);
      EXPECT_EQ(o.via.array.ptr[2].via.bin.size, 32u);
    }
    EXPECT_EQ(o.via.array.ptr[3].type, msgpack::type::BIN);
    EXPECT_EQ(o.via.array.ptr[4].as<int>(), c.link.LinkType);

    // Stubbed: base64 there and back, same bytes and ID, which OpenSSL agrees with.
    OuterLinkV2WithMetadata stub;
    // Filling `raw` is enough, since EncodeStubbed reads nothing else.
    stub.raw = *encoded;
    base::Result<OuterLinkV2WithMetadata> back = DecodeStubbedOuterLinkV2(stub.EncodeStubbed());
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(back->raw, *encoded);
    EXPECT_EQ(back->Seqno, c.link.Seqno);
    EXPECT_TRUE(back->Prev.Eq(c.link.Prev));
    EXPECT_TRUE(back->Curr.Eq(c.link.Curr));
    EXPECT_EQ(back->LinkType, c.link.LinkType);
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(encoded->data(), encoded->size(), digest);
    // The ID is the SHA-256 of the received bytes, computed here without the project's hashing
    // code.
    EXPECT_EQ(back->GetLinkID(), LinkID(base::Bytes(digest, sizeof digest)));
  }
}

TEST(OuterLinkV2, BadStubsAreErrors) {
  // Each text fails at a different point: the first is not base64, the second announces five
  // elements but ends after one, and the third holds 0xc1, a byte MessagePack never uses.
  for (const std::string& text : {std::string("!!!"), codec::Base64Encode(base::Bytes{0x95, 0x02}),
                                  codec::Base64Encode(base::Bytes{0xc1})}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DecodeStubbedOuterLinkV2(text).ok());
  }
}

TEST(OuterLinkV2, AssertFieldsReportsTheFirstDifference) {
  const OuterLinkV2 link{2, 5, Filled(1), Filled(2), SigchainV2TypeSibkey};
  const std::string h1 = Filled(1).String(), h2 = Filled(2).String();
  struct Case {
    std::string name;
    int version;
    oxbeam1::Seqno seqno;
    LinkID prev, curr;
    SigchainV2Type type;
    std::string err;
  };
  // Two rows differ in more than one field to pin down the order of the checks: "version" also has
  // a wrong seqno, and "seqno before type" also a wrong type, yet only the earlier field is
  // reported. In the "prev" row a nil ID prints as nothing, hence the empty right side.
  const std::vector<Case> cases = {
      {"equal", 2, 5, Filled(1), Filled(2), SigchainV2TypeSibkey, ""},
      {"version", 1, 6, Filled(1), Filled(2), SigchainV2TypeSibkey, "version field (2 != 1)"},
      {"seqno before type", 2, 6, Filled(1), Filled(2), SigchainV2TypeSubkey, "seqno field: (5 != 6)"},
      {"prev", 2, 5, LinkID(), Filled(2), SigchainV2TypeSibkey, "prev pointer: (" + h1 + " != !)"},
      {"curr", 2, 5, Filled(1), Filled(1), SigchainV2TypeSibkey, "curr pointer: (" + h2 + " != " + h1 + ")"},
      {"type", 2, 5, Filled(1), Filled(2), SigchainV2TypeSubkey, "link type: (11 != 12)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = link.AssertFields(c.version, c.seqno, c.prev, c.curr, c.type);
    if (c.err.empty()) {
      // An Error converts to true when it holds a failure, so EXPECT_FALSE here means success.
      EXPECT_FALSE(err);
      continue;
    }
    ASSERT_TRUE(base::isType<SigchainV2MismatchedFieldError>(err));
    EXPECT_EQ(base::errorAs<SigchainV2MismatchedFieldError>(err)->msg, c.err);
  }
  EXPECT_FALSE(link.AssertSomeFields(2, 5));
  // The first link of a chain has a nil prev: it must match a nil expectation and fail against a
  // real ID.
  const OuterLinkV2 first{2, 1, LinkID(), Filled(2), SigchainV2TypeEldest};
  EXPECT_FALSE(first.AssertFields(2, 1, LinkID(), Filled(2), SigchainV2TypeEldest));
  EXPECT_TRUE(first.AssertFields(2, 1, Filled(1), Filled(2), SigchainV2TypeEldest));
}

TEST(OuterLinkV2, SignedLinksDecodeAndVerify) {
  // A fixed secret gives the same key pair on each run.
  NaclSigningKeyPair signer = MakeNaclSigningKeyPairFromSecret(std::array<uint8_t, 32>{7});
  base::Result<base::Bytes> encoded = OuterLinkV2{2, 3, Filled(1), Filled(2), SigchainV2TypeDevice}.Encode();
  ASSERT_TRUE(encoded.ok());
  base::Result<SignedString> signed_link = signer.SignToString(*encoded);
  ASSERT_TRUE(signed_link.ok());
  // The signed text alone is enough to recover the payload, the signer's KID and the signature ID,
  // which the checks below compare with the signer's side.
  base::Result<OuterLinkV2WithMetadata> outer = DecodeOuterLinkV2(signed_link->sig);
  ASSERT_TRUE(outer.ok()) << outer.error().Message();
  EXPECT_EQ(outer->raw, *encoded);
  EXPECT_EQ(outer->kid, signer.GetKID());
  EXPECT_EQ(outer->sigID, signed_link->id);
  EXPECT_EQ(outer->LinkType, SigchainV2TypeDevice);
  base::Result<oxbeam1::KID> kid = outer->Verify(base::Context::Background());
  ASSERT_TRUE(kid.ok()) << kid.error().Message();
  EXPECT_EQ(*kid, signer.GetKID());

  // Flips the lowest bit of the last byte, which encodes the type, turning 8 into 9. Only `raw`
  // changes and LinkType stays 8, so the failure shows that Verify works on the bytes and not on
  // the parsed fields.
  outer->raw.back() ^= 1;
  EXPECT_FALSE(outer->Verify(base::Context::Background()).ok());
  EXPECT_FALSE(DecodeOuterLinkV2("not a signature").ok());
}

TEST(LinkID, TextAndEquality) {
  // 62 hex digits make 31 bytes, one short of an ID.
  base::Result<LinkID> short_id = LinkIDFromHex(std::string(62, 'a'));
  ASSERT_FALSE(short_id.ok());
  EXPECT_EQ(short_id.error().Message(), "Bad link ID; wrong length: 31");
  EXPECT_FALSE(LinkIDFromHex("zz").ok());
  // Upper-case hex is accepted, but the text form is always lower case.
  base::Result<LinkID> id = LinkIDFromHex(std::string(64, 'A'));
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->String(), std::string(64, 'a'));

  LinkID parsed;
  ASSERT_FALSE(parsed.UnmarshalJSON(id->MarshalJSON()));
  EXPECT_EQ(parsed, *id);
  // Valid hex of a single byte: the length check must fail before the target is overwritten.
  EXPECT_TRUE(parsed.UnmarshalJSON("\"ab\""));
  EXPECT_EQ(parsed, *id);  // unchanged on error

  EXPECT_TRUE(LinkID().Eq(LinkID()));
  // A nil ID and an empty one are different values, though neither holds a byte.
  EXPECT_FALSE(LinkID().Eq(LinkID(base::Bytes::Empty())));
  EXPECT_FALSE(Filled(1).Eq(Filled(2)));
}

}  // namespace
}  // namespace libob
