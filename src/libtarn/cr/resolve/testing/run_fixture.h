// A run environment over the fake block state, logging into a sink the test
// can read.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "libtarn/cr/resolve/cr_run.h"
#include "libtarn/cr/resolve/testing/fake_cr_block_state.h"
#include "libtarn/cr/testing/fake_cr.h"
#include "libtarn/node/testing/node_values.h"
#include "logger/test_logger.h"

namespace libtarn::testing {

struct RunFixture {
  FakeCRBlockState blocks;
  std::shared_ptr<LineSink> sink = std::make_shared<LineSink>();
  FakeConflictRenamer renamer;
  crRunEnv env{blocks, std::make_shared<logger::TestLogger>(sink), nullptr, renamer};
  writerInfo writer{oxbeam1::MakeTestUID(1), {}, tarnmd::Revision(9)};

  bool Logged(const std::string& text) const {
    auto lines = sink->Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
};

}  // namespace libtarn::testing
