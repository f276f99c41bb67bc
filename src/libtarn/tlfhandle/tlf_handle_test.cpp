/*
 * Builds folder handles from fixed test IDs and checks their names, paths, access answers, bare
 * forms, extension updates and equality. Most tests start from Private(), in which alice writes,
 * bob reads and carol@twitter is a reader not yet resolved. The constructor takes the canonical
 * name as an argument, so Private() computes one that fits, while tests that need a renamed or
 * broken handle pass their own text. Misuse that should abort the process is checked with
 * EXPECT_DEATH; errors a caller can handle are checked by type or message.
 */
#include "libtarn/tlfhandle/tlf_handle.h"

#include <gtest/gtest.h>

#include "libtarn/errors/errors.h"
#include "protocol/oxbeam1/public_uid.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

const oxbeam1::UserOrTeamID kAliceID = oxbeam1::MakeTestUID(1).AsUserOrTeam();
const oxbeam1::UserOrTeamID kBobID = oxbeam1::MakeTestUID(2).AsUserOrTeam();
const oxbeam1::UserOrTeamID kTeam = oxbeam1::MakeTestTeamID(7).AsUserOrTeam();

libob::NormalizedUsername Name(const char* n) { return libob::NewNormalizedUsername(n); }

tlf::HandleExtension Ext(tlf::HandleExtensionType type, uint16_t number, int64_t day) {
  // Days since the Unix epoch become seconds at midnight UTC: 17168 * 86400 is 2017-01-02, the
  // date the expected names show. The result is dereferenced unchecked, so arguments must form a
  // valid extension.
  return *tlf::NewHandleExtension(type, number, {}, base::Time::FromUnix(day * 86400));
}

// The conflict has to reach both the constructor and the extension list behind the name. With only
// one of them, ConflictInfo() and the canonical name would disagree.
TlfHandle Private(std::optional<tlf::HandleExtension> conflict = std::nullopt) {
  tlf::HandleExtensionList ext;
  if (conflict) ext.push_back(*conflict);
  std::vector<oxbeam1::SocialAssertion> ur = {{"carol", "twitter"}};
  ResolvedUsers w = {{kAliceID, Name("alice")}}, r = {{kBobID, Name("bob")}};
  return TlfHandle(tlf::Type::Private, w, r, {}, ur, conflict, std::nullopt,
                   MakeCanonicalName(tlf::Type::Private, w, r, {}, ur, ext));
}

TEST(TlfHandleTest, CanonicalNamesPathsAndFavorites) {
  const TlfHandle h = Private();
  // The resolved reader bob and the unresolved carol@twitter share one list after the "#".
  EXPECT_EQ(h.GetCanonicalName(), "alice#bob,carol@twitter");
  EXPECT_EQ(h.GetCanonicalPath(), "/oxbeam/private/alice#bob,carol@twitter");
  EXPECT_EQ(h.ToFavorite(), (Favorite{"alice#bob,carol@twitter", tlf::Type::Private}));
  favToAdd fav = h.toFavToAdd(true);
  EXPECT_TRUE(fav.created);
  EXPECT_EQ(fav.Name, h.GetCanonicalName());
  EXPECT_EQ(h.ResolvedUsersMap().size(), 2u);
  EXPECT_TRUE(h.IsWriter(kAliceID));
  EXPECT_FALSE(h.IsWriter(kBobID));
  EXPECT_TRUE(h.IsReader(kBobID));
  EXPECT_TRUE(h.IsReader(kAliceID)) << "writers read";
  // UID 9 is on neither list, so a private folder refuses it; the public handle below accepts the
  // same ID.
  EXPECT_FALSE(h.IsReader(oxbeam1::MakeTestUID(9).AsUserOrTeam()));

  // Public folders show no readers; every user reads them.
  const ResolvedUsers w = {{kBobID, Name("bob")}, {kAliceID, Name("alice")}};
  // The writers are given with bob first, yet the name must come out as "alice,bob".
  TlfHandle pub(tlf::Type::Public, w, {}, {}, {}, std::nullopt, std::nullopt,
                MakeCanonicalName(tlf::Type::Public, w, {}, {}, {}, {}));
  EXPECT_EQ(pub.GetCanonicalName(), "alice,bob");
  EXPECT_EQ(pub.GetCanonicalPath(), "/oxbeam/public/alice,bob");
  EXPECT_TRUE(pub.IsReader(oxbeam1::MakeTestUID(9).AsUserOrTeam()));
  // The preferred form puts the asking user first, so bob sees "bob,alice" while the canonical
  // name stays sorted.
  EXPECT_EQ(pub.GetPreferredFormat(Name("bob")), "bob,alice");
}

