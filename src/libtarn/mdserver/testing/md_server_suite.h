// The conformance suite every metadata server passes, the local ones and the
// remote client. The local servers' test file instantiates it, and the
// local-only MDServerLocalSuite, over every local server:
//
//   INSTANTIATE_TEST_SUITE_P(Local, MDServerSuite, ::testing::ValuesIn(...));
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/testing/forked_child.h"
#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/mdserver/testing/md_server_fixture.h"

namespace libtarn::testing {

// Two keys choose what is read: the branch ID and the merge status. The test pairs them four ways:
// null with merged gives the main head, a named branch with merged depends on the server, a caller
// outside the handle is refused, and null with unmerged means the caller's own branch.
TEST_P(MDServerSuite, BranchSelection) {
  const SignedRevision head = Chain(2);
  auto merged = As(bob_).GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Merged);
  ASSERT_TRUE(merged.ok()) << merged.error().Message();
  EXPECT_EQ(RevOf(*merged), Rev(2)) << "a reader reads the merged head";

  auto badBranch = server_->GetForTLF(ctx_, folder_, branch_, MergeStatus::Merged);
  // Servers differ here, so the parameter picks the expectation. One kind looks up the named
  // branch and finds no head, which is a null result without an error; the other rejects the pair
  // as a bad request, and then GetRange must reject it too.
  if (GetParam().readsNamedBranchWhenMerged) {
    ASSERT_TRUE(badBranch.ok()) << badBranch.error().Message();
    EXPECT_EQ(*badBranch, nullptr) << "a branch never written has no head";
  } else {
    EXPECT_TRUE(base::isType<tarnmd::ServerErrorBadRequest>(badBranch.error()));
    EXPECT_EQ(badBranch.error().Message(), "Bad MD server request: Invalid branch ID");
    EXPECT_TRUE(base::isType<tarnmd::ServerErrorBadRequest>(
        server_->GetRange(ctx_, folder_, branch_, MergeStatus::Merged, Rev(1), Rev(2)).error()));
  }

  // Both read calls are tried, because a permission check in GetForTLF says nothing about the one
  // in GetRange.
  auto stranger = As(carol_).GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Merged);
  EXPECT_TRUE(base::isType<tarnmd::ServerErrorUnauthorized>(stranger.error())) << stranger.error().Message();
  EXPECT_TRUE(base::isType<tarnmd::ServerErrorUnauthorized>(
      As(carol_).GetRange(ctx_, folder_, NullBranchID, MergeStatus::Merged, Rev(1), Rev(2)).error()));

  // Nothing has forked yet, so there is no branch for the null ID to stand for. Callers can rely
  // on a null head and an empty range here and need no error handling for "no branch";
  // ForksAndPrunes shows the same call returning revision 3 once a branch exists.
  auto noBranch = server_->GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Unmerged);
  ASSERT_TRUE(noBranch.ok()) << noBranch.error().Message();
  EXPECT_EQ(*noBranch, nullptr) << "a device without a branch reads nothing, without error";
  auto noRange = server_->GetRange(ctx_, folder_, NullBranchID, MergeStatus::Unmerged, Rev(1), Rev(5));
  ASSERT_TRUE(noRange.ok());
  EXPECT_TRUE(noRange->empty());
}

// The first lookup of a handle makes the folder and later ones must find it. Bob asks second, with
// another copy of the server, and gets the same ID; md is null because no revision has been put
// yet.
TEST_P(MDServerSuite, GetForHandleCreatesOnceForReaders) {
  const tlf::ID id = Create(PrivateHandle());
  auto again = As(bob_).GetForHandle(ctx_, PrivateHandle(), MergeStatus::Merged);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->id, id) << "the same handle names the same folder";
  EXPECT_EQ(again->md, nullptr);
  EXPECT_EQ(id.Type(), tlf::Type::Private);

  // The first list given to MakeHandle holds the writers and the second the readers. Bob's own
  // folder therefore shuts out the laptop's user, while the public UID among the readers opens
  // publicOne to carol.
  const tlf::Handle bobsOwn = *tlf::MakeHandle({bob_.uid().AsUserOrTeam()}, {}, {}, {}, {});
  const tlf::Handle team = *tlf::MakeHandle({oxbeam1::MakeTestTeamID(1).AsUserOrTeam()}, {}, {}, {}, {});
  const tlf::Handle publicOne =
      *tlf::MakeHandle({bob_.uid().AsUserOrTeam()}, {oxbeam1::PublicUID().AsUserOrTeam()}, {}, {}, {});
  struct Case {
    const char* name;
    const SigningDevice* who;
    tlf::Handle h;
    bool allowed;
  } cases[] = {
      {"a stranger's private folder", &laptop_, bobsOwn, false},
      {"a team folder for a non-member", &carol_, team, false},
      {"a team folder for a team reader", &bob_, team, true},
      {"a public folder for anyone", &carol_, publicOne, true},
  };
  // A lookup may create a folder, so permission has to be decided from the handle alone, before
  // any record exists. The refused case leaves the loop body early, since a failed result has no
  // ID to look at.
  for (const Case& c : cases) {
    auto got = As(*c.who).GetForHandle(ctx_, c.h, MergeStatus::Merged);
    if (!c.allowed) {
      EXPECT_TRUE(base::isType<tarnmd::ServerErrorUnauthorized>(got.error())) << c.name;
      EXPECT_EQ(got.error().Message(), "MDServer Unauthorized") << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got->id.Type(), c.h.Type()) << c.name;
    // The handle is read back through server_ and not through the copy that made the folder, so
    // the folder must be visible across copies.
    auto latest = server_->GetLatestHandleForTLF(ctx_, got->id);
    EXPECT_EQ(*latest, c.h) << c.name;
  }
  // An unknown folder is no error for this call: callers have to compare with the empty handle to
  // notice it.
  EXPECT_EQ(*server_->GetLatestHandleForTLF(ctx_, TestTlfID(tlf::Type::Private)), tlf::Handle())
      << "an unknown folder has the empty handle";
}

