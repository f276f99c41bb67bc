// Table-driven checks of error kinds: each row states an error's exact message.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "base/error.h"
#include "base/type_name.h"

namespace libob::testing {

struct ErrorRow {
  base::Error err;
  std::string message;
};

inline std::string KindName(const base::Error& err) {
  return err ? base::DemangledName(typeid(*err.get())) : "<nil>";
}

inline void ExpectRows(std::span<const ErrorRow> rows) {
  for (const ErrorRow& row : rows) {
    SCOPED_TRACE(KindName(row.err));
    ASSERT_TRUE(row.err);
    EXPECT_EQ(row.err.Message(), row.message);
  }
}

}  // namespace libob::testing