TEST(TlfHandleTest, AccessErrorsReadTheHandleAsTheirView) {
  const TlfHandle h = Private();
  EXPECT_EQ(NewReadAccessError(h, Name("dave"), "f").Message(),
            "dave does not have read access to directory /oxbeam/private/alice#bob,carol@twitter");
  EXPECT_EQ(NewRekeyPermissionError(h, Name("bob")).Message(),
            "bob is trying to rekey directory /oxbeam/private/alice#bob,carol@twitter in a manner inconsistent with "
            "their role");
  // Binding to the base reference shows that the view answers from the handle itself, with no
  // conversion in between.
  const TlfHandleView& view = h;
  EXPECT_EQ(view.FirstResolvedWriter(), kAliceID);
  EXPECT_EQ(view.Type(), tlf::Type::Private);
}

TEST(TlfHandleTest, BareHandles) {
  auto priv = Private().ToBareHandle();
  ASSERT_TRUE(priv.ok());
  // Resolved and unresolved readers stay apart in the bare handle: bob's ID goes here, carol's
  // assertion into UnresolvedReaders.
  EXPECT_EQ(priv->Readers, tlf::UIDList({kBobID}));
  EXPECT_EQ(priv->UnresolvedReaders.size(), 1u);

  TlfHandle pub(tlf::Type::Public, {{kAliceID, Name("alice")}}, {}, {}, {}, std::nullopt, std::nullopt, "alice");
  auto bare = pub.ToBareHandle();
  ASSERT_TRUE(bare.ok());
  // The handle was built without readers; the bare form of a public folder gets the public UID as
  // its one reader.
  EXPECT_EQ(bare->Readers, tlf::UIDList({oxbeam1::PublicUID().AsUserOrTeam()}));
  EXPECT_EQ(bare->Type(), tlf::Type::Public);

  TlfHandle team(tlf::Type::SingleTeam, {{kTeam, Name("acme")}}, {}, {}, {}, std::nullopt, std::nullopt, "acme");
  auto teamBare = team.ToBareHandle();
  ASSERT_TRUE(teamBare.ok());
  // A team folder gets no readers at all, not even the public UID.
  EXPECT_TRUE(teamBare->Readers.empty());
  EXPECT_EQ(team.FirstResolvedWriter(), kTeam);

  TlfHandle nobody(tlf::Type::Private, {}, {}, {}, {}, std::nullopt, std::nullopt, "x");
  // ToBareHandle reports missing writers as an error; BrokenInvariants checks that
  // ToBareHandleOrBust dies on the same handle.
  EXPECT_EQ(nobody.ToBareHandle().error().Message(), "Cannot make TLF handle with no writers; need rekey?");
}

TEST(TlfHandleTest, ConflictInfoUpdates) {
  auto codec = tarncodec::NewCodecMsgpack();
  // The two extensions differ only in their number. Number 1 is left out of the text, while number
  // 2 shows as "#2".
  const tlf::HandleExtension first = Ext(tlf::HandleExtensionConflict, 1, 17168);
  const tlf::HandleExtension second = Ext(tlf::HandleExtensionConflict, 2, 17168);

  auto added = Private().WithUpdatedConflictInfo(*codec, first);
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(added->GetCanonicalName(), "alice#bob,carol@twitter (conflicted copy 2017-01-02)");
  EXPECT_FALSE(Private().IsConflict()) << "the original is a value";

  // Repeating the extension the handle already has succeeds and yields an equal handle.
  auto same = added->WithUpdatedConflictInfo(*codec, first);
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(*same->Equals(*codec, *added));
  // Once a conflict is set, leaving it out is a mismatch, just as a different one is.
  auto absent = added->WithUpdatedConflictInfo(*codec, std::nullopt);
  EXPECT_TRUE(base::isType<tlf::HandleExtensionMismatchError>(absent.error()));
  auto different = added->WithUpdatedConflictInfo(*codec, second);
  EXPECT_EQ(different.error().Message(),
            "Folder handle extension mismatch, expected: (conflicted copy 2017-01-02), actual: "
            "(conflicted copy 2017-01-02 #2)");
  // This result can hold a value and an error together, so a failed ok() does not mean there is no
  // handle. The one returned keeps the first conflict.
  ASSERT_TRUE(different.has_value()) << "the copy comes with the error";
  EXPECT_EQ(different->ConflictInfo(), first);
  auto none = Private().WithUpdatedConflictInfo(*codec, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->GetCanonicalName(), Private().GetCanonicalName());
}

