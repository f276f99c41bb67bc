// Prints one metadata record per line as "<name> <hex of its encoding>", for
// the independent reader (md_wire_samples_test.py) to decode with another
// MessagePack implementation.
#include <algorithm>
#include <cstdio>
#include <string>

#include "codec/testing/bytes.h"
#include "libtarn/md/testing/wire_samples.h"

namespace libtarn::testing {
namespace {

// A failed encoding goes to stderr and leaves no line on stdout, so a reader of stdout meets only
// whole records; the result lets Main turn the failure into its exit code.
bool Print(const char* name, const base::Result<base::Bytes>& bytes) {
  if (!bytes.ok()) {
    std::fprintf(stderr, "%s: %s\n", name, bytes.error().Message().c_str());
    return false;
  }
  std::string hex = codec::testing::Hex(*bytes);
  // Hex separates the bytes with spaces, and a line is split at its space into name and bytes, so
  // "01 20" has to become "0120".
  hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
  std::printf("%s %s\n", name, hex.c_str());
  return true;
}

int Main() {
  const tarncodec::Codec& codec = *TestCodec();
  bool ok = true;
  // `&=` does not short-circuit: the later samples are still printed after one has failed.
  ok &= Print("TLFCryptKeyInfo", codec.Encode(SampleKeyInfo()));
  ok &= Print("TLFWriterKeyBundleV3", codec.Encode(SampleWriterBundle()));
  ok &= Print("TLFReaderKeyBundleV3", codec.Encode(SampleReaderBundle()));
  ok &= Print("BareRootMetadataV3", codec.Encode(SampleRecordV3()));
  BareRootMetadataV2 v2 = SampleRecordV2();
  // Set on a local copy, so the NoExtra sample below encodes the same record without it.
  v2.SetUnresolvedWriters({oxbeam1::SocialAssertion{"bob", "twitter"}});
  ok &= Print("BareRootMetadataV2", codec.Encode(v2));
  ok &= Print("BareRootMetadataV2NoExtra", codec.Encode(SampleRecordV2()));
  ok &= Print("RootMetadataSignedV3", EncodeRootMetadataSigned(codec, SampleSigned(MetadataVer::SegregatedKeyBundles)));
  ok &= Print("RootMetadataSignedV2", EncodeRootMetadataSigned(codec, SampleSigned(MetadataVer::InitialExtra)));
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace libtarn::testing

int main() { return libtarn::testing::Main(); }
