// The errors that say a folder needs new keys, from this device or another.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace libob {

// `Tlf` is the folder's name.
class NeedSelfRekeyError : public base::ErrorBase {
 public:
  NeedSelfRekeyError() = default;
  NeedSelfRekeyError(std::string tlf, std::string msg) : Tlf(std::move(tlf)), Msg(std::move(msg)) {}
  std::string Message() const override { return Msg; }

  std::string Tlf;
  std::string Msg;
};

class NeedOtherRekeyError : public base::ErrorBase {
 public:
  NeedOtherRekeyError() = default;
  NeedOtherRekeyError(std::string tlf, std::string msg)
      : Tlf(std::move(tlf)), Msg(std::move(msg)) {}
  std::string Message() const override { return Msg; }

  std::string Tlf;
  std::string Msg;
};

}  // namespace libob
