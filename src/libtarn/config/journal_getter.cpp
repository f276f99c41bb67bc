// Finding a registry's write journal: through its block server, which is
// the journal's own while journaling is on.
#include "libtarn/bserver/block_server.h"
#include "libtarn/config/config.h"
#include "libtarn/journal/journal_server.h"
#include "logger/logger.h"

namespace libtarn {

base::Result<std::shared_ptr<JournalServer>> GetJournalServer(const Config& config) {
  std::shared_ptr<BlockServer> bserv = config.BlockServer();
  // The cast gives null for a null block server as well as for one that owns no journal, so both
  // end in the error below.
  if (auto* owner = dynamic_cast<const journalServerOwner*>(bserv.get())) {
    if (std::shared_ptr<JournalServer> server = owner->journalServer()) return server;
  }
  return base::NewError("Write journal not enabled");
}

bool TLFJournalEnabled(const Config& config, const tlf::ID& id) {
  base::Result<std::shared_ptr<JournalServer>> server = GetJournalServer(config);
  // The ok() check must come first, since a failed result has no server to ask. A registry without
  // a journal answers false for any id.
  return server.ok() && (*server)->JournalEnabled(id);
}

base::Error WaitForTLFJournal(const base::Context& ctx, const Config& config, const tlf::ID& id,
                              logger::Logger& log) {
  base::Result<std::shared_ptr<JournalServer>> server = GetJournalServer(config);
  // Without a journal nothing is waiting to be flushed, so its absence counts as success.
  if (!server.ok()) return {};
  log.CDebugf(ctx, "Waiting for journal to flush");
  return (*server)->Wait(ctx, id);
}

}  // namespace libtarn
