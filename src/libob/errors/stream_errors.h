// Errors of the exported streams that the service lends to clients by number.
#pragma once

#include <string>

#include "base/error.h"

namespace libob {

class StreamExistsError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class StreamNotFoundError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

class StreamWrongKindError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

}  // namespace libob
