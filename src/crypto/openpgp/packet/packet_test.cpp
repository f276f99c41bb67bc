/*
 * Checks how packets are picked, skipped and recovered from, first through Read and then through
 * Reader, and ends with tables for the algorithm helpers and the Config defaults. The stream tests
 * place a user ID behind the packet of interest: reading its expected text proves that the input
 * stopped exactly at the next header. The source tests rely on the order pushed-back packets, then
 * the innermost source, then the outer ones.
 */
#include "crypto/openpgp/packet/packet.h"

#include <gtest/gtest.h>

#include "crypto/openpgp/errors/kinds.h"
#include "crypto/openpgp/packet/config.h"
#include "crypto/openpgp/packet/public_key_v3.h"
#include "crypto/openpgp/packet/testing/wire.h"
#include "crypto/openpgp/packet/userid.h"

namespace packet {
namespace {

using testing::Cat;
using testing::Hex;
using testing::Mpi;
using testing::Wire;

// Builds an RSA public key body: version, four bytes of creation time, algorithm, a 512-bit
// modulus and the exponent 65537. Versions below 4 carry two more bytes for the days to expiry,
// between the time and the algorithm, so the layout must follow the version.
Wire RSAKeyBody(uint8_t version) {
  const Wire days_to_expire = version < 4 ? Wire{0, 0} : Wire{};
  return Cat({{version, 0x5f, 0, 0, 0}, days_to_expire, {PubKeyAlgoRSA}, Mpi(Wire(64, 0xc5)), Mpi(Hex("010001"))});
}

TEST(ReadTest, UnknownTagsAreDrainedAndReported) {
  const Wire input = Cat({testing::Packet(6, RSAKeyBody(4)), testing::Packet(10, testing::Text("PGP")),
                          testing::Packet(13, testing::Text("alice"))});
  auto source = testing::Source(input);
  // Reading a key peeks at its version through a buffer; the reads below would fail if that buffer
  // took bytes of the packets behind it.
  ASSERT_TRUE(Read(source).ok());
  base::Result<PacketPtr> marker = Read(source);
  // Tag 10 has no class in the dispatch. Read reports it, but its three body bytes must be gone
  // for the user ID to be found.
  ASSERT_TRUE(base::isType<openpgp::errors::UnknownPacketTypeError>(marker.error()));
  EXPECT_EQ(marker.error().Message(), "openpgp: unknown packet type: 10");
  base::Result<PacketPtr> id = Read(source);
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(std::dynamic_pointer_cast<UserId>(*id)->Id, "alice");

  // The same input through Reader: the unknown packet is skipped without an error, so the second
  // call gives the user ID.
  Reader reader(testing::Source(input));
  ASSERT_TRUE(reader.Next().ok());
  base::Result<PacketPtr> next = reader.Next();
  ASSERT_TRUE(next.ok());
  EXPECT_NE(std::dynamic_pointer_cast<UserId>(*next), nullptr);
  EXPECT_EQ(reader.Next().error(), base::EndOfStream());
}

TEST(ReadTest, FailedParsesLeaveTheInputAtTheNextHeader) {
  // A user attribute whose subpacket is cut short, then a user ID.
  const Wire input = Cat({testing::Packet(17, Hex("0a01")), testing::Packet(13, testing::Text("bob"))});
  Reader reader(testing::Source(input));
  EXPECT_FALSE(reader.Next().ok());
  // A parse error does not remove the source, so the same Reader goes on with the packet behind
  // it.
  base::Result<PacketPtr> next = reader.Next();
  ASSERT_TRUE(next.ok()) << next.error().Message();
  EXPECT_EQ(std::dynamic_pointer_cast<UserId>(*next)->Id, "bob");
}

TEST(ReadTest, KeyVersionPicksTheParser) {
  // Version 3 and version 4 bodies under the public key tags must end up in different classes; a
  // wrong choice makes the cast to the expected type fail.
  EXPECT_NE(testing::ReadAs<PublicKeyV3>(testing::Packet(6, RSAKeyBody(3))), nullptr);
  auto subkey = testing::ReadAs<PublicKey>(testing::Packet(14, RSAKeyBody(4)));
  ASSERT_NE(subkey, nullptr);
  EXPECT_TRUE(subkey->IsSubkey);
  // Version 5 goes to the class for versions above 3, and the refusal comes from its parser.
  EXPECT_EQ(testing::ParseError(testing::Packet(6, RSAKeyBody(5))),
            "openpgp: unsupported feature: public key version");
  // An empty key body cannot be peeked at.
  EXPECT_TRUE(streams::IsUnexpectedEnd(testing::ReadOne(testing::Packet(6, {})).error()));
}

TEST(ReaderTest, UnreadIsLastInFirstOut) {
  Reader reader(testing::Source(testing::Packet(13, testing::Text("c"))));
  auto a = std::make_shared<UserId>();
  auto b = std::make_shared<UserId>();
  reader.Unread(a);
  reader.Unread(b);
  // Pointers are compared, not contents, because both user IDs are blank. The source is not read
  // until both have been handed back.
  EXPECT_EQ(*reader.Next(), b);
  EXPECT_EQ(*reader.Next(), a);
  base::Result<PacketPtr> c = reader.Next();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(std::dynamic_pointer_cast<UserId>(*c)->Id, "c");
}

TEST(ReaderTest, InnerSourcesComeFirstAndNestingIsBounded) {
  Reader reader(testing::Source(testing::Packet(13, testing::Text("outer"))));
  // Starts at 1 because the constructor's source already takes a place: 31 pushes fill the limit
  // of 32, and the next one must fail.
  for (size_t i = 1; i < Reader::kMaxSources; ++i) {
    ASSERT_FALSE(reader.Push(testing::Source({})));
  }
  base::Error full = reader.Push(testing::Source({}));
  ASSERT_TRUE(base::isType<openpgp::errors::StructuralError>(full));
  EXPECT_EQ(full.Message(), "openpgp: invalid data: too many layers of packets");
  // The empty sources are popped on their ends, which makes room again.
  base::Result<PacketPtr> outer = reader.Next();
  // One call passes through all 31 empty sources and reaches the packet at the bottom.
  ASSERT_TRUE(outer.ok());
  EXPECT_EQ(std::dynamic_pointer_cast<UserId>(*outer)->Id, "outer");
  // The outer source is still on the stack, since its end has not been met yet; the new source
  // goes on top and is read first.
  EXPECT_FALSE(reader.Push(testing::Source(testing::Packet(13, testing::Text("inner")))));
  base::Result<PacketPtr> inner = reader.Next();
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(std::dynamic_pointer_cast<UserId>(*inner)->Id, "inner");
}

TEST(ReaderTest, AnUnreadBodyDoesNotLeakIntoTheNextHeader) {
  // The literal data holds bytes that would read as a user ID packet.
  const Wire literal = Cat({Hex("620000000000"), testing::Packet(13, testing::Text("inside"))});
  Reader reader(testing::Source(
      Cat({testing::Packet(11, literal), testing::Packet(13, testing::Text("after"))})));
  ASSERT_TRUE(reader.Next().ok());
  base::Result<PacketPtr> next = reader.Next();
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(std::dynamic_pointer_cast<UserId>(*next)->Id, "after");
}

TEST(AlgorithmsTest, CapabilitiesAndSizes) {
  struct Case {
    uint8_t algo;
    bool encrypt, sign;
  } algos[] = {{1, true, true},   {2, true, false},  {3, false, true}, {16, true, false},
               {17, false, true}, {18, true, false}, {19, false, true}, {22, false, true},
               {20, false, false}, {0, false, false}};
  for (const Case& c : algos) {
    EXPECT_EQ(CanEncrypt(static_cast<PublicKeyAlgorithm>(c.algo)), c.encrypt) << int{c.algo};
    EXPECT_EQ(CanSign(static_cast<PublicKeyAlgorithm>(c.algo)), c.sign) << int{c.algo};
  }
  struct Cipher {
    uint8_t id;
    // Sizes are in bytes. A row with zeros is an identifier for which both size functions must
    // return 0.
    size_t key, block;
  } ciphers[] = {{2, 24, 8}, {3, 16, 8}, {7, 16, 16}, {8, 24, 16}, {9, 32, 16}, {4, 0, 0}, {10, 0, 0}};
  for (const Cipher& c : ciphers) {
    const auto f = static_cast<CipherFunction>(c.id);
    EXPECT_EQ(KeySize(f), c.key) << int{c.id};
    EXPECT_EQ(BlockSize(f), c.block) << int{c.id};
    // There is no key length to build a cipher with for these rows, so they stop at the size
    // checks.
    if (c.key == 0) continue;
    base::Result<std::shared_ptr<const cipher::Block>> block = NewCipher(f, Wire(c.key, 1));
    ASSERT_TRUE(block.ok()) << int{c.id};
    EXPECT_EQ((*block)->BlockSize(), c.block);
  }
}

TEST(ConfigTest, DefaultsForMissingAndZeroFields) {
  // The getters are static and take a pointer, so a caller without a configuration passes null and
  // gets the defaults.
  EXPECT_EQ(Config::Hash(nullptr), hashes::Kind::kSHA256);
  EXPECT_EQ(Config::Cipher(nullptr), CipherAES128);
  EXPECT_EQ(Config::Compression(nullptr), CompressionNone);
  EXPECT_EQ(Config::PasswordHashIterations(nullptr), 0);
  EXPECT_FALSE(Config::ReuseSignatures(nullptr));
  // Addresses are compared to show that the shared system source itself is returned.
  EXPECT_EQ(&Config::Random(nullptr), &entropy::System());
  Config config;
  // Setting one field must not disturb the others: the hash and the random source still fall back
  // to their defaults.
  config.DefaultCipher = CipherAES256;
  EXPECT_EQ(Config::Cipher(&config), CipherAES256);
  EXPECT_EQ(Config::Hash(&config), hashes::Kind::kSHA256);
  EXPECT_EQ(&Config::Random(&config), &entropy::System());
  // A clock supplied by the caller replaces the current time, which gives the next check a fixed
  // value.
  config.Time = [] { return base::Time::FromUnix(1234); };
  EXPECT_EQ(Config::Now(&config).Unix(), 1234);
}

}  // namespace
}  // namespace packet
