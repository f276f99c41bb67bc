// The recheck answer of services that can only tell a private post apart.
#pragma once

#include <string_view>

#include "libob/services/service_type.h"

namespace externals {

// `text` for a proof the service would not show; the default otherwise.
inline libob::MarkupResult PermissionDeniedRecheck(oxbeam1::ProofStatus status, std::string_view text) {
  if (status == oxbeam1::ProofStatus::PERMISSION_DENIED) return {libob::NewMarkup(text), {}};
  return {libob::NewMarkup("Couldn't find posted proof."), {}};
}

}  // namespace externals