// Revisions 1 to 4 exist, and a request is cut down to what overlaps them. 0..100 gives 1 to 4,
// 2..3 gives two records from 2, the reversed 4..2 gives none, and 5..9 lies past the head and
// gives none. The row with the int64 limits catches arithmetic such as stop - start + 1, which
// would overflow.
TEST_P(MDServerSuite, GetRangeClamps) {
  Chain(4);
  struct Case {
    int64_t start, stop, first, count;
  } cases[] = {
      {0, 100, 1, 4}, {2, 3, 2, 2}, {3, 3, 3, 1}, {4, 2, 0, 0}, {5, 9, 0, 0},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 1, 4},
  };
  for (const Case& c : cases) {
    auto got = As(bob_).GetRange(ctx_, folder_, NullBranchID, MergeStatus::Merged, Rev(c.start), Rev(c.stop));
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // The size is asserted before the loop indexes the result, so a short answer stops the test
    // instead of reading past the end. When count is 0, first is not looked at.
    ASSERT_EQ(static_cast<int64_t>(got->size()), c.count) << c.start << ".." << c.stop;
    for (int64_t i = 0; i < c.count; ++i) EXPECT_EQ(RevOf((*got)[i]), Rev(c.first + i));
  }
  // A branch nobody has written reads as an empty list, just as an out-of-bounds range does.
  auto emptyBranch = server_->GetRange(ctx_, folder_, branch_, MergeStatus::Unmerged, Rev(1), Rev(4));
  ASSERT_TRUE(emptyBranch.ok());
  EXPECT_TRUE(emptyBranch->empty());
}

