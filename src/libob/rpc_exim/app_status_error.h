// The error for a status whose code has no error kind of its own, so that
// nothing a peer reports is lost.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "libob/errors/exportable_error.h"

namespace libob {

class AppStatusError : public ExportableError {
 public:
  AppStatusError() = default;
  AppStatusError(int32_t code, std::string name, std::string desc,
                 std::map<std::string, std::string> fields)
      : Code(code), Name(std::move(name)), Desc(std::move(desc)), Fields(std::move(fields)) {}

  // `Desc`, then " (bad fields: a,b)" when there are fields, then " (error <code>)".
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;
  // True when `Fields` has an entry under `field`, whatever its value.
  bool IsBadField(std::string_view field) const;

  int32_t Code = 0;
  std::string Name;
  std::string Desc;
  std::map<std::string, std::string> Fields;
};

}  // namespace libob
