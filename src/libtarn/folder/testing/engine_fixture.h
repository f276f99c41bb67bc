// A folder-branch engine on a registry of recording fakes, for the engine's
// own tests: hand-built revisions, scripted metadata operations, a scripted
// journal, the fake clock, and the log lines the engine wrote. Its block
// state is the folder's real one over the in-memory block server, or, on
// request, a recording fake.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/cr/testing/fake_cr.h"
#include "libtarn/edithistory/testing/fake_tlf_edit_history.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/fake_block_state.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/journal/testing/fake_journal_server.h"
#include "libtarn/keys/testing/fake_keys.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/testing/fake_md.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "libtarn/mdserver/testing/fake_md_server.h"
#include "libtarn/node/testing/node_values.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/rekey/testing/fake_rekey.h"
#include "libtarn/reporter/testing/fake_reporter.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/testing/fake_vevuv.h"
#include "logger/single_context.h"
#include "logger/test_logger.h"

namespace libtarn::testing {

// Answers identifies from the users it knows by name, and sends a broken
// proof for each when `breakProofs` is set and the context collects them.
class IdentifyingVEVUV : public FakeVEVUV {
 public:
  base::Result<ResolvedAssertion> Identify(const base::Context& ctx, const std::string& assertion,
                                           const std::string& reason) override;

  std::map<std::string, oxbeam1::UserOrTeamID> users;
  bool breakProofs = false;
};

// Also answers the names of IDs from `names`, after the recorded (and
// scriptable) call.
class NamingVEVUV : public IdentifyingVEVUV {
 public:
  base::Result<libob::NormalizedUsername> GetNormalizedUsername(const base::Context& ctx,
                                                                const oxbeam1::UserOrTeamID& id) override {
    TARN_RETURN_IF_ERROR(FakeVEVUV::GetNormalizedUsername(ctx, id).error());
    auto it = names.find(id);
    if (it == names.end()) return base::NewError("unknown ID " + id.String());
    return it->second;
  }

