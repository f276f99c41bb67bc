// Sets of trusted root certificates, kept as PEM so that no TLS library's
// types reach the callers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace libob {

class CertPool {
 public:
  // Adds every certificate that parses in the PEM text; the number added.
  size_t AppendCertsFromPEM(std::string_view pem);
  size_t size() const { return pems_.size(); }
  // Every certificate, one PEM block after the other.
  std::string PEM() const;

 private:
  std::vector<std::string> pems_;
};

// A new pool with every certificate of the PEM text; fails when there is none.
base::Result<CertPool> ParseCA(std::string_view pem);

// The first three lines of the PEM text joined by blanks, then "...".
std::string ShortCA(std::string_view pem);

}  // namespace libob
