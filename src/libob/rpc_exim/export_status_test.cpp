/*
 * Checks which errors keep a status of their own on export and which fall back to the generic one,
 * and when that fallback is logged. Cases that reach the fallback install a `ScopedStatusLog`
 * first, since the exporter fetches the log through a global getter.
 */
#include "libob/rpc_exim/export_status.h"

#include <gtest/gtest.h>

#include "crypto/openpgp/errors/errors.h"
#include "libob/errors/login_errors.h"
#include "libob/rpc_exim/import_status.h"
#include "libob/rpc_exim/testing/recording_status_log.h"

namespace libob {
namespace {

using oxbeam1::StatusCode;

TEST(ExportStatusTest, NoErrorNoStatus) {
  EXPECT_FALSE(ExportErrorAsStatus(base::Error()).has_value());
}

TEST(ExportStatusTest, SharedValuesByIdentity) {
  EXPECT_EQ(ExportErrorAsStatus(base::EndOfStream()),
            MakeStatus(StatusCode::SCStreamEOF, "STREAM_EOF"));
  EXPECT_EQ(ExportErrorAsStatus(openpgp::errors::ErrKeyIncorrect()),
            MakeStatus(StatusCode::SCKeyNoActive, "SC_KEY_NO_ACTIVE", "No PGP key found"));

  // Errors of the same kind and text that are not the shared values are not exportable.
  testing::ScopedStatusLog log;
  // Built afresh, so it matches the shared value in kind and text but not in identity.
  EXPECT_EQ(ExportErrorAsStatus(base::Error(openpgp::errors::keyIncorrectError())),
            MakeStatus(StatusCode::SCGeneric, "GENERIC", "openpgp: incorrect key"));
  EXPECT_EQ(ExportErrorAsStatus(base::NewError(base::EndOfStream().Message()))->Code,
            static_cast<int32_t>(StatusCode::SCGeneric));

  // A full round trip has to give back the shared value itself, as callers compare against it.
  const base::Error back = ImportStatusAsError(*ExportErrorAsStatus(base::EndOfStream()));
  EXPECT_TRUE(back == base::EndOfStream());
}

TEST(ExportStatusTest, OnlyTheOutermostErrorIsAskedForItsStatus) {
  testing::ScopedStatusLog log;
  const base::Error wrapped = base::Wrap(LoginRequiredError("to sign"), "calling");
  // The wrapped error's own status is lost; only its text survives, inside the joined message.
  EXPECT_EQ(ExportErrorAsStatus(wrapped),
            MakeStatus(StatusCode::SCGeneric, "GENERIC", "calling: Login required: to sign"));
  // Wrapping without any added text is enough to hide the shared value.
  EXPECT_EQ(ExportErrorAsStatus(base::Wrap(base::EndOfStream()))->Code,
            static_cast<int32_t>(StatusCode::SCGeneric));
}

TEST(ExportStatusTest, UnexportableWarnsOutsideProduction) {
  // The percent sign shows that the message is carried as plain text and is not formatted again on
  // its way to the status or the log.
  const base::Error err = base::NewError("disk %d full");
  const oxbeam1::Status want = MakeStatus(StatusCode::SCGeneric, "GENERIC", "disk %d full");
  for (const char* mode : {"devel", "staging", "prod"}) {
    testing::ScopedStatusLog log(mode);
    EXPECT_EQ(ExportErrorAsStatus(err), want) << mode;
    const std::vector<std::string> warnings = log.TakeWarnings();
    if (std::string(mode) == "prod") {
      EXPECT_TRUE(warnings.empty());
    } else {
      EXPECT_EQ(warnings,
                std::vector<std::string>{"not exportable error: disk %d full (base::TextError)"});
    }
  }
}

}  // namespace
}  // namespace libob
