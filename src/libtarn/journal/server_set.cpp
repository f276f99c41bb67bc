/*
 * Prints each server's address before its ID, so servers sharing an address read differently.
 */
#include "libtarn/journal/server_set.h"

#include "base/format.h"

namespace libtarn {

std::string ServerSet::String() const {
  return base::Format("metadata server %s (%s), block server %s (%s)", MDServer, MDServerID, BlockServer,
                      BlockServerID);
}

}  // namespace libtarn
