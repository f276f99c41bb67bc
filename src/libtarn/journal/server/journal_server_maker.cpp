/*
 * Puts makeJournalServer into the table of makers that Makers() returns.
 */
#include "libtarn/config/makers.h"
#include "libtarn/journal/server/journal_server_standard.h"

namespace libtarn {

void InstallJournalServerMaker() { Makers().makeJournalServer = &makeJournalServer; }

}  // namespace libtarn
