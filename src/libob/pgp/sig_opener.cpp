/*
 * Adapts the free OpenPGPSig function to the interface the proof checks call.
 */
#include "libob/pgp/sig_opener.h"

#include "libob/pgp/parsed_sig.h"

namespace libob {

base::Result<OpenedSignature> PGPOpenSigOpener::OpenPGPSig(std::string_view armored) {
  // Unqualified, the name would find this method and recurse.
  return libob::OpenPGPSig(armored);
}

}  // namespace libob
