/*
 * Tests passphrase stretching, the stream and its cache, the key halves, and sealing and recovery
 * with LKSec. The fixture replaces the cipher factory with a low-cost scrypt one and gives each
 * test a GlobalContext without a login state. Tests therefore set halves or full secrets directly,
 * and a path that would need the account's syncer shows up as an error. Most halves are one byte
 * repeated, so an expected XOR can be checked by hand on a single byte.
 */
#include "libob/lksec/lksec.h"

#include <gtest/gtest.h>

#include <sstream>

#include "crypto/nacl/nacl.h"
#include "libob/errors/login_errors.h"
#include "libob/lksec/secure_morwick.h"
#include "libob/lksec/stream_cache.h"
#include "libob/util/testing/recording_logger.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {
namespace {

// Low scrypt cost keeps the tests quick. They compare derived values only with each other, never
// with fixed bytes, so the cost can change without touching the expectations.
constexpr morwick::ScryptParams kFast = {1024, 8, 1};

base::Bytes Salt(uint8_t seed) { return base::Bytes(16, seed); }

std::array<uint8_t, 32> Fill(uint8_t v) {
  std::array<uint8_t, 32> a;
  a.fill(v);
  return a;
}

// Makers() is shared beyond the fixture, so the whole set is saved before the constructor changes
// it and put back in the destructor; otherwise the cheap cipher would leak into other tests. log_
// must stay declared before g_, which is built from it.
class LKSecTest : public ::testing::Test {
 protected:
  LKSecTest() : saved_(Makers()) {
    Makers().NewSecureMorwick = [](std::span<const uint8_t> pp, std::span<const uint8_t> salt)
        -> base::Result<std::shared_ptr<Morwick>> {
      TARN_ASSIGN_OR_RETURN(auto c, morwick::NewCipherWithCost(pp, base::Bytes(salt), kFast));
      return WrapMorwickCipher(std::move(c));
    };
  }
  ~LKSecTest() override { Makers() = saved_; }