// Each record is a successor of revision 1 with one thing changed, so the error shows which check
// stopped it. The valid rekey has to stay last: it moves the head to 2, and records built on
// revision 1 would afterwards fail for a different reason.
TEST_P(MDServerSuite, PutChecksInOrder) {
  const SignedRevision first = Chain(1);
  // This change is made once NextRevision has returned, so the signature covers the old disk
  // usage. The records below are changed by a tweak, which NextRevision runs before SignAs, and
  // their signatures cover the change.
  SignedRevision tampered = NextRevision(first, laptop_);
  tampered.md->SetDiskUsage(12345);  // after signing
  // SetBranchID is not called, unlike in NextUnmerged, so the record claims to be unmerged while
  // it still carries the null branch.
  SignedRevision unmergedNull = NextRevision(first, laptop_, [](MutableBareRootMetadata& md) { md.SetUnmerged(); });
  // NextRevision has already set revision 2 when the tweak runs, so the 5 replaces it and leaves a
  // gap after the stored revision 1.
  SignedRevision skip = NextRevision(first, laptop_, [](MutableBareRootMetadata& md) {
    md.SetRevision(tarnmd::Revision{5});
  });
  // NextRevision has just pointed the previous root at the first revision. The tweak overwrites it
  // with the ID of the half-built record itself, which is well formed but names the wrong
  // predecessor.
  SignedRevision prevRoot = NextRevision(first, laptop_, [](MutableBareRootMetadata& md) { md.SetPrevRoot(MakeMdID(*TestCodec(), md).value()); });
  SignedRevision usage = NextRevision(first, laptop_, [](MutableBareRootMetadata& md) { md.SetDiskUsage(999); });
  // The copied bit makes SignAs leave the last modifying writer alone and name bob as last user
  // only. That and the rekey bit are what let a reader put a revision.
  SignedRevision rekey = NextRevision(first, bob_, [](MutableBareRootMetadata& md) {
    md.SetRekeyBit();
    md.SetWriterMetadataCopiedBit();
  });
  // With neither bit set, SignAs names bob as the last writer, a role the folder does not give
  // him.
  SignedRevision byBob = NextRevision(first, bob_);
  // Leaving out just the rekey bit shows that a copied writer part is not enough for a reader.
  SignedRevision copiedOnly = NextRevision(first, bob_, [](MutableBareRootMetadata& md) {
    md.SetWriterMetadataCopiedBit();
  });

  // The expectation is a predicate because the cases need different evidence: an error type, part
  // of a message, the fields of a conflict, or no error at all.
  struct Case {
    const char* name;
    const SigningDevice* who;
    const SignedRevision* r;
    std::function<bool(const base::Error&)> want;
  } cases[] = {
      {"tampered after signing", &laptop_, &tampered,
       [](const base::Error& e) {
         return base::isType<tarnmd::ServerErrorBadRequest>(e) &&
                e.Message().find("Could not verify root metadata") != std::string::npos;
       }},
      {"put by another device than the signer", &phone_, &skip,
       [](const base::Error& e) {
         // The record sent here also skips to revision 5. Getting the key error and not a conflict
         // proves that the signer is compared with the sender before revisions are; the same
         // record sent by laptop_ further down does reach the revision check.
         return base::isType<tarnmd::ServerErrorBadRequest>(e) &&
                e.Message().find("Last modifier verifying key") != std::string::npos;
       }},
      {"unmerged with the null branch", &laptop_, &unmergedNull,
       [](const base::Error& e) {
         return base::isType<tarnmd::ServerErrorBadRequest>(e) &&
                e.Message().find("doesn't match merged status") != std::string::npos;
       }},
      {"a reader's ordinary put", &bob_, &byBob,
       [](const base::Error& e) { return base::isType<tarnmd::ServerErrorBadRequest>(e) ||
                                         base::isType<tarnmd::ServerErrorUnauthorized>(e); }},
      {"skipped revision", &laptop_, &skip,
       [exact = GetParam().errorsAsTheServerMadeThem](const base::Error& e) {
         // The type must match for local and remote servers alike, but the fields are compared
         // just where they survive. Expected is the head plus one, 1 + 1 = 2, and Actual is the
         // record's own 5.
         const auto* c = base::errorAs<tarnmd::ServerErrorConflictRevision>(e);
         if (c == nullptr) return false;
         // Over the wire a conflict keeps only its description.
         if (!exact) return e.Message() == "MDServerConflictRevision{Conflict: expected revision 2, actual 5}";
         return c->Expected == tarnmd::Revision{2} && c->Actual == tarnmd::Revision{5};
       }},
      {"wrong previous root", &laptop_, &prevRoot,
       [](const base::Error& e) { return base::isType<tarnmd::ServerErrorConflictPrevRoot>(e); }},
      {"wrong disk usage", &laptop_, &usage,
       [](const base::Error& e) { return base::isType<tarnmd::ServerErrorConflictDiskUsage>(e); }},
      {"a reader's copy without the rekey flag", &bob_, &copiedOnly,
       [](const base::Error& e) { return base::isType<tarnmd::ServerErrorUnauthorized>(e); }},
      {"a reader's valid rekey", &bob_, &rekey, [](const base::Error& e) { return !e; }},
  };
  for (const Case& c : cases) {
    base::Error err = Put(*c.who, *c.r);
    EXPECT_TRUE(c.want(err)) << c.name << ": " << err.Message();
  }
  // The head started at 1, so a higher number than 2 or an unchanged 1 would mean a refused record
  // was stored or the rekey was lost.
  auto head = server_->GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Merged);
  EXPECT_EQ(RevOf(*head), Rev(2)) << "only the rekey was stored";
}

// In a team folder the roles come from the team. FirstRevision makes no key bundles for this
// folder type, so the signature and the team role are what the puts are judged by.
TEST_P(MDServerSuite, TeamFolderWriters) {
  const tlf::Handle team = *tlf::MakeHandle({oxbeam1::MakeTestTeamID(1).AsUserOrTeam()}, {}, {}, {}, {});
  const tlf::ID id = Create(team);
  const SignedRevision first = FirstRevision(id, team, laptop_);
  EXPECT_TRUE(base::isType<tarnmd::ServerErrorBadRequest>(Put(bob_, FirstRevision(id, team, bob_))))
      << "a team reader never writes";
  ASSERT_FALSE(Put(laptop_, first));
  // The same two bits carry a reader's rekey through in PutChecksInOrder. Here they must not help,
  // and the test asks for some error without fixing its kind.
  SignedRevision rekey = NextRevision(first, bob_, [](MutableBareRootMetadata& md) {
    md.SetRekeyBit();
    md.SetWriterMetadataCopiedBit();
  });
  base::Error err = Put(bob_, rekey);
  EXPECT_TRUE(err) << "a team reader's rekey never passes";
  // The refused puts must not cost bob his right to read.
  EXPECT_TRUE(As(bob_).GetForTLF(ctx_, id, NullBranchID, MergeStatus::Merged).ok());
  EXPECT_TRUE(base::isType<tarnmd::ServerErrorUnauthorized>(
      As(carol_).GetForTLF(ctx_, id, NullBranchID, MergeStatus::Merged).error()));
}

