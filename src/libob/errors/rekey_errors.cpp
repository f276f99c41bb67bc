#include "libob/errors/rekey_errors.h"

namespace libob {

using oxbeam1::StatusCode;

// The folder's name stays home: a peer that needs it sends its own "Tlf" field.
oxbeam1::Status NeedSelfRekeyError::ToStatus() const {
  return MakeStatus(StatusCode::SCNeedSelfRekey, "SC_NEED_SELF_REKEY", Msg);
}

oxbeam1::Status NeedOtherRekeyError::ToStatus() const {
  return MakeStatus(StatusCode::SCNeedOtherRekey, "SC_NEED_OTHER_REKEY", Msg);
}

}  // namespace libob