TEST(TlfHandleTest, FinalizedNamesListTheConflictFirst) {
  TlfHandle h = Private(Ext(tlf::HandleExtensionConflict, 1, 17168));
  tlf::HandleExtension finalized =
      *tlf::NewHandleExtension(tlf::HandleExtensionFinalized, 1, Name("alice"), base::Time::FromUnix(17169 * 86400));
  // Unlike WithUpdatedConflictInfo, this changes the handle in place, and the canonical name must
  // follow: day 17169 adds the 2017-01-03 suffix after the conflict's.
  h.SetFinalizedInfo(finalized);
  EXPECT_EQ(h.GetCanonicalName(),
            "alice#bob,carol@twitter (conflicted copy 2017-01-02) (files before alice account reset 2017-01-03)");
  EXPECT_TRUE(h.IsFinal());
  EXPECT_EQ(h.Extensions().size(), 2u);
  EXPECT_EQ(h.Extensions()[0].Type, tlf::HandleExtensionConflict);
  // Clearing the finalized info removes just its own suffix; the conflict text has to survive.
  h.SetFinalizedInfo(std::nullopt);
  EXPECT_EQ(h.GetCanonicalName(), "alice#bob,carol@twitter (conflicted copy 2017-01-02)");
}

TEST(TlfHandleTest, Equality) {
  auto codec = tarncodec::NewCodecMsgpack();
  const TlfHandle h = Private();
  EXPECT_TRUE(*h.Equals(*codec, Private()));
  TlfHandle other(tlf::Type::Private, {{kAliceID, Name("alice")}}, {}, {}, {}, std::nullopt, std::nullopt, "alice");
  EXPECT_FALSE(*h.Equals(*codec, other));
  EXPECT_FALSE(*h.EqualsIgnoreName(*codec, other));
  // Same users as h under an unrelated name, which separates the two comparisons: EqualsIgnoreName
  // accepts it, Equals treats it as a broken invariant and dies.
  TlfHandle renamed(tlf::Type::Private, h.resolvedWriters(), h.resolvedReaders(), {}, h.UnresolvedReaders(),
                    std::nullopt, std::nullopt, "something else");
  EXPECT_TRUE(*h.EqualsIgnoreName(*codec, renamed));
  EXPECT_DEATH((void)h.Equals(*codec, renamed), "equals .* in everything but name");
  TlfHandle conflicted = Private(Ext(tlf::HandleExtensionConflict, 1, 1));
  // The conflict extension counts as content, not as part of the name, so ignoring the name does
  // not hide it.
  EXPECT_FALSE(*h.EqualsIgnoreName(*codec, conflicted));
}

// GoogleTest runs suites whose names end in DeathTest before the others, which keeps their forks
// away from threads other tests may start.
TEST(TlfHandleDeathTest, BrokenInvariants) {
  TlfHandle team(tlf::Type::SingleTeam, {{kTeam, Name("acme")}}, {}, {}, {}, std::nullopt, std::nullopt, "acme");
  // The handle holds the team's ID and not its members, so a user's role can't be answered from
  // it; the call aborts instead of returning false.
  EXPECT_DEATH(team.IsWriter(kAliceID), "Can't check whether a user is a writer on a team TLF");
  EXPECT_DEATH(team.IsReader(kAliceID), "Can't check whether a user is a reader on a team TLF");
  EXPECT_DEATH(TlfHandle().GetCanonicalName(), "TlfHandle .* with no name");
  // The constructor accepts "a#b#c" as it stands. The bad name shows only when GetPreferredFormat
  // has to split it.
  TlfHandle broken(tlf::Type::Private, {{kAliceID, Name("alice")}}, {}, {}, {}, std::nullopt, std::nullopt, "a#b#c");
  EXPECT_DEATH(broken.GetPreferredFormat(Name("alice")), "TlfHandle.GetPreferredFormat: Parsing canonical username failed!");
  TlfHandle nobody(tlf::Type::Private, {}, {}, {}, {}, std::nullopt, std::nullopt, "x");
  EXPECT_DEATH(nobody.ToBareHandleOrBust(), "Cannot make TLF handle with no writers");
}

}  // namespace
}  // namespace libtarn
