// Packets from outside: strict decoding of one packet, its armoured form, and
// the unchecked reading of a list. A packet that decodes must encode back to
// exactly the input, and its body must go through verification or opening.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "libob/naclwrap/key_pairs.h"
#include "libob/naclwrap/packet.h"

namespace {

class SpanReader : public codec::Reader {
 public:
  explicit SpanReader(std::span<const uint8_t> data) : data_(data) {}
  size_t Read(std::span<uint8_t> out, base::Error& err) override {
    size_t n = std::min(out.size(), data_.size() - at_);
    std::copy_n(data_.begin() + static_cast<long>(at_), n, out.begin());
    at_ += n;
    if (at_ == data_.size()) err = base::EndOfStream();
    return n;
  }

 private:
  std::span<const uint8_t> data_;
  size_t at_ = 0;
};

void UseBody(const libob::OxbeamPacket& p) {
  static const libob::NaclDHKeyPair receiver = libob::MakeNaclDHKeyPairFromSecret(std::array<uint8_t, 32>{1});
  if (const auto* sig = std::get_if<libob::NaclSigInfo>(&p.Body)) {
    (void)sig->Verify();
  } else if (const auto* box = std::get_if<libob::NaclEncryptionInfo>(&p.Body)) {
    (void)receiver.Decrypt(*box);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  auto packet = libob::DecodePacket(input);
  if (packet.ok()) {
    auto again = packet->Encode();
    if (!again.ok() || !std::equal(again->begin(), again->end(), input.begin(), input.end())) std::abort();
    if (!packet->checkHash().ok()) std::abort();
    UseBody(*packet);
  }
  auto armored = libob::DecodeArmoredPacket(std::string_view(reinterpret_cast<const char*>(data), size));
  if (armored.ok()) UseBody(*armored);

  SpanReader reader(input);
  auto [packets, err] = libob::DecodePacketsUnchecked(reader);
  for (const auto& p : packets) UseBody(p);
  return 0;
}
