// The errors that say a folder needs new keys, from this device or another.
#pragma once

#include <string>
#include <utility>

#include "libob/errors/exportable_error.h"

namespace libob {

// `Tlf` is the folder's name.
class NeedSelfRekeyError : public ExportableError {
 public:
  NeedSelfRekeyError() = default;
  NeedSelfRekeyError(std::string tlf, std::string msg) : Tlf(std::move(tlf)), Msg(std::move(msg)) {}
  std::string Message() const override { return Msg; }
  oxbeam1::Status ToStatus() const override;

  std::string Tlf;
  std::string Msg;
};

class NeedOtherRekeyError : public ExportableError {
 public:
  NeedOtherRekeyError() = default;
  NeedOtherRekeyError(std::string tlf, std::string msg)
      : Tlf(std::move(tlf)), Msg(std::move(msg)) {}
  std::string Message() const override { return Msg; }
  oxbeam1::Status ToStatus() const override;

  std::string Tlf;
  std::string Msg;
};

}  // namespace libob
