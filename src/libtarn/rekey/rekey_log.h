// The named logger of a rekey component; one that drops every line when the
// registry makes none.
#pragma once

#include <memory>
#include <string>

namespace logger {
class Logger;
}

namespace libtarn {

class Config;

std::shared_ptr<logger::Logger> rekeyLogger(const Config& config, const std::string& module);

}  // namespace libtarn
