// Key rings and messages from arbitrary bytes: the input is read as a key ring,
// whose keys are looked up and written back, and then as a message against
// that ring, with a prompt that offers a passphrase a few times.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/openpgp/keys.h"
#include "crypto/openpgp/read.h"

namespace {

// Any outcome is fine for arbitrary bytes: only a crash or a sanitizer report counts.
void Exercise(const openpgp::EntityList& ring) {
  for (const auto& e : ring.entities) {
    streams::BufferWriter out;
    (void)e->Serialize(out);
    e->signingKey(base::Time::FromUnix(0x60000000));
    ring.KeysByIdUsage(e->PrimaryKey->KeyId, nullptr, openpgp::KeyFlagSign);
  }
  ring.DecryptionKeys();
}

void Drain(streams::Reader& r) {
  uint8_t buf[512];
  // A bounded number of reads: decompression may expand the input a lot.
  for (int i = 0; i < 256; ++i) {
    if (!r.Read(buf).ok()) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  openpgp::EntityList ring;
  if (auto read = openpgp::ReadKeyRing(std::make_shared<streams::BytesReader>(input)); read.ok()) {
    ring = std::move(*read);
  }
  Exercise(ring);

  int prompts = 0;
  auto prompt = [&prompts](const std::vector<openpgp::Key>& keys,
                           bool) -> base::Result<std::optional<base::Bytes>> {
    if (++prompts > 3) return base::NewError("no more tries");
    for (const openpgp::Key& k : keys) {
      // A wrong passphrase leaves the key locked, and the reader prompts again.
      if (k.PrivateKey) (void)k.PrivateKey->Decrypt(base::AsBytes(std::string_view("pw")));
    }
    return std::optional<base::Bytes>(base::Bytes(base::AsBytes(std::string_view("pw"))));
  };
  auto md = openpgp::ReadMessage(std::make_shared<streams::BytesReader>(input), ring, prompt, nullptr);
  if (md.ok()) Drain(*(*md)->UnverifiedBody);
  return 0;
}
