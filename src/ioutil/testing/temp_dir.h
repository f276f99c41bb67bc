// A fresh directory for one test, removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ioutil/fs.h"

namespace ioutil::testing {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Result<std::string> dir = TempDir("", "ioutil-test-");
    ASSERT_TRUE(dir.ok()) << dir.error().Message();
    dir_ = *dir;
  }
  void TearDown() override { EXPECT_TRUE(RemoveAll(dir_).ok()); }

  std::string Path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  std::string dir_;
};

}  // namespace ioutil::testing
