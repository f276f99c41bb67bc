// The common base of the engine tests that run on the recording block state.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "libtarn/folder/testing/engine_fixture.h"

namespace libtarn::testing {

// An engine on the recording block state (`env.blocks`), made before each
// test and shut down after it.
class RecordingEngineTest : public ::testing::Test {
 protected:
  explicit RecordingEngineTest(InitMode mode = InitMode::Default) : env(mode) { env.recordBlocks = true; }
  void SetUp() override { fbo = env.MakeEngine(); }
  void TearDown() override { ASSERT_FALSE(fbo->Shutdown(base::Context::Background())); }

  EngineEnv env;
  std::unique_ptr<folderBranchOps> fbo;
};

}  // namespace libtarn::testing
