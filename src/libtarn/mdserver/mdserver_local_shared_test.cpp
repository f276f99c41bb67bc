/*
 * Drives one manager or helper at a time through a scripted sequence, with fake servers standing
 * in for the instances that register and put. Most tests carry state from step to step, so their
 * expectations depend on the order of the lines above them. Registrations are observed through
 * their hand-offs: Ready shows whether one has fired, and Take collects the answer.
 */
#include "libtarn/mdserver/mdserver_local_shared.h"

#include <gtest/gtest.h>

#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/mdserver/testing/fake_md_server.h"
#include "libtarn/mdserver/testing/signed_records.h"
#include "tarnmd/server_errors.h"

namespace libtarn {
namespace {

using testing::TestCrypto;

// The parse result is dereferenced during static initialization, so the text has to stay a
// parseable folder ID.
const tlf::ID kFolder = *tlf::ParseID("0123456789abcdef0123456789abcd16");

TEST(UpdateManagerTest, FiresOnlyForOtherInstances) {
  const base::Context ctx = base::Context::Background();
  testing::FakeMDServer a, b, c;
  mdServerLocalUpdateManager m;
  EXPECT_TRUE(m.registerForUpdate(kFolder, tarnmd::Revision{3}, tarnmd::Revision{5}, &b).Ready().IsSet())
      << "a newer head with no recorded putter counts as another's";
  // Nothing is pending here, since b's first registration fired at once and was not kept. The call
  // only records a as the last putter.
  m.setHead(kFolder, &a);
  EXPECT_TRUE(m.registerForUpdate(kFolder, tarnmd::Revision{3}, tarnmd::Revision{5}, &b).Take(ctx).ok());
  // Revision 5 is newer than the caller's 3, so only the recorded putter, a itself, keeps this one
  // waiting.
  base::ErrorHandOff own = m.registerForUpdate(kFolder, tarnmd::Revision{3}, tarnmd::Revision{5}, &a);
  EXPECT_FALSE(own.Ready().IsSet()) << "the putter's own head does not fire";
  // b may register again because both of its earlier registrations fired at once; a pending one
  // would stop the program.
  base::ErrorHandOff regB = m.registerForUpdate(kFolder, tarnmd::Revision{5}, tarnmd::Revision{5}, &b);
  base::ErrorHandOff regC = m.registerForUpdate(kFolder, tarnmd::Revision{5}, tarnmd::Revision{5}, &c);
  EXPECT_FALSE(regB.Ready().IsSet()) << "an equal head waits";

  // A second put by a wakes b and c, while a's own registration stays pending until it is canceled
  // below.
  m.setHead(kFolder, &a);
  EXPECT_TRUE(regB.Take(ctx).ok());
  EXPECT_TRUE(regC.Take(ctx).ok());
  EXPECT_FALSE(own.Ready().IsSet());

  m.cancel(kFolder, &b);  // nothing pending for b
  m.cancel(kFolder, &a);
  EXPECT_EQ(own.Take(ctx).error().Message(), "Registration canceled");
  m.cancel(kFolder, &a);
  base::ErrorHandOff again = m.registerForUpdate(kFolder, tarnmd::Revision{5}, tarnmd::Revision{5}, &a);
  EXPECT_FALSE(again.Ready().IsSet()) << "a cancelled instance may register again";
}

// A server object that goes away leaves nothing behind for one made later at
// its address: no registration to collide with, no claim to the last put.
TEST(UpdateManagerTest, AForgottenInstanceLeavesNoRegistrationOrHead) {
  const base::Context ctx = base::Context::Background();
  testing::FakeMDServer a;
  mdServerLocalUpdateManager m;
  // Making a the last putter gives forget two things to clear: this record and the pending
  // registration.
  m.setHead(kFolder, &a);
  base::ErrorHandOff pending = m.registerForUpdate(kFolder, tarnmd::Revision{5}, tarnmd::Revision{5}, &a);
  m.forget(&a);
  EXPECT_EQ(pending.Take(ctx).error().Message(), "Registration canceled");
  // This registration fires at once and so leaves nothing pending, which lets the next line
  // register the same instance.
  EXPECT_TRUE(m.registerForUpdate(kFolder, tarnmd::Revision{3}, tarnmd::Revision{5}, &a).Ready().IsSet())
      << "a newer head is no longer this address's own put";
  EXPECT_FALSE(m.registerForUpdate(kFolder, tarnmd::Revision{5}, tarnmd::Revision{5}, &a).Ready().IsSet())
      << "registering again does not stop the program";
}

TEST(UpdateManagerDeathTest, DoubleRegistration) {
  testing::FakeMDServer a;
  mdServerLocalUpdateManager m;
  (void)m.registerForUpdate(kFolder, tarnmd::Revision{1}, tarnmd::Revision{1}, &a);
  // Equal revisions kept the first registration pending, so this one collides with it. The pattern
  // stops at 0x because the address differs between runs.
  EXPECT_DEATH((void)m.registerForUpdate(kFolder, tarnmd::Revision{1}, tarnmd::Revision{1}, &a),
               "Attempted double-registration for MDServerLocal 0x");
}

TEST(ExtraMetadataTest, AssemblyFromStoredBundles) {
  const testing::SigningDevice alice = testing::MakeSigningDevice(1, "alice");
  const tlf::Handle h = *tlf::MakeHandle({alice.uid().AsUserOrTeam()}, {}, {}, {}, {});
  testing::SignedRevision r = testing::FirstRevision(kFolder, h, alice, testing::KeysOf({alice.device}), {});
  const auto& v3extra = static_cast<const ExtraMetadataV3&>(*r.extra);
  // Counts the getter's runs; the final count of 1 shows that the two later cases are decided from
  // the record's IDs alone.
  int calls = 0;
  keyBundleGetter getter = [&](const tlf::ID& id, const TLFWriterKeyBundleID& w, const TLFReaderKeyBundleID& rk) {
    ++calls;
    EXPECT_EQ(id, kFolder);
    EXPECT_EQ(w, r.md->GetTLFWriterKeyBundleID());
    EXPECT_EQ(rk, r.md->GetTLFReaderKeyBundleID());
    return KeyBundles{std::make_shared<const TLFWriterKeyBundleV3>(v3extra.GetWriterKeyBundle()),
                      std::make_shared<const TLFReaderKeyBundleV3>(v3extra.GetReaderKeyBundle())};
  };
  auto extra = getExtraMetadata(getter, *r.md);
  ASSERT_TRUE(extra.ok()) << extra.error().Message();
  const auto* got = dynamic_cast<const ExtraMetadataV3*>(extra->get());
  ASSERT_NE(got, nullptr);
  // Bundles that came from the store are not new, so a put carrying this extra metadata would not
  // store them again.
  EXPECT_FALSE(got->wkbNew());
  EXPECT_FALSE(got->rkbNew());

  auto& v3 = static_cast<BareRootMetadataV3&>(*r.md);
  // With only the reader ID cleared, the record names one bundle of the pair, which is an error
  // and not a record without bundles.
  v3.RKeyBundleID = {};
  EXPECT_EQ(getExtraMetadata(getter, *r.md).error().Message(), "wkbID is empty (false) != rkbID is empty (true)");
  v3.WriterMetadata.WKeyBundleID = {};
  auto none = getExtraMetadata(getter, *r.md);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr);
  EXPECT_EQ(calls, 1);
}

TEST(KeyBundleIDTest, RecomputedIDsMustMatch) {
  const testing::SigningDevice alice = testing::MakeSigningDevice(1, "alice");
  const tlf::Handle h = *tlf::MakeHandle({alice.uid().AsUserOrTeam()}, {}, {}, {}, {});
  testing::SignedRevision r = testing::FirstRevision(kFolder, h, alice, testing::KeysOf({alice.device}), {});
  const auto& v3extra = static_cast<const ExtraMetadataV3&>(*r.extra);
  const TLFWriterKeyBundleID wkbID = r.md->GetTLFWriterKeyBundleID();
  const TLFReaderKeyBundleID rkbID = r.md->GetTLFReaderKeyBundleID();
  // An error converts to true, so EXPECT_FALSE here means that the recomputed ID matched.
  EXPECT_FALSE(checkWKBID(TestCrypto(), wkbID, v3extra.GetWriterKeyBundle()));
  EXPECT_FALSE(checkRKBID(TestCrypto(), rkbID, v3extra.GetReaderKeyBundle()));
  TLFWriterKeyBundleV3 w = v3extra.GetWriterKeyBundle();
  w.TLFEphemeralPublicKeys.clear();
  EXPECT_EQ(checkWKBID(TestCrypto(), wkbID, w).Message(),
            "Expected WKB ID " + wkbID.String() + ", got " + MakeTLFWriterKeyBundleID(TestCrypto(), w)->String());
  TLFReaderKeyBundleV3 rk = v3extra.GetReaderKeyBundle();
  // Adding a key changes the contents even if the list started out empty, where clearing it would
  // not.
  rk.TLFEphemeralPublicKeys.push_back({});
  EXPECT_EQ(checkRKBID(TestCrypto(), rkbID, rk).Message(),
            "Expected RKB ID " + rkbID.String() + ", got " + MakeTLFReaderKeyBundleID(TestCrypto(), rk)->String());
}

TEST(TruncateLockManagerTest, OneDeviceHoldsTheLock) {
  const tarncrypto::CryptPublicKey laptop = testing::Device(1, "laptop").pub();
  const tarncrypto::CryptPublicKey phone = testing::Device(1, "phone").pub();
  mdServerLocalTruncateLockManager m;
  // The steps run in order on one lock. Unlocking a free lock succeeds, the laptop may lock twice,
  // the phone is refused both ways while the laptop holds it, and a single unlock frees it despite
  // the two locks.
  struct Step {
    bool lock;
    const tarncrypto::CryptPublicKey* key;
    bool want;
  } steps[] = {{false, &laptop, true}, {true, &laptop, true}, {true, &laptop, true}, {true, &phone, false},
               {false, &phone, false}, {false, &laptop, true}, {false, &laptop, true}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    auto got = s.lock ? m.truncateLock(*s.key, kFolder) : m.truncateUnlock(*s.key, kFolder);
    // A refusal carries the value false together with its error, so the value is read even when
    // the step fails.
    EXPECT_EQ(*got, s.want) << i;
    EXPECT_EQ(base::isType<tarnmd::ServerErrorLocked>(got.error()), !s.want) << i;
  }
}

}  // namespace
}  // namespace libtarn
