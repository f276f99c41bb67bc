// The proof checks' opener of PGP signatures, over PGPOpenSig. Holds no
// state; one may serve every check at once.
#pragma once

#include <string_view>

#include "pvl/check.h"

namespace libob {

class PGPOpenSigOpener : public pvl::PGPSigOpener {
 public:
  base::Result<OpenedSignature> OpenPGPSig(std::string_view armored) override;
};

}  // namespace libob