TEST_P(MDServerSuite, ForksAndPrunes) {
  const SignedRevision head = Chain(2);
  // The inner NextRevision builds merged revision 3 but never puts it, and the orphan on top is
  // revision 4. The server looks for the revision the branch would start from and finds 0 records
  // where it needs 1.
  const SignedRevision orphan = NextUnmerged(NextRevision(head, laptop_), laptop_, branch_);
  base::Error noBase = Put(laptop_, orphan);
  EXPECT_TRUE(base::isType<tarnmd::ServerError>(noBase)) << noBase.Message();
  EXPECT_EQ(noBase.Message(), "Expected 1 MD block got 0");

  // This fork is built straight on the stored head 2, so it becomes revision 3 on branch_ and its
  // base can be found.
  const SignedRevision fork = NextUnmerged(head, laptop_, branch_);
  ASSERT_FALSE(Put(laptop_, fork));
  auto mine = server_->GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Unmerged);
  ASSERT_TRUE(mine.ok());
  ASSERT_NE(*mine, nullptr);
  EXPECT_EQ(RevOf(*mine), Rev(3));
  EXPECT_EQ(*As(phone_).GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Unmerged), nullptr)
      << "the branch is this device's only";
  // A second record, revision 4, extends the branch. The range read at the end depends on there
  // being two.
  ASSERT_FALSE(Put(laptop_, NextUnmerged(fork, laptop_, branch_)));

  // Three requests fail with the same text: a random branch that is not the device's, the null
  // branch, which is not taken as "my branch" here as it is in reads, and the right branch asked
  // for by a device that does not own it.
  const BranchID other = TestCrypto().MakeRandomBranchID().value();
  EXPECT_EQ(server_->PruneBranch(ctx_, folder_, other).Message(), "Bad MD server request: Invalid branch ID");
  EXPECT_EQ(server_->PruneBranch(ctx_, folder_, NullBranchID).Message(), "Bad MD server request: Invalid branch ID");
  EXPECT_EQ(As(phone_).PruneBranch(ctx_, folder_, branch_).Message(), "Bad MD server request: Invalid branch ID");
  // Pruning ends the device's tie to the branch, so the null ID finds nothing again. The records
  // stay: asking for 1..10 by name still gives revisions 3 and 4, without the merged 1 and 2.
  ASSERT_FALSE(server_->PruneBranch(ctx_, folder_, branch_));
  EXPECT_EQ(*server_->GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Unmerged), nullptr);
  auto named = server_->GetRange(ctx_, folder_, branch_, MergeStatus::Unmerged, Rev(1), Rev(10));
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->size(), 2u) << "the pruned branch still reads by name";
}

TEST_P(MDServerSuite, KeyBundlesStoredWhenNew) {
  const SignedRevision first = Chain(1);
  // The cast holds because FirstRevision builds a version-3 record and fills extra for a private
  // folder; for other folder types extra would be null.
  const auto* v3 = static_cast<const ExtraMetadataV3*>(first.extra.get());
  auto got = server_->GetKeyBundles(ctx_, folder_, first.md->GetTLFWriterKeyBundleID(),
                                    first.md->GetTLFReaderKeyBundleID());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // Bundles are compared in encoded form, so a field lost in storage shows up as different bytes.
  EXPECT_EQ(*TestCodec()->Encode(*got->wkb), *TestCodec()->Encode(v3->GetWriterKeyBundle()));
  EXPECT_EQ(*TestCodec()->Encode(*got->rkb), *TestCodec()->Encode(v3->GetReaderKeyBundle()));
  // An empty ID means that bundle is not wanted. It gives null without an error, which lets the
  // lookups below ask for one kind at a time.
  auto none = server_->GetKeyBundles(ctx_, folder_, {}, {});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->wkb, nullptr);
  EXPECT_EQ(none->rkb, nullptr);

  // The ID is derived from the bundle's content, so dropping the ephemeral keys yields a
  // well-formed ID that no put has stored. The empty reader bundle serves the same purpose.
  TLFWriterKeyBundleV3 otherW = v3->GetWriterKeyBundle();
  otherW.TLFEphemeralPublicKeys.clear();
  const TLFWriterKeyBundleID unknownW = *MakeTLFWriterKeyBundleID(TestCrypto(), otherW);
  auto missing = server_->GetKeyBundles(ctx_, folder_, unknownW, {});
  const TLFReaderKeyBundleID unknownR = *MakeTLFReaderKeyBundleID(TestCrypto(), TLFReaderKeyBundleV3());
  auto missingR = server_->GetKeyBundles(ctx_, folder_, {}, unknownR);
  EXPECT_TRUE(missing.error());
  EXPECT_TRUE(missingR.error());
  // Failing is required of all servers, but the wording with the ID in it is asked just of those
  // whose parameter promises it.
  if (GetParam().namesMissingBundles) {
    EXPECT_TRUE(base::isType<tarnmd::ServerError>(missing.error()));
    EXPECT_EQ(missing.error().Message(), "Could not find WKB for ID " + unknownW.String());
    EXPECT_EQ(missingR.error().Message(), "Could not find RKB for ID " + unknownR.String());
  }
  // The writer ID is a real one, stored moments ago in folder_. Asked for under another folder it
  // must fail, so the lookup key has to include the folder.
  EXPECT_TRUE(server_->GetKeyBundles(ctx_, TestTlfID(tlf::Type::Private), first.md->GetTLFWriterKeyBundleID(), {})
                  .error())
      << "bundles belong to their folder";
}

