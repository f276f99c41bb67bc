// The servers of each run mode and the deployment data that goes with them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace libob {

// Run mode ("prod", "staging", "devel") to the API server's URI.
const std::map<std::string, std::string, std::less<>>& ServerLookup();
// Run mode to the push server's URI.
const std::map<std::string, std::string, std::less<>>& PellumServerLookup();
// Host name to its PEM CA certificates: the production API server and the
// production and staging push servers.
const std::map<std::string, std::string, std::less<>>& BundledCAs();

// The hidden-service address of the API server, as an "http" URL.
extern const std::string_view kTorHiddenAddress;
// A SOCKS proxy on the local machine.
extern const std::string_view TorProxy;
// The keychain access group of the maker's other platforms.
extern const std::string_view kSecurityAccessGroup;

// Key IDs of the merkle tree's signing keys, as hex text.
const std::vector<std::string>& MerkleProdKIDs();
const std::vector<std::string>& MerkleTestKIDs();
const std::vector<std::string>& MerkleStagingKIDs();
// Key IDs of the code-signing keys, as hex text.
const std::vector<std::string>& CodeSigningProdKIDs();
const std::vector<std::string>& CodeSigningTestKIDs();
const std::vector<std::string>& CodeSigningStagingKIDs();

}  // namespace libob
