// The block layer's reader of a file of moved-out block changes: its bytes
// and its indirect blocks, each block fetched through the getter the caller
// hands in. It keeps no state of its own, so one reader serves every folder
// and any task.
#pragma once

#include <memory>

#include "libtarn/md/private_data.h"

namespace logger {
class Logger;
}

namespace libtarn {

class Config;

// Reads with the registry's block splitter; `config` outlives the reader.
std::shared_ptr<blockChangesReader> newBlockChangesReader(Config& config, std::shared_ptr<logger::Logger> log);

}  // namespace libtarn
