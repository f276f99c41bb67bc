// What the API server sends with every reply: the upgrade message header and
// the reply's JSON with its "status" object. The first byte splits the input:
// the header before it, the reply after.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jsonw/codec.h"
#include "libob/apiengine/redact.h"
#include "libob/apiengine/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const std::string_view header = text.substr(0, cut), reply = text.substr(cut);

  base::Error err;
  const std::string message = libob::DecodeUpgradeMessage(header, &err);
  if (err && message != header) std::abort();  // undecodable text is kept as it came

  auto value = jsonw::Parse(reply, jsonw::Numbers::kAsText);
  if (!value.ok()) return 0;
  auto status = libob::ReplyStatus(jsonw::Wrapper(*value));
  if (status.ok() && !status->first.GetDataOrNil().object()) std::abort();
  (void)libob::DumpJSON(*value);
  return 0;
}
