// Errors of the exported streams that the service lends to clients by number.
#pragma once

#include <string>

#include "libob/errors/exportable_error.h"

namespace libob {

class StreamExistsError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

class StreamNotFoundError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

class StreamWrongKindError : public ExportableError {
 public:
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
};

}  // namespace libob
