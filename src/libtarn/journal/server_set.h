// ServerSet: the metadata and block servers a write journal flushes to. A
// journal goes only to the servers it was written for: flushed anywhere else
// its revisions name folders those servers never made, and its blocks count
// as flushed where nobody reads them.
//
// Each server has an address, for people, and an ID that tells servers
// apart: in-memory servers are new at every start, and the folder of on-disk
// servers may be removed and made again under the same path or moved to
// another one. A remote server's ID is its address.
#pragma once

#include <string>

namespace libtarn {

struct ServerSet {
  std::string MDServer;
  std::string MDServerID;
  std::string BlockServer;
  std::string BlockServerID;

  // The same servers, wherever they are reached now.
  bool sameServers(const ServerSet& other) const {
    return MDServerID == other.MDServerID && BlockServerID == other.BlockServerID;
  }
  // "metadata server A (ID), block server B (ID)".
  std::string String() const;
};

}  // namespace libtarn