  std::map<oxbeam1::UserOrTeamID, libob::NormalizedUsername> names;
};

inline const TestDevice& Alice() {
  static const TestDevice d = AliceLaptop();
  return d;
}
inline const TestDevice& Bob() {
  static const TestDevice d = BobPhone();
  return d;
}

// How to build one revision.
struct RevSpec {
  tlf::Type type = tlf::Type::Private;
  int64_t revision = 1;
  // The fill byte of its metadata ID, and of its predecessor's.
  uint8_t id = 1;
  uint8_t prev = 0;
  // Unmerged when not null.
  BranchID bid = NullBranchID;
  // With a root entry of `rootType`.
  bool readable = true;
  EntryType rootType = EntryType::Dir;
  // The root entry's pointer, when not the stand-in NodePtr(1000).
  std::optional<BlockPointer> root;
  // With a key generation (private folders).
  bool keyed = true;
  bool putToServer = true;
  // Block changes moved out into blocks and not swapped back in.
  bool unswappedChanges = false;
  std::optional<tlf::ID> tlf;
  // The canonical name's writer part, for handle renames.
  std::string writerName = "alice";
  // Bob as the unresolved reader "bob@twitter".
  bool bobUnresolved = false;
  std::vector<OpPtr> ops;
  // Changes the record last, before it is sealed.
  std::function<void(RootMetadata&)> edit;
};

TlfHandle HandleFor(const RevSpec& s);
// The writable record of a revision, and the revision itself.
std::shared_ptr<RootMetadata> MakeMD(const RevSpec& s);
ImmutableRootMetadataPtr MakeRev(const RevSpec& s);

// Keeps every line and the names of the loggers made.
class EngineLogs {
 public:
  LoggerMaker Maker() {
    return [this](const std::string& module) {
      std::lock_guard lock(mu_);
      names_.push_back(module);
      return std::make_shared<logger::TestLogger>(sink_);
    };
  }
  std::vector<std::string> Names() {
    std::lock_guard lock(mu_);
    return names_;
  }
  // The lines that hold `text`.
  std::vector<std::string> Lines(const std::string& text) const {
    std::vector<std::string> out;
    for (const std::string& line : sink_->Lines()) {
      if (line.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  // Waits until a line holds `text`; false after a time that only a failure
  // takes.
  bool WaitFor(const std::string& text) const { return sink_->WaitFor(text, 1); }
  // How many lines hold `text`.
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : sink_->Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> names_;
  std::shared_ptr<LineSink> sink_ = std::make_shared<LineSink>();
};

// The registry, its fakes and the components an engine is made with.
class EngineEnv {
 public:
  explicit EngineEnv(InitMode mode = InitMode::Default);
  // The block operations' and dirty cache's workers end before the registry
  // and clock they read go.
  ~EngineEnv();

  fboComponents Components();
  std::unique_ptr<folderBranchOps> MakeEngine(tlf::Type type = tlf::Type::Private, BranchName branch = "");
  // Scripts a journal whose first unflushed revision is `start`.
  void JournalStartsAt(int64_t start, std::string bid = NullBranchID.String());
  // Encrypts `block` for `kmd`'s folder and puts it on the in-memory block
  // server, as Alice's; its pointer. A failure stops the test program.
  BlockPointer StoreBlock(const KeyMetadata& kmd, const Block& block);
  // An entry of `type` and `size` for `block`, stored as StoreBlock does.
  DirEntry StoreEntry(const KeyMetadata& kmd, const Block& block, EntryType type, uint64_t size);
  // A direct file holding `contents`, stored.
  DirEntry StoreFile(const KeyMetadata& kmd, const std::string& contents);
  // Puts readied bytes under `ptr` in folder `tlf`.
  base::Error PutBlock(const tlf::ID& tlf, const BlockPointer& ptr, const ReadyBlockData& data);

  EngineLogs logs;
  std::shared_ptr<ConfigLocal> config;
  // Where the real block state's blocks live.
  std::shared_ptr<BlockServerMemory> blockServer = NewBlockServerMemory(logger::NewNull());
  std::shared_ptr<FakeMDOps> mdops = std::make_shared<FakeMDOps>();
  std::shared_ptr<FakeMDServer> mdserver = std::make_shared<FakeMDServer>();
  std::shared_ptr<IdentifyingVEVUV> vevuv = std::make_shared<IdentifyingVEVUV>();
  std::shared_ptr<FakeReporter> reporter = std::make_shared<FakeReporter>();
  std::shared_ptr<FakeRekeyQueue> rekeyQueue = std::make_shared<FakeRekeyQueue>();
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  std::shared_ptr<FakeKeyManager> keyManager = std::make_shared<FakeKeyManager>();
  std::shared_ptr<FakeConflictResolver> cr = std::make_shared<FakeConflictResolver>();
  std::shared_ptr<FakeFolderBlockManager> fbm = std::make_shared<FakeFolderBlockManager>();
  std::shared_ptr<FakeTlfEditHistory> editHistory = std::make_shared<FakeTlfEditHistory>();
  std::shared_ptr<FakeRekeyFSM> rekeyFSM = std::make_shared<FakeRekeyFSM>();
  std::shared_ptr<FakeJournalServer> journal;
  // Engines made from here on get the recording block state, `blocks`,
  // instead of the folder's real one.
  bool recordBlocks = false;
  // The engine's calls into its update and write paths.
  fboBackgroundCalls background;
  // Made with the engine when `recordBlocks` is set.
  std::shared_ptr<FakeBlockState> blocks;
  // The encoded bytes of every block StoreBlock stored: what a revision
  // made of them uses.
  uint64_t storedBytes = 0;
};

// Metadata operations whose puts land: the revision put becomes the
// written revision, its ID filled from its number, unless an error is
// scripted.
class LandingMDOps : public FakeMDOps {
 public:
  base::Result<ImmutableRootMetadataPtr> Put(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                             const tarncrypto::VerifyingKey& key) override {
    if (beforePutForTest) beforePutForTest();
    TARN_RETURN_IF_ERROR(FakeMDOps::Put(ctx, md, key).error());
    const auto id = static_cast<uint8_t>(tarnmd::Number(md->Revision()));
    return std::make_shared<const ImmutableRootMetadata>(md, key, MDIDOf(id), base::Time::FromUnix(200), true);
  }

  // Runs as a revision is put, before it lands.
  std::function<void()> beforePutForTest;
};

// Runs `fn` holding mdWriterLock and headLock for writing.
template <typename Fn>
auto UnderHeadLocks(folderBranchOps& fbo, Fn fn) {
  lockState lState = makeFboLockState();
  fboTestPeer::mdWriterLock(fbo).Lock(&lState);
  fboTestPeer::headLock(fbo).Lock(&lState);
  auto result = fn(&lState);
  fboTestPeer::headLock(fbo).Unlock(&lState);
  fboTestPeer::mdWriterLock(fbo).Unlock(&lState);
  return result;
}

}  // namespace libtarn::testing
