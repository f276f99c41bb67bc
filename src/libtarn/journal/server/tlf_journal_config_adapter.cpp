/*
 * Forwards each getter of a folder journal's configuration to the registry at the moment of the
 * call. Nothing is cached here, so a journal that asks twice gets whatever the registry returns
 * each time. Where a journal wants only a narrow interface, a larger service of the registry
 * stands in for it, so several getters can lead to one object.
 */
#include "libtarn/journal/server/tlf_journal_config_adapter.h"

#include "libtarn/config/config.h"
#include "libtarn/kmd/key_manager.h"
#include "libtarn/vevuv/vevuv.h"

namespace libtarn {

int tlfJournalConfigAdapter::BGFlushDirOpBatchSize() const { return config_.BGFlushDirOpBatchSize(); }
std::shared_ptr<BlockCache> tlfJournalConfigAdapter::BlockCache() const { return config_.BlockCache(); }
std::shared_ptr<BlockOps> tlfJournalConfigAdapter::BlockOps() const { return config_.BlockOps(); }
std::shared_ptr<BlockSplitter> tlfJournalConfigAdapter::BlockSplitter() const { return config_.BlockSplitter(); }
std::shared_ptr<blockChangesReader> tlfJournalConfigAdapter::BlockChangesReader() const {
  return config_.BlockChangesReader();
}
std::shared_ptr<base::Clock> tlfJournalConfigAdapter::Clock() const { return config_.Clock(); }
std::shared_ptr<tarncodec::Codec> tlfJournalConfigAdapter::Codec() const { return config_.Codec(); }
std::shared_ptr<Crypto> tlfJournalConfigAdapter::Crypto() const { return config_.Crypto(); }
std::shared_ptr<MDCache> tlfJournalConfigAdapter::MDCache() const { return config_.MDCache(); }
std::shared_ptr<MDServer> tlfJournalConfigAdapter::MDServer() const { return config_.MDServer(); }
std::shared_ptr<logger::Logger> tlfJournalConfigAdapter::MakeLogger(const std::string& module) const {
  return config_.MakeLogger(module);
}
MetadataVer tlfJournalConfigAdapter::MetadataVersion() const { return config_.MetadataVersion(); }
std::shared_ptr<Reporter> tlfJournalConfigAdapter::Reporter() const { return config_.Reporter(); }
// The key manager answers for both key getters. Converting its pointer to the narrower interface
// needs the complete type, hence the key_manager.h include.
std::shared_ptr<encryptionKeyGetter> tlfJournalConfigAdapter::encryptionKeyGetter() const {
  return config_.KeyManager();
}
std::shared_ptr<mdDecryptionKeyGetter> tlfJournalConfigAdapter::mdDecryptionKeyGetter() const {
  return config_.KeyManager();
}
// VEVUV answers both the membership and the username questions; vevuv.h is included for the same
// kind of pointer conversion.
std::shared_ptr<TeamMembershipChecker> tlfJournalConfigAdapter::teamMembershipChecker() const {
  return config_.VEVUV();
}
std::shared_ptr<normalizedUsernameGetter> tlfJournalConfigAdapter::usernameGetter() const { return config_.VEVUV(); }

}  // namespace libtarn
