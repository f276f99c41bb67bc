// User IDs as the client library reads and checks them. An ID derived from a
// name is the first 15 bytes of the name's SHA-256 and the byte 0x19, so that
// anyone holding a name can check an ID that a server or a sig chain hands out.
#pragma once

#include <string_view>

#include "base/result.h"
#include "jsonw/wrapper.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

// The text parsed as a UID; on failure the empty UID and the parser's error.
base::Result<oxbeam1::UID> UIDFromHex(std::string_view text);

// The node read as a string (the reader's error as it is), then UIDFromHex.
base::Result<oxbeam1::UID> GetUID(const jsonw::Wrapper& node);

// GetUID into *target on success; on failure *target stays and the error goes
// into *holder unless it already holds one (a null holder drops it), so that
// a run of reads keeps its first error.
void GetUIDVoid(const jsonw::Wrapper& node, oxbeam1::UID* target, base::Error* holder);

// The ID of the name lower-cased.
oxbeam1::UID UsernameToUID(std::string_view name);
// The ID of the name exactly as given.
oxbeam1::UID UsernameToUIDPreserveCase(std::string_view name);

// UIDMismatchError unless the ID is UsernameToUID of the name.
base::Error CheckUIDAgainstUsername(const oxbeam1::UID& uid, std::string_view name);
// The same against UsernameToUIDPreserveCase.
base::Error CheckUIDAgainstCasedUsername(const oxbeam1::UID& uid, std::string_view name);

}  // namespace libob
