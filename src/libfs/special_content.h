// What a generated special file holds at one read: its bytes, the time the
// drive shows for it, and the producer's error. Producers make it afresh at
// every call and keep nothing between calls.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"

namespace libfs {

struct Content {
  std::string data;
  base::Time mtime;
  base::Error err;
};

using ReadFunc = std::function<Content(const base::Context&)>;

}  // namespace libfs