// The steps share one lock and depend on their order. Unlocking a free lock succeeds, the laptop
// may lock twice, the phone can neither take nor release the laptop's lock, and after a single
// unlock by the laptop the phone gets it, so repeated locks are not counted.
TEST_P(MDServerSuite, TruncateLocks) {
  First();
  struct Step {
    const SigningDevice* who;
    bool lock;
    bool want;
  } steps[] = {
      {&laptop_, false, true},  {&laptop_, true, true},  {&laptop_, true, true}, {&phone_, true, false},
      {&phone_, false, false}, {&laptop_, false, true}, {&phone_, true, true},  {&phone_, false, true},
  };
  int i = 0;
  for (const Step& s : steps) {
    mdServerLocal& server = As(*s.who);
    auto got = s.lock ? server.TruncateLock(ctx_, folder_) : server.TruncateUnlock(ctx_, folder_);
    // The result may carry a value and an error together: a refusal is false plus
    // ServerErrorLocked. The check is therefore for a value and not for ok(), which would not tell
    // a refusal from a real failure.
    ASSERT_TRUE(got.has_value()) << "step " << i;
    EXPECT_EQ(*got, s.want) << "step " << i;
    EXPECT_EQ(base::isType<tarnmd::ServerErrorLocked>(got.error()), !s.want) << "step " << i;
    ++i;
  }
}

// The clock moves 90 seconds between signing and the put, and 5 more before the read. A timestamp
// taken at signing or at reading would then differ from putAt.
TEST_P(MDServerSuite, StoredRecordsAreTheServers) {
  const SignedRevision first = First();
  clock_->Advance(std::chrono::seconds(90));
  const base::Time putAt = clock_->Now();
  ASSERT_FALSE(Put(laptop_, first));
  clock_->Advance(std::chrono::seconds(5));
  auto got = server_->GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Merged);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)->untrustedServerTimestamp(), putAt);

  (*got)->MD.get()->SetRevision(tarnmd::Revision{77});
  // The change above was made to a record the server handed out. Reading revision 1 again shows
  // that no such record shares memory with what is stored.
  auto again = server_->GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Merged);
  EXPECT_EQ(RevOf(*again), Rev(1)) << "a caller's change stays the caller's";

  // This copy is set up for an older metadata version than the one FirstRevision writes, so
  // decoding the stored record for it should fail.
  auto older = server_->copy(ConfigFor(phone_, MetadataVer::InitialExtra));
  auto tooNew = older->GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Merged);
  // Some servers do not use the version of each copy; for them the read succeeds and there is no
  // failure left to inspect.
  if (!GetParam().readsWithEachCopysVersion) {
    EXPECT_TRUE(tooNew.ok()) << tooNew.error().Message();
    return;
  }
  // A server that decodes for its client wraps the failure as its own; a
  // remote client decodes, and fails, itself.
  const auto* wrapped = base::errorAs<tarnmd::ServerError>(tooNew.error());
  // The cause is the inner error when the server wrapped it, and the error itself otherwise, so
  // one check serves both.
  const base::Error& cause = wrapped != nullptr ? wrapped->Err : tooNew.error();
  EXPECT_TRUE(base::causeIs<NewMetadataVersionError>(cause)) << tooNew.error().Message();
  if (GetParam().errorsAsTheServerMadeThem) {
    EXPECT_NE(wrapped, nullptr) << tooNew.error().Message();
  }
}

