// Errors that can cross an RPC connection state themselves as a protocol Status.
#pragma once

#include <string>

#include "base/error.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/enums.h"

namespace libob {

class ExportableError : public base::ErrorBase {
 public:
  virtual oxbeam1::Status ToStatus() const = 0;
};

// A status with no fields.
oxbeam1::Status MakeStatus(oxbeam1::StatusCode code, std::string name, std::string desc = {});

// Appends one field.
void AddField(oxbeam1::Status& status, std::string key, std::string value);

}  // namespace libob
