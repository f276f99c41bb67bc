#include "libob/specialkeys/special_key_ring.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "crypto/openpgp/testing/entities.h"
#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/sig_errors.h"
#include "libob/localdb/db_key.h"
#include "libob/naclwrap/key_pairs.h"
#include "libob/pgp/key_bundle.h"

namespace libob {
namespace {

using testing::FakeAPIServer;

struct PGPKey {
  PGPKey() {
    ReadKeyResult read = ReadOneKeyFromBytes(openpgp::testing::SimpleKey().Public());
    EXPECT_FALSE(read.err) << read.err.Message();
    kid = read.bundle->GetKID();
    armored = read.bundle->EncodeArmored().value_or("");
  }
  oxbeam1::KID kid;
  std::string armored;
};

oxbeam1::KID EdDSAKID() {
  std::array<uint8_t, 32> secret{};
  secret.fill(7);
  return MakeNaclSigningKeyPairFromSecret(secret).GetKID();
}

class SpecialKeyRingTest : public ::testing::Test {
 protected:
  GlobalContext& g() { return t_.g(); }
  size_t Fetches() { return t_.server().Count("key/special"); }
  void ServeKey() { t_.server().Reply("key/special", FakeAPIServer::OK(base::Format(R"("bundle":%q)", pgp_.armored))); }

  testing::APITestContext t_;
  PGPKey pgp_;
  const oxbeam1::KID eddsa_ = EdDSAKID();
  SpecialKeyRing ring_{{eddsa_, pgp_.kid}, &t_.g()};
};

TEST_F(SpecialKeyRingTest, AKeyBuiltFromItsIDNeedsNoLookup) {
  base::Result<std::shared_ptr<GenericKey>> key = ring_.Load(base::Context::Background(), eddsa_);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  EXPECT_EQ((*key)->GetKID(), eddsa_);
  EXPECT_EQ(Fetches(), 0u);
  EXPECT_TRUE(t_.log().Has(base::Format("- SpecialKeyRing.Load(%s) -> hit inmem cache", eddsa_)));
}

TEST_F(SpecialKeyRingTest, AnIDOutsideTheSetIsRefusedEvenWhenStored) {
  const oxbeam1::KID other("0120" + std::string(64, 'e') + "0a");
  ASSERT_FALSE(g().GetLocalDb()->Put(DbKey{ObjTypePGPKey, other.String()}, {},
                                      jsonw::Wrapper::NewString(pgp_.armored)));
  EXPECT_FALSE(ring_.IsValidKID(other));
  base::Result<std::shared_ptr<GenericKey>> key = ring_.Load(base::Context::Background(), other);
  ASSERT_TRUE(base::isType<UnknownSpecialKIDError>(key.error()));
  EXPECT_EQ(key.error().Message(), "Unknown special KID: " + other.String());
  EXPECT_EQ(Fetches(), 0u);
}

TEST_F(SpecialKeyRingTest, APGPKeyIsFetchedOnceAndThenFoundOnDisk) {
  EXPECT_TRUE(ring_.IsValidKID(pgp_.kid));
  ServeKey();
  base::Result<std::shared_ptr<GenericKey>> key = ring_.Load(base::Context::Background(), pgp_.kid);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  EXPECT_EQ((*key)->GetKID(), pgp_.kid);
  ASSERT_EQ(Fetches(), 1u);
  EXPECT_EQ(t_.server().Calls("key/special")[0].args.at("kid"), pgp_.kid.String());
  key = ring_.Load(base::Context::Background(), pgp_.kid);
  ASSERT_TRUE(key.ok());
  EXPECT_TRUE(t_.log().Has(base::Format("- SpecialKeyRing.Load(%s) -> hit inmem cache", pgp_.kid)));

  // The next process finds it in the local database.
  SpecialKeyRing next({pgp_.kid}, &g());
  key = next.Load(base::Context::Background(), pgp_.kid);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  EXPECT_TRUE(t_.log().Has(base::Format("| Load(%s) hit DB-backed cache", pgp_.kid)));
  EXPECT_EQ(Fetches(), 1u);
}

TEST_F(SpecialKeyRingTest, AFailedFetchIsReturnedAndTriedAgain) {
  t_.server().Reply("key/special", FakeAPIServer::OK(R"("bundle":"not a key")"));
  base::Result<std::shared_ptr<GenericKey>> key = ring_.Load(base::Context::Background(), pgp_.kid);
  EXPECT_TRUE(key.error());
  // A record that does not parse sends the lookup to the server too.
  ASSERT_FALSE(g().GetLocalDb()->Put(DbKey{ObjTypePGPKey, pgp_.kid.String()}, {},
                                      jsonw::Wrapper::NewString("garbage")));
  ServeKey();
  key = ring_.Load(base::Context::Background(), pgp_.kid);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  EXPECT_EQ(Fetches(), 2u);
}

}  // namespace
}  // namespace libob