// A registration names the revision its caller has seen, and fires once an ordinary merged put by
// another client goes beyond it. The registrations made here stay open across several puts, so
// each expectation depends on the puts before it.
TEST_P(MDServerSuite, UpdatesFromOtherClients) {
  SignedRevision r = Chain(2);
  auto same = server_->RegisterForUpdate(ctx_, folder_, Rev(1));
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->Ready().IsSet()) << "the head is the caller's own";

  // The phone has seen revision 1 and the laptop has put 2, so there is news already. Taking it
  // also finishes this registration, which the phone needs before it registers again, since a
  // second open one is fatal.
  auto behind = As(phone_).RegisterForUpdate(ctx_, folder_, Rev(1));
  ASSERT_TRUE(behind.ok());
  EXPECT_TRUE(behind->Take(ctx_).ok()) << "fires at once for an older head put by another client";

  auto current = As(phone_).RegisterForUpdate(ctx_, folder_, Rev(2));
  auto reader = As(bob_).RegisterForUpdate(ctx_, folder_, Rev(2));
  EXPECT_FALSE(current->Ready().IsSet());

  // This becomes revision 3, newer than what the open registrations have seen, yet none of them
  // may fire for it.
  SignedRevision rekey = NextRevision(r, bob_, [](MutableBareRootMetadata& md) {
    md.SetRekeyBit();
    md.SetWriterMetadataCopiedBit();
  });
  ASSERT_FALSE(Put(bob_, rekey));
  EXPECT_FALSE(current->Ready().IsSet()) << "a rekey-only put wakes nobody";
  EXPECT_FALSE(same->Ready().IsSet());

  // NextRevision clears the rekey and copied bits, so revision 4 is an ordinary put and wakes the
  // laptop and bob.
  ASSERT_FALSE(Put(phone_, NextRevision(rekey, phone_)));
  EXPECT_TRUE(same->Take(ctx_).ok());
  EXPECT_TRUE(reader->Take(ctx_).ok());
  EXPECT_FALSE(current->Ready().IsSet()) << "the putter's own registration stays pending";
  // Cancelling answers the waiter with an error, so it is not left hanging. The second cancel
  // finds nothing open and must do no harm.
  As(phone_).CancelRegistration(ctx_, folder_);
  EXPECT_EQ(current->Take(ctx_).error().Message(), "Registration canceled");
  As(phone_).CancelRegistration(ctx_, folder_);

  auto stranger = As(carol_).RegisterForUpdate(ctx_, folder_, Rev(1));
  EXPECT_TRUE(base::isType<tarnmd::ServerErrorUnauthorized>(stranger.error()));
}

// What only the local servers promise: copies that share one life, a
// known clock and rekey checks that answer at once.
class MDServerLocalSuite : public MDServerSuite {};
// A test file that instantiates just MDServerSuite, such as one for the remote client, would
// otherwise fail GoogleTest's check for parameterized suites that are never instantiated.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MDServerLocalSuite);

TEST_P(MDServerLocalSuite, CopiesShareStateAndShutdown) {
  First();
  mdServerLocal& phone = As(phone_);
  EXPECT_TRUE(phone.IsConnected());
  EXPECT_TRUE(server_->OffsetFromServerTime().known);
  EXPECT_TRUE(server_->CheckForRekeys(ctx_).Take(ctx_).ok());
  // Registered before the shutdown and with no revision put, this one is still open when the
  // server stops, which the cancel near the end relies on.
  auto pending = server_->RegisterForUpdate(ctx_, folder_, Rev(0));
  ASSERT_TRUE(pending.ok());
  // The shutdown goes through the phone's copy and is observed through server_, which proves that
  // the state belongs to all copies together.
  phone.Shutdown();
  EXPECT_TRUE(server_->isShutdown());
  EXPECT_FALSE(server_->IsConnected());
  // The error names the kind of server, so the expected text is built from the parameter.
  const std::string want = GetParam().name + " is shutdown";
  EXPECT_EQ(server_->GetLatestHandleForTLF(ctx_, folder_).error().Message(), want);
  EXPECT_EQ(server_->GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Merged).error().Message(), want);
  EXPECT_EQ(server_->GetForHandle(ctx_, PrivateHandle(), MergeStatus::Merged).error().Message(), want);
  EXPECT_EQ(server_->TruncateLock(ctx_, folder_).error().Message(), want);
  EXPECT_EQ(server_->PruneBranch(ctx_, folder_, branch_).Message(), want);
  EXPECT_EQ(server_->GetKeyBundles(ctx_, folder_, {}, {}).error().Message(), want);
  server_->CancelRegistration(ctx_, folder_);
  EXPECT_EQ(pending->Take(ctx_).error().Message(), "Registration canceled") << "cancel still answers";
  // Unlike the calls above, a rekey check still succeeds after the shutdown.
  EXPECT_TRUE(server_->CheckForRekeys(ctx_).Take(ctx_).ok());
}

