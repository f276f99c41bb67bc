// Sig-chain links of the deployed service that need special handling, keyed
// by sig ID text: links known to be bad (with the reason), links whose
// signature covers their payload plus one newline (with a note), and links
// that begin a new subchain although their eldest key did not change. This
// deployment has none; tests add rows through ScopedChainLinkRows.
#pragma once

#include <map>
#include <string>

namespace libob {

using ChainLinkTable = std::map<std::string, std::string>;

const ChainLinkTable& badChainLinks();
const ChainLinkTable& badWhitespaceChainLinks();
const ChainLinkTable& hardcodedResets();

// Adds rows to one table for its lifetime. Tests only; not thread-safe.
class ScopedChainLinkRows {
 public:
  ScopedChainLinkRows(const ChainLinkTable& table, ChainLinkTable rows);
  ~ScopedChainLinkRows();
  ScopedChainLinkRows(const ScopedChainLinkRows&) = delete;
  ScopedChainLinkRows& operator=(const ScopedChainLinkRows&) = delete;

 private:
  ChainLinkTable& table_;
  ChainLinkTable saved_;
};

}  // namespace libob
