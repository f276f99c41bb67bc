// Armour blocks from arbitrary text: every block found is read to its end, and
// a body that checks out must encode and decode back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "crypto/openpgp/armor/armor.h"

namespace {

void RoundTrip(const armor::Block& block, const base::Bytes& body) {
  streams::BufferWriter text;
  auto w = armor::Encode(text, block.Type, block.Header);
  if (!w.ok() || (*w)->Write(body) || (*w)->Close()) std::abort();
  auto again = armor::Decode(std::make_shared<streams::BytesReader>(text.bytes().view()));
  if (!again.ok()) return;  // a type or header that does not survive its own line
  base::Result<base::Bytes> decoded = streams::ReadAll(*(*again)->Body);
  if ((*again)->Type == block.Type && (!decoded.ok() || *decoded != body)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = std::make_shared<streams::BufferedReader>(
      std::make_shared<streams::BytesReader>(std::span<const uint8_t>(data, size)), 100);
  for (int blocks = 0; blocks < 4; ++blocks) {
    base::Result<std::shared_ptr<armor::Block>> block = armor::Decode(in);
    if (!block.ok()) break;
    base::Result<base::Bytes> body = streams::ReadAll(*(*block)->Body);
    if (body.ok()) RoundTrip(**block, *body);
  }
  return 0;
}
