// Where the drive is mounted when the command line names no mount point: the
// local service's stored choice, or a free drive letter that is then stored.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace logger {
class Logger;
}
namespace oxbeam1 {
class TarnMountInterface;
}

namespace libtarn {

// The first drive in list order whose upper-case name sorts at or after
// "K:", else the last; "K:" for an empty list. Returned as given.
std::string chooseDefaultMount(const base::Context& ctx, const std::vector<std::string>& drives,
                               logger::Logger* log);

// Fails only when asking for the current mount directory fails; a failure to
// list the free drives or to store the choice is only logged.
base::Result<std::string> EstablishMountDir(const base::Context& ctx, oxbeam1::TarnMountInterface& mount,
                                            logger::Logger* log);

}  // namespace libtarn