// A folder is made for a handle with a social assertion among its writers. Once the server learns
// which user that is, the resolved handle must lead to the same folder and not create a second
// one.
TEST_P(MDServerSuite, AssertionResolvesToTheFolder) {
  const oxbeam1::SocialAssertion dave{"dave", "twitter"};
  const tlf::Handle unresolved = *tlf::MakeHandle({laptop_.uid().AsUserOrTeam()}, {}, {}, {dave}, {});
  const tlf::ID id = Create(unresolved);
  const oxbeam1::UID daveUID = oxbeam1::MakeTestUID(4);
  ASSERT_FALSE(server_->addNewAssertionForTest(daveUID, dave));
  const tlf::Handle resolved = unresolved.ResolveAssertions({{dave, daveUID.AsUserOrTeam()}});
  // If resolving had changed nothing, the lookup below would find the folder by its old handle and
  // prove nothing.
  ASSERT_NE(resolved, unresolved);
  auto got = server_->GetForHandle(ctx_, resolved, MergeStatus::Merged);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->id, id);
  const tlf::Handle latest = *server_->GetLatestHandleForTLF(ctx_, id);
  if (GetParam().latestHandleIsTheFirst) {
    EXPECT_EQ(latest, unresolved) << "the latest handle stays";
  } else {
    // These servers may report either form, so the test accepts both and rules out any third
    // handle.
    EXPECT_TRUE(latest == unresolved || latest == resolved);
  }
}

TEST_P(MDServerSuite, CancelledContextTouchesNothing) {
  auto [done, cancel] = ctx_.WithCancel();
  // The context is cancelled before the first call that uses it, so the outcome does not depend on
  // timing.
  cancel();
  const SignedRevision first = First();
  EXPECT_TRUE(server_->Put(done, first.rmds, first.extra));
  EXPECT_TRUE(server_->GetForHandle(done, PrivateHandle(), MergeStatus::Merged).error());
  EXPECT_TRUE(server_->TruncateLock(done, folder_).error());
  // The read uses the live context. First() creates the folder but puts nothing, so a null head
  // shows that the cancelled Put stored nothing.
  EXPECT_EQ(*server_->GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Merged), nullptr);
}

// A folder ID gains its rights when the server makes it for a handle. The ID here is random and
// was never handed out, so a properly signed first revision is refused.
TEST_P(MDServerSuite, PutsNeedAFolderThisServerMade) {
  const tlf::ID never = TestCrypto().MakeRandomTlfID(tlf::Type::Private).value();
  const SignedRevision foreign = FirstRevision(never, PrivateHandle(), laptop_,
                                                        KeysOf({laptop_.device}), KeysOf({bob_.device}));
  EXPECT_TRUE(base::isType<tarnmd::ServerErrorUnauthorized>(Put(laptop_, foreign)));

  const SignedRevision first = First();
  EXPECT_TRUE(base::isType<tarnmd::ServerErrorUnauthorized>(
      As(carol_).GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Merged).error()))
      << "before the first revision the folder's handle decides who reads";
  // Bob signs a valid first revision for the existing folder but claims a handle in which he is
  // the sole writer. The server has to judge by the handle it made the folder for, or the first
  // put could take the folder over.
  const tlf::Handle bobsOwn = *tlf::MakeHandle({bob_.uid().AsUserOrTeam()}, {}, {}, {}, {});
  const SignedRevision takeover =
      FirstRevision(folder_, bobsOwn, bob_, KeysOf({bob_.device}), {});
  EXPECT_TRUE(base::isType<tarnmd::ServerErrorUnauthorized>(Put(bob_, takeover)))
      << "and who writes, whatever handle the record claims";
  // The rightful first revision still goes in, so the refused one has left nothing in its place.
  EXPECT_FALSE(Put(laptop_, first));
}

TEST_P(MDServerSuite, NewBundleWithoutIDIsRefused) {
  SignedRevision first = First();
  // First() returns a record that has not been put, so it can still be altered. Both bundle IDs
  // are cleared while extra keeps the new bundles, and the record is signed again so that its
  // signature matches the altered content.
  auto& v3 = static_cast<BareRootMetadataV3&>(*first.md);
  v3.RKeyBundleID = {};
  v3.WriterMetadata.WKeyBundleID = {};
  // Not a valid record any more: the put stops at the verification, before
  // any bundle could be stored without its ID.
  base::Error err = Put(laptop_, SignAs(first.md, first.extra, laptop_));
  EXPECT_TRUE(err);
  EXPECT_EQ(*server_->GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Merged), nullptr);
}

