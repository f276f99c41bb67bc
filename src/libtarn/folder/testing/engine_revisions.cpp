/*
 * Turns a RevSpec into the metadata revisions that tests feed to the engine. MakeRev wraps the
 * record MakeMD builds, and MakeMD takes its handle from HandleFor, so one spec settles the
 * handle, the keys and the links between revisions. Each call builds a new record, which stays
 * editable until MakeRev makes it const.
 */
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/md/testing/folder_fixtures.h"
#include "protocol/oxbeam1/public_uid.h"

namespace libtarn::testing {

TlfHandle HandleFor(const RevSpec& s) {
  auto name = [](const std::string& n) { return libob::NewNormalizedUsername(n); };
  switch (s.type) {
    case tlf::Type::Public:
      return TlfHandle(tlf::Type::Public, {{Alice().uid.AsUserOrTeam(), name(s.writerName)}},
                       {{oxbeam1::PublicUID().AsUserOrTeam(), name("public")}}, {}, {}, std::nullopt, std::nullopt,
                       s.writerName);
    default:
      if (s.bobUnresolved) {
        return TlfHandle(tlf::Type::Private, {{Alice().uid.AsUserOrTeam(), name(s.writerName)}}, {}, {},
                         {oxbeam1::SocialAssertion{"bob", "twitter"}}, std::nullopt, std::nullopt,
                         s.writerName + "#bob@twitter");
      }
      return TlfHandle(tlf::Type::Private, {{Alice().uid.AsUserOrTeam(), name(s.writerName)}},
                       {{Bob().uid.AsUserOrTeam(), name("bob")}}, {}, {}, std::nullopt, std::nullopt,
                       s.writerName + "#bob");
  }
}

std::shared_ptr<RootMetadata> MakeMD(const RevSpec& s) {
  std::shared_ptr<MutableBareRootMetadata> bare;
  std::shared_ptr<ExtraMetadata> extra;
  if (s.type == tlf::Type::Public) {
    bare = PublicRecord(MetadataVer::SegregatedKeyBundles, {Alice().uid});
  } else if (!s.keyed) {
    // An unkeyed private folder has a handle but no key bundles, so `extra` stays null here.
    bare = MakeInitialBareRootMetadata(MetadataVer::SegregatedKeyBundles, TestTlfID(tlf::Type::Private),
                                       HandleFor(s).ToBareHandleOrBust())
               .value();
  } else {
    KeyedRecord rec = PrivateRecord(MetadataVer::SegregatedKeyBundles, KeysOf({Alice()}), KeysOf({Bob()}));
    bare = rec.md;
    extra = rec.extra;
  }
  if (s.tlf) bare->SetTlfID(*s.tlf);
  auto md = std::make_shared<RootMetadata>(makeRootMetadata(bare, extra, std::make_shared<TlfHandle>(HandleFor(s))));
  md->SetRevision(tarnmd::Revision(s.revision));
  // Zero means no previous root. Both `prev` and `id` go through MDIDOf, so a spec with prev 7
  // follows the one with id 7.
  if (s.prev != 0) md->SetPrevRoot(MDIDOf(s.prev));
  if (s.bid != NullBranchID) {
    md->SetUnmerged();
    md->SetBranchID(s.bid);
  }
  md->SetLastModifyingWriter(Alice().uid);
  md->SetLastModifyingUser(Alice().uid);
  if (s.readable) {
    // The cast assigns just the pointer part of the root entry; the entry's other fields keep
    // their values, and the type is set separately.
    static_cast<BlockPointer&>(md->Data().Dir) = s.root.value_or(NodePtr(1000));
    md->Data().Dir.Type = s.rootType;
  }
  for (const OpPtr& o : s.ops) md->AddOp(o);
  if (s.unswappedChanges) static_cast<BlockPointer&>(md->Data().Changes.Info) = NodePtr(2000);
  // Runs last, so the hook can override what the spec set above.
  if (s.edit) s.edit(*md);
  return md;
}

ImmutableRootMetadataPtr MakeRev(const RevSpec& s) {
  return std::make_shared<const ImmutableRootMetadata>(MakeMD(s), tarncrypto::VerifyingKey(), MDIDOf(s.id),
                                                       base::Time::FromUnix(100), s.putToServer);
}

}  // namespace libtarn::testing
