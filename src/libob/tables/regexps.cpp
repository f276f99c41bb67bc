#include "libob/tables/regexps.h"

namespace libob {
namespace {

const std::regex& Compile(const char* pattern, std::regex::flag_type flags = std::regex::ECMAScript) {
  return *new std::regex(pattern, flags);
}

}  // namespace

const std::regex& pairRE() {
  static const std::regex& compiled = Compile(R"(^[0-9a-zA-Z@:/_-])");
  return compiled;
}

const std::regex& re() {
  static const std::regex& compiled = Compile(R"(^(\|\|)|(,)|(&&)|(\+)|(\()|(\))|([^ \n\t&|(),+]+))");
  return compiled;
}

const std::regex& wss() {
  static const std::regex& compiled = Compile(R"(^([\n\t ]+))");
  return compiled;
}

const std::regex& b64FindRE() {
  static const std::regex& compiled = Compile(R"(^\s*(([a-zA-Z0-9/+_-]+)(={0,3}))\s*$)");
  return compiled;
}

const std::regex& snipRE() {
  static const std::regex& compiled = Compile(R"((([a-zA-Z0-9/+_-]+)(={0,3})))");
  return compiled;
}

const std::regex& emailRE() {
  static const std::regex& compiled = Compile(R"(^\S+@\S+\.\S+$)");
  return compiled;
}

const std::regex& usernameRE() {
  static const std::regex& compiled = Compile(R"(^([a-zA-Z0-9][a-zA-Z0-9_]?)+$)");
  return compiled;
}

const std::regex& deviceRE() {
  static const std::regex& compiled = Compile(R"(^[a-zA-Z0-9][ _'a-zA-Z0-9+-]*$)");
  return compiled;
}

const std::regex& badDeviceRE() {
  static const std::regex& compiled = Compile(R"(  |[ '+_-]$|['+_-][ ]?['+_-])");
  return compiled;
}

const std::regex& hostRE() {
  static const std::regex& compiled = Compile(R"(^([^:]+)(:([0-9]+))?$)");
  return compiled;
}

const std::regex& fieldExp() {
  static const std::regex& compiled = Compile(R"([a-f0-9]{2})");
  return compiled;
}

const std::regex& win32SplitRE() {
  static const std::regex& compiled = Compile(R"([/\\])");
  return compiled;
}

const std::regex& idRE() {
  static const std::regex& compiled = Compile(R"re(^"?([^(<]*?)"?(?:\s*\((.*?)\)"?)?(?:\s*<(.*?)>)?$)re");
  return compiled;
}

const std::regex& cleanPGPInputRxx() {
  static const std::regex& compiled = Compile(R"([ \t\r]*\n[ \t\r]*)");
  return compiled;
}

const std::regex& urlRxx() {
  static const std::regex& compiled = Compile(R"(https://(\S+))");
  return compiled;
}

// The case-insensitive group of the pattern is the icase flag here.
const std::regex& hostnameRE() {
  static const std::regex& compiled = Compile(R"(^([a-z0-9]|[a-z0-9][a-z0-9-]*[a-z0-9])$)", std::regex::ECMAScript | std::regex::icase);
  return compiled;
}

const std::regex& wsRE() {
  static const std::regex& compiled = Compile(R"(\s+)");
  return compiled;
}

}  // namespace libob
