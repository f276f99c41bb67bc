// Proof-verification programs and CSS selectors from outside: decoding and
// validation give a program or an error, never a crash; every validation
// failure is a program fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pvl/css.h"
#include "pvl/state.h"
#include "pvl/testing/fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)pvl::CSSSelector::Parse(text);
  base::Result<pvl::Program> p = pvl::Parse(text);
  if (!p.ok()) return 0;
  static pvl::testing::FakeProofContext* ctx = new pvl::testing::FakeProofContext;
  static pvl::CheckEnv env;
  static pvl::ProofInfo info;
  const pvl::Ext ext{*ctx, env, info, nullptr};
  for (const auto& [service, scripts] : p->Services) {
    base::Error err = pvl::ValidateChunk(ext, *p, service);
    if (err && pvl::StatusOf(err) != oxbeam1::ProofStatus::INVALID_PVL) std::abort();
    for (const pvl::Script& s : scripts) {
      for (const pvl::Instruction& ins : s.Instructions) (void)ins.String();
    }
  }
  return 0;
}