// A second registration by the same copy while one is open ends the process, so it has to happen
// in a child. The first one is made in the parent and kept, as the fork needs it to be open.
TEST_P(MDServerSuite, DoubleRegistrationIsFatal) {
  Chain(1);
  auto first = server_->RegisterForUpdate(ctx_, folder_, Rev(1));
  ASSERT_TRUE(first.ok());
  const char* const fatal = "Attempted double-registration for ";
  auto again = [this] { (void)server_->RegisterForUpdate(ctx_, folder_, Rev(1)); };
  if (GetParam().runsThreads) {
    // A child that starts afresh, with threads of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(again(), fatal);
    return;
  }
  // Forked where it stands: a child that started afresh would make a server
  // folder of its own, which its death leaves behind.
  const base::testing::ChildEnd end = base::testing::RunInForkedChild(again);
  EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGABRT) << end.status;
  EXPECT_NE(end.err.find(fatal), std::string::npos) << end.err;
}

// Two copies put the same revision at once: exactly one wins each round.
TEST_P(MDServerSuite, RacingPutsHaveOneWinner) {
  SignedRevision head = Chain(1);
  mdServerLocal& laptop = As(laptop_);
  mdServerLocal& phone = As(phone_);
  for (int round = 0; round < 20; ++round) {
    // Both records follow the same head and carry the same revision number, so accepting one makes
    // the other stale.
    const SignedRevision a = NextRevision(head, laptop_);
    const SignedRevision b = NextRevision(head, phone_);
    std::atomic<int> wins{0};
    std::atomic<int> conflicts{0};
    auto put = [&](mdServerLocal& s, const SignedRevision& r) {
      base::Error err = s.Put(ctx_, r.rmds, r.extra);
      if (!err) ++wins;
      // The loser must see a revision conflict and not just any failure. In the first round both
      // offer revision 2; once one is stored the server expects 3.
      if (base::isType<tarnmd::ServerErrorConflictRevision>(err)) ++conflicts;
    };
    std::thread t1(put, std::ref(laptop), std::cref(a));
    std::thread t2(put, std::ref(phone), std::cref(b));
    t1.join();
    t2.join();
    ASSERT_EQ(wins.load(), 1) << "round " << round;
    ASSERT_EQ(conflicts.load(), 1) << "round " << round;
    auto stored = server_->GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Merged);
    // The revision number cannot tell a from b, so the encoded bytes do. The next round must build
    // on the stored one, or both of its puts would name the wrong previous root and neither could
    // win.
    head = *TestCodec()->Encode((*stored)->bare()) == *TestCodec()->Encode(*a.md) ? a : b;
  }
}

// Registrations race merged puts by another copy; none misses its wake-up,
// and no path takes the manager's lock before the server's (it would hang).
TEST_P(MDServerSuite, RegistrationsNeverMissAPut) {
  SignedRevision head = Chain(1);
  mdServerLocal& watcher = As(phone_);
  std::atomic<bool> stop{false};
  std::atomic<int> missed{0};
  std::thread watch([&] {
    while (!stop) {
      // A put may land between reading the head and registering. The registration then names an
      // older revision and must fire at once, which is the gap this loop keeps hitting.
      auto rev = watcher.getCurrentMergedHeadRevision(ctx_, folder_);
      if (!rev.ok()) {
        ++missed;
        return;
      }
      auto reg = watcher.RegisterForUpdate(ctx_, folder_, *rev);
      if (!reg.ok()) {
        ++missed;
        return;
      }
      // The timeout turns a lost wake-up into a counted miss, where the test would otherwise hang.
      auto [waitCtx, cancel] = ctx_.WithTimeout(std::chrono::seconds(30));
      // The check comes after registering on purpose. If stop is already set, the final put may
      // have passed and nothing would wake this registration, so it is cancelled. If stop is still
      // unset, the final put is yet to come and will fire it.
      if (stop) {
        watcher.CancelRegistration(ctx_, folder_);
        (void)reg->Take(ctx_);
        return;
      }
      base::Result<std::monostate> fired = reg->Take(waitCtx);
      cancel();
      if (!fired.ok() && fired.error().Message() != "Registration canceled") ++missed;
    }
  });
  for (int i = 0; i < 30; ++i) {
    head = NextRevision(head, laptop_);
    ASSERT_FALSE(Put(laptop_, head));
  }
  // The flag has to be set before the last put. In the other order the watcher could wake from
  // that put, see no stop, register again and wait for a put that never comes.
  stop = true;
  // A last put wakes a watcher that registered after the final round.
  ASSERT_FALSE(Put(laptop_, NextRevision(head, laptop_)));
  // Joining first makes the count final and keeps the locals the thread refers to alive until it
  // has ended.
  watch.join();
  EXPECT_EQ(missed.load(), 0);
}

}  // namespace libtarn::testing