  ComponentMakers saved_;
  std::shared_ptr<testing::RecordingLogger> log_ = std::make_shared<testing::RecordingLogger>();
  GlobalContext g_{log_};
};

// The 128 bytes split into four parts of 32: password hash at 0, EdDSA seed at 32, DH seed at 64
// and client half at 96. Comparing pointers shows that the first three are views into the stream
// and not copies, while the client half is compared by content.
TEST_F(LKSecTest, StretchSplitsTheStream) {
  auto a = StretchPassphrase(&g_, "hunter2", Salt(1));
  ASSERT_TRUE(a.ok()) << a.error().Message();
  const PassphraseStream& s = *a->stream;
  EXPECT_EQ(s.bytes().size(), 128u);
  EXPECT_EQ(s.Generation(), 0);
  EXPECT_EQ(s.PWHash().data(), s.bytes().data());
  EXPECT_EQ(s.EdDSASeed().data(), s.bytes().data() + 32);
  EXPECT_EQ(s.DHSeed().data(), s.bytes().data() + 64);
  for (auto part : {s.PWHash(), s.EdDSASeed(), s.DHSeed()}) EXPECT_EQ(part.size(), 32u);
  EXPECT_TRUE(base::ConstantTimeEqual(s.LksClientHalf().Bytes(), s.bytes().subspan(96)));
  EXPECT_EQ(s.String().find('\0'), std::string::npos);

  // The cipher's own key is that of a fresh cipher: it decrypts the stretched one's output.
  auto b = StretchPassphrase(&g_, "hunter2", Salt(1));
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(base::ConstantTimeEqual(a->stream->bytes(), b->stream->bytes()));
  auto fresh = g_.NewMorwick(base::AsBytes("hunter2"), Salt(1));
  ASSERT_TRUE(fresh.ok());
  auto ct = (*fresh)->Encrypt(base::AsBytes("key"));
  ASSERT_TRUE(ct.ok());
  // Decryption succeeds only if stretching left the cipher with the same key that a new cipher
  // derives from this passphrase and salt.
  EXPECT_TRUE(a->morwick->Decrypt(*ct).ok());

  // Changing either the passphrase or the salt must change each of the four parts, not just the
  // stream as a whole, hence the comparison in steps of 32.
  for (auto [pass, salt] : {std::pair{"hunter3", Salt(1)}, std::pair{"hunter2", Salt(2)}}) {
    auto c = StretchPassphrase(&g_, pass, salt);
    ASSERT_TRUE(c.ok());
    for (size_t off = 0; off < 128; off += 32) {
      EXPECT_FALSE(base::ConstantTimeEqual(c->stream->bytes().subspan(off, 32), s.bytes().subspan(off, 32)));
    }
  }
}

// An absent salt and a present but empty one are different errors. The null context in the last
// case shows that the salt's size is checked before the context is needed.
TEST_F(LKSecTest, StretchFailures) {
  EXPECT_EQ(StretchPassphrase(&g_, "pw", base::Bytes()).error().Message(), "no salt provided to StretchPassphrase");
  EXPECT_EQ(StretchPassphrase(&g_, "pw", base::Bytes::Empty()).error().Message(), "Need a salt of size 16");
  EXPECT_EQ(StretchPassphrase(nullptr, "pw", base::Bytes::Empty()).error().Message(), "Need a salt of size 16");
}

TEST_F(LKSecTest, StreamCloneAndCache) {
  auto s = std::make_shared<PassphraseStream>(base::SecretBuffer(std::vector<uint8_t>(128, 7)), 3);
  auto copy = PassphraseStream::Clone(s);
  // Writing to the clone and finding 7 still in the original proves that the two do not share a
  // buffer.
  copy->mutable_stream().mutable_span()[0] = 9;
  EXPECT_EQ(s->bytes()[0], 7);
  EXPECT_EQ(copy->Generation(), 3);
  EXPECT_EQ(PassphraseStream::Clone(nullptr), nullptr);

  auto stretched = StretchPassphrase(&g_, "pw", Salt(3));
  ASSERT_TRUE(stretched.ok());
  // Three caches cover both parts, stream only and cipher only; Valid must hold for the first
  // alone.
  PassphraseStreamCache both(stretched->morwick, s);
  PassphraseStreamCache stream_only(nullptr, s);
  PassphraseStreamCache cipher_only(stretched->morwick, nullptr);
  EXPECT_TRUE(PassphraseStreamCache::Valid(&both));
  EXPECT_FALSE(PassphraseStreamCache::Valid(&stream_only));
  EXPECT_FALSE(PassphraseStreamCache::Valid(&cipher_only));
  EXPECT_FALSE(PassphraseStreamCache::Valid(nullptr));
  // One accessor gives a separate object and the other the cached stream itself, so a change made
  // through the second reaches the cache.
  EXPECT_NE(PassphraseStreamCache::PassphraseStream(&both), s);
  EXPECT_EQ(PassphraseStreamCache::PassphraseStreamRef(&both), s);

  std::ostringstream out;
  PassphraseStreamCache::Dump(&both, out);
  PassphraseStreamCache::Dump(nullptr, out);
  EXPECT_EQ(out.str(), "PassphraseStreamCache:\nValid: true\n\nPassphraseStreamCache:\nnil\n");

  // Clearing must cope with a cache that has no cipher and with a null cache as well as with a
  // full one.
  PassphraseStreamCache::Clear(&both);
  PassphraseStreamCache::Clear(&stream_only);
  PassphraseStreamCache::Clear(nullptr);
  EXPECT_FALSE(PassphraseStreamCache::ValidMorwick(&both));
  EXPECT_FALSE(PassphraseStreamCache::ValidPassphraseStream(&stream_only));
  // The test still holds the cipher that the cache shared, so it can see that Clear wiped the key
  // inside it and did not merely drop the pointer: the derived key now equals a newly made buffer
  // of 192 bytes.
  auto scrubbed = stretched->morwick->DeriveKey(0);
  ASSERT_TRUE(scrubbed.ok());
  EXPECT_EQ(scrubbed->first, base::SecretBuffer(192));
}

// Per byte, 0x0f XOR 0xf0 is 0xff, and 0xff XOR 0x0f gives 0xf0 back, so either half can be
// recovered from the full secret and the other half.
TEST_F(LKSecTest, HalvesAndTheirErrors) {
  LKSecServerHalf s(Fill(0x0f));
  LKSecClientHalf c(Fill(0xf0));
  LKSecFullSecret f = s.ComputeFullSecret(c);
  EXPECT_TRUE(f.Equal(LKSecFullSecret(Fill(0xff))));
  EXPECT_TRUE(s.ComputeClientHalf(f).Equal(c));
  EXPECT_FALSE(f.Equal(LKSecFullSecret()));
  // A mask against an absent half is itself absent; the missing half does not count as zeros.
  EXPECT_TRUE(c.ComputeMask(LKSecClientHalf()).IsNil());
  EXPECT_EQ(s.EncodeToHex(), oxbeam1::HexEncode(Fill(0x0f)));
  EXPECT_EQ(LKSecServerHalf().EncodeToHex(), "");
  EXPECT_EQ(s.String(), "{private 32 bytes}");

  // 62 hex digits decode to 31 bytes, one too few. The next input has the right length but is not
  // hex, so it fails in decoding.
  EXPECT_EQ(NewLKSecServerHalfFromHex(std::string(62, 'a')).error().Message(), "Wrong LKSec server length: 31 != 32");
  EXPECT_FALSE(NewLKSecServerHalfFromHex(std::string(64, 'g')).ok());
  EXPECT_EQ(newLKSecFullSecretFromBytes(base::Bytes(31, 0)).error().Message(), "Wrong LKSecFullSecret len: 31 != 32");
  EXPECT_EQ(NewLKSecClientHalfFromBytes(base::Bytes(33, 0)).error().Message(), "Wrong LKSecClientHalf len: 33 != 32");

  LKSecServerHalfSet set;
  EXPECT_EQ(set.EncodeToHexList(), "");
  // The absent half is skipped and the duplicate is kept once, so the list holds a single entry.
  // With a second half it has 64 + 1 + 64 = 129 characters, the one between being the separator.
  set.Add(LKSecServerHalf());
  set.Add(s);
  set.Add(s);
  EXPECT_EQ(set.EncodeToHexList(), s.EncodeToHex());
  set.Add(LKSecServerHalf(Fill(1)));
  EXPECT_EQ(set.EncodeToHexList().size(), 129u);
}

TEST_F(LKSecTest, HalvesOfAnLKSec) {
  LKSec l(nullptr, oxbeam1::UID("u"), &g_);
  l.SetServerHalf(LKSecServerHalf(Fill(1)));
  EXPECT_TRUE(l.FullSecret().IsNil());
  EXPECT_EQ(l.ComputeClientHalf().error().Message(), "LKSec: tried to compute client half, but no full secret loaded");
  // The client half follows from the other two: 0x01 XOR 0x03 is 0x02.
  l.SetFullSecretValue(LKSecFullSecret(Fill(3)));
  auto c = l.ComputeClientHalf();
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->Equal(LKSecClientHalf(Fill(2))));
  EXPECT_TRUE(l.ServerHalf().ComputeFullSecret(*c).Equal(LKSecFullSecret(Fill(3))));

