// The info file of a folder journal's directory: whose device writes the
// journal, for which folder, and whose quota it counts against. Written once
// when the directory is first used and checked every time the journal is
// made; the journal server reads it to find the journals on disk.
//
// Beside it, the servers file names the servers the journal flushes to. It is
// written before the info file, so that a directory with an info file and no
// servers file comes from a program that did not yet name them.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "libtarn/journal/server_set.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarncrypto/keys.h"
#include "tlf/id.h"

namespace libtarn {

struct tlfJournalInfo {
  oxbeam1::UID UID;
  tarncrypto::VerifyingKey VerifyingKey;
  tlf::ID TlfID;
  oxbeam1::UserOrTeamID ChargedTo;
};

// "info.json" inside the directory.
std::string getTLFJournalInfoFilePath(const std::string& dir);

// The file's fields; one without ChargedTo is charged to its user. Read and
// decode errors come back as they are, so a missing file is recognisable.
base::Result<tlfJournalInfo> readTLFJournalInfoFile(const std::string& dir);

base::Error writeTLFJournalInfoFile(const std::string& dir, const tlfJournalInfo& info);

// "servers.json" inside the directory.
std::string getTLFJournalServersFilePath(const std::string& dir);

// The servers the directory's journal was written for; none when the file is
// missing.
base::Result<std::optional<ServerSet>> readTLFJournalServersFile(const std::string& dir);

base::Error writeTLFJournalServersFile(const std::string& dir, const ServerSet& servers);

}  // namespace libtarn
