// Errors that can cross an RPC connection state themselves as a protocol Status.
#pragma once

#include <initializer_list>
#include <string>

#include "base/error.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/enums.h"

namespace libob {

class ExportableError : public base::ErrorBase {
 public:
  virtual oxbeam1::Status ToStatus() const = 0;
};

// A status; no fields gives a null field list.
oxbeam1::Status MakeStatus(oxbeam1::StatusCode code, std::string name, std::string desc = {},
                           std::initializer_list<oxbeam1::StringKVPair> fields = {});

// Appends one field.
void AddField(oxbeam1::Status& status, std::string key, std::string value);

}  // namespace libob