  // With nothing set, the missing server half is reported before the missing full secret, and Load
  // stops at the client half before it would ask for the server's.
  LKSec none(nullptr, oxbeam1::UID("u"), &g_);
  EXPECT_EQ(none.ComputeClientHalf().error().Message(), "LKSec: tried to compute client half, but no server half loaded");
  EXPECT_EQ(none.GenerateServerHalf().Message(), "Can't generate server half without a client half");
  EXPECT_EQ(none.Load(nullptr).Message(), "client half not set");
  none.SetClientHalf(LKSecClientHalf(Fill(4)));
  ASSERT_FALSE(none.GenerateServerHalf());
  EXPECT_FALSE(none.ServerHalf().IsNil());
  LKSecServerHalf first = none.ServerHalf();
  // The second call must succeed and leave the first half in place, since replacing it would
  // change the full secret.
  ASSERT_FALSE(none.GenerateServerHalf());
  EXPECT_TRUE(none.ServerHalf() == first);

  // A stream holding only the client half.
  l.SetGeneration(5);
  // No client half was ever set on `l`, so the stream's last 32 bytes come from the computed half
  // of 0x02. The 96 bytes before them stay zero, as there is no passphrase to fill them.
  auto only = NewPassphraseStreamLKSecOnly(l);
  ASSERT_TRUE(only.ok());
  EXPECT_EQ((*only)->Generation(), 5);
  for (size_t i = 0; i < 96; ++i) ASSERT_EQ((*only)->bytes()[i], 0);
  EXPECT_TRUE((*only)->LksClientHalf().Equal(LKSecClientHalf(Fill(2))));
}

