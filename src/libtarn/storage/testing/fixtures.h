// Small values for the storage tests.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarnblock/context.h"
#include "tarnblock/ref_nonce.h"
#include "tarncodec/codec.h"

namespace libtarn::testing {

inline oxbeam1::UserOrTeamID User(uint32_t n) { return oxbeam1::MakeTestUID(n).AsUserOrTeam(); }

// Just the last byte varies: Nonce(3) is seven zero bytes followed by 3.
inline tarnblock::RefNonce Nonce(uint8_t last) {
  return tarnblock::RefNonce(std::array<uint8_t, 8>{0, 0, 0, 0, 0, 0, 0, last});
}

// A reference made by its creator, user `creator`.
inline tarnblock::Context Ref(uint32_t creator, uint8_t nonce) {
  return tarnblock::Context{.Creator = User(creator), .RefNonce = Nonce(nonce)};
}

inline std::shared_ptr<const tarncodec::Codec> Codec() {
  // Made on the first call and shared by later callers; the language makes this initialization
  // happen once even when threads race. The codec is const, so no test can swap its state through
  // this pointer.
  static const std::shared_ptr<const tarncodec::Codec> codec = tarncodec::NewCodecMsgpack();
  return codec;
}

}  // namespace libtarn::testing
