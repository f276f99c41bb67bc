// The key server's name for a device's server half of a folder key.
#pragma once

#include <string>

#include "codec/record.h"
#include "tarnhash/hmac.h"

namespace libtarn {

// The key server's name for one device's server half: the HMAC, keyed with
// the half, of the user's UID bytes followed by the device's KID bytes.
struct TLFCryptKeyServerHalfID {
  tarnhash::HMAC ID;

  TARN_CODEC_RECORD(TLFCryptKeyServerHalfID, TARN_CODEC_FIELD(ID, "ID"));
  // The HMAC's hex.
  std::string String() const { return ID.String(); }
  friend bool operator==(const TLFCryptKeyServerHalfID&, const TLFCryptKeyServerHalfID&) = default;
};

}  // namespace libtarn
