/*
 * Reads the upgrade message and the status of a reply: the first falls back to the raw header text
 * on failure, the second returns an error.
 */
#include "libob/apiengine/reply.h"

#include "base/format.h"
#include "codec/base64.h"

namespace libob {

std::string DecodeUpgradeMessage(std::string_view header, base::Error* err) {
  base::Bytes decoded;
  if (base::Error e = codec::Base64Decode(header, decoded)) {
    // A caller that needs only the text may pass null; on success *err is left untouched.
    if (err != nullptr) *err = e;
    return std::string(header);
  }
  return std::string(decoded.begin(), decoded.end());
}

base::Result<std::pair<jsonw::Wrapper, AppStatus>> ReplyStatus(const jsonw::Wrapper& reply) {
  const jsonw::Wrapper status = reply.AtKey("status");
  base::Result<jsonw::Wrapper> object = status.ToDictionary();
  if (!object.ok()) return base::Errorf("Cannot parse server's 'status' field: %s", object.error());
  TARN_ASSIGN_OR_RETURN(AppStatus app, DecodeAppStatus(status));
  return std::make_pair(status, std::move(app));
}

}  // namespace libob
