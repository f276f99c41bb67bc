// Table-driven checks of error kinds: each row states an error's exact message
// and, for a kind that can cross a connection, its exact status.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "base/type_name.h"
#include "libob/errors/exportable_error.h"

namespace libob::testing {

struct ErrorRow {
  base::Error err;
  std::string message;
  std::optional<oxbeam1::Status> status;  // none: the kind has no status of its own
};

// A status as a row states it; no fields gives a null field list.
inline oxbeam1::Status S(oxbeam1::StatusCode code, std::string name, std::string desc = {},
                         std::initializer_list<oxbeam1::StringKVPair> fields = {}) {
  return MakeStatus(code, std::move(name), std::move(desc), fields);
}

inline std::string KindName(const base::Error& err) {
  return err ? base::DemangledName(typeid(*err.get())) : "<nil>";
}

inline void ExpectRows(std::span<const ErrorRow> rows) {
  for (const ErrorRow& row : rows) {
    SCOPED_TRACE(KindName(row.err));
    ASSERT_TRUE(row.err);
    EXPECT_EQ(row.err.Message(), row.message);
    const auto* exportable = dynamic_cast<const ExportableError*>(row.err.get());
    if (!row.status) {
      EXPECT_EQ(exportable, nullptr) << "has a status of its own";
      continue;
    }
    ASSERT_NE(exportable, nullptr) << "has no status";
    const oxbeam1::Status got = exportable->ToStatus();
    EXPECT_EQ(got, *row.status) << base::Format("got %+v\nwant %+v", got, *row.status);
  }
}

}  // namespace libob::testing
