// The registry as the configuration of the folder journals the journal
// server makes.
#pragma once

#include <memory>
#include <string>

#include "libtarn/journal/tlf/tlf_journal.h"

namespace libtarn {

// A forward declaration is enough, as the adapter holds only a reference; the .cpp file includes
// the full type to call it.
class Config;

// The registry as a folder journal's configuration; a disk reservation waits
// at most 11 seconds.
class tlfJournalConfigAdapter : public tlfJournalConfig {
 public:
  explicit tlfJournalConfigAdapter(Config& config) : config_(config) {}
  int BGFlushDirOpBatchSize() const override;
  // Inside the class the getter's name hides the type of the same name, so the return type is
  // written from the global namespace. Getters whose name differs from their type, even only in
  // case, need no such prefix.
  std::shared_ptr<::libtarn::BlockCache> BlockCache() const override;
  std::shared_ptr<::libtarn::BlockOps> BlockOps() const override;
  std::shared_ptr<::libtarn::BlockSplitter> BlockSplitter() const override;
  std::shared_ptr<blockChangesReader> BlockChangesReader() const override;
  std::shared_ptr<base::Clock> Clock() const override;
  std::shared_ptr<tarncodec::Codec> Codec() const override;
  std::shared_ptr<::libtarn::Crypto> Crypto() const override;
  std::shared_ptr<::libtarn::MDCache> MDCache() const override;
  std::shared_ptr<::libtarn::MDServer> MDServer() const override;
  std::shared_ptr<logger::Logger> MakeLogger(const std::string& module) const override;
  MetadataVer MetadataVersion() const override;
  std::shared_ptr<::libtarn::Reporter> Reporter() const override;
  // Answered here, not by the registry.
  base::Duration diskLimitTimeout() const override { return base::kSecond * 11; }
  std::shared_ptr<::libtarn::encryptionKeyGetter> encryptionKeyGetter() const override;
  std::shared_ptr<::libtarn::mdDecryptionKeyGetter> mdDecryptionKeyGetter() const override;
  std::shared_ptr<TeamMembershipChecker> teamMembershipChecker() const override;
  std::shared_ptr<normalizedUsernameGetter> usernameGetter() const override;

 private:
  // Not owned: the registry must outlive this adapter and every use a folder journal makes of it.
  Config& config_;
};

}  // namespace libtarn