TEST_F(LKSecTest, EncryptDecryptAndRecovery) {
  // With the full secret held, Load asks no server.
  LKSec l(nullptr, oxbeam1::UID("u"), &g_);
  l.SetFullSecretValue(LKSecFullSecret(Fill(9)));
  ASSERT_FALSE(l.Load(nullptr));

  auto empty = l.Encrypt({});
  ASSERT_TRUE(empty.ok());
  // 24 bytes of nonce and 16 of authenticator, with no plaintext.
  EXPECT_EQ(empty->size(), 40u);
  auto back = l.Decrypt(nullptr, *empty);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->plaintext.empty());
  EXPECT_TRUE(back->erroneousMask.IsNil());

  auto ct = l.Encrypt(base::AsBytes("private key"));
  ASSERT_TRUE(ct.ok());
  auto pt = l.Decrypt(nullptr, *ct);
  ASSERT_TRUE(pt.ok());
  EXPECT_EQ(std::string(pt->plaintext.span().begin(), pt->plaintext.span().end()), "private key");

  // Sealed under the secret remasked by device B's server half. (Decrypt
  // reaches the same recovery through the account's syncer; the login
  // package's tests cover that road.)
  DeviceKeyMap devices;
  LKSecServerHalf b_half(Fill(0x5b));
  // This half decodes to only 31 bytes, so the recovery has to pass over the device and still find
  // the other one.
  devices[oxbeam1::DeviceID("a")].Description = "bad hex";
  devices[oxbeam1::DeviceID("a")].LksServerHalf = SecretText(std::string(62, 'a'));
  devices[oxbeam1::DeviceID("b")].Description = "phone";
  devices[oxbeam1::DeviceID("b")].LksServerHalf = SecretText(b_half.EncodeToHex());
  std::array<uint8_t, 24> nonce{};
  // The key is 0x09 XOR 0x5b, so 0x52 repeated, which the plain full secret cannot open.
  LKSecFullSecret remasked = l.CorruptedFullSecretForBug3964Testing(b_half);
  base::Bytes sealed(nonce.begin(), nonce.end());
  sealed.Append(nacl::SecretBoxSeal(base::AsBytes("old key"), nonce, remasked.Bytes().first<32>()));
  auto repaired = l.decryptForBug3964Repair(sealed, devices);
  ASSERT_TRUE(repaired.ok()) << repaired.error().Message();
  EXPECT_TRUE(repaired->erroneousMask == b_half);
  // An empty device map is enough here because the intended key opens the box before any mask is
  // tried.
  auto intended = l.decryptForBug3964Repair(*ct, {});
  ASSERT_TRUE(intended.ok());
  EXPECT_TRUE(intended->erroneousMask.IsNil());

  // Nothing opens it: a wrong key, tampered bytes, an empty device map.
  base::Bytes tampered = *ct;
  // The last byte lies in the box and not in the nonce, so flipping one bit makes authentication
  // fail.
  tampered.back() ^= 1;
  for (const base::Bytes& bad : {sealed, tampered}) {
    auto r = l.decryptForBug3964Repair(bad, {});
    ASSERT_TRUE(base::isType<PassphraseError>(r.error()));
    EXPECT_EQ(r.error().Message(), "Bad passphrase: failed to open secretbox.");
  }
  LKSec other(nullptr, oxbeam1::UID("u"), &g_);
  other.SetFullSecretValue(LKSecFullSecret(Fill(8)));
  EXPECT_EQ(other.decryptForBug3964Repair(*ct, {}).error().Message(), "Bad passphrase: failed to open secretbox.");
  // Without a login context the recovery asks the login state, and this
  // context has none.
  EXPECT_EQ(other.Decrypt(nullptr, *ct).error().Message(), "LKSec#loadSecretSyncer: no login state");

  // 23 bytes is one short of a nonce. The full secret is held, so the failure comes from the
  // length and not from loading.
  EXPECT_FALSE(l.Decrypt(nullptr, base::Bytes(23, 0)).ok());
  EXPECT_FALSE(l.decryptForBug3964Repair(base::Bytes(5, 0), {}).ok());
}

}  // namespace
}  // namespace libob
