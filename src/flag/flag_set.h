// FlagSet: a program's command-line flags. Each flag is registered with the
// variable it writes, its default and a usage line; Parse then reads the
// arguments and writes every flag it finds into its variable.
//
//   flag::FlagSet flags("tarndokan");
//   bool debug = false;
//   flags.BoolVar(&debug, "debug", false, "Print debug messages");
//   if (base::Error err = flags.Parse(args)) ...
//
// Syntax: "-name=value" or "-name value" (one or two dashes); a bool flag
// alone means true and takes its value only after "=". Parsing stops at the
// first argument that is not a flag, or just after "--"; what follows is left
// in Args(). Registered variables must outlive the set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"

namespace flag {

// A flag's value as the set reads and prints it.
class Value {
 public:
  virtual ~Value() = default;
  virtual std::string String() const = 0;
  // Parses text into the value; on error the value is unchanged.
  virtual base::Error Set(std::string_view text) = 0;
  // A bool flag may stand alone ("-debug").
  virtual bool IsBool() const { return false; }
};

struct Flag {
  std::string name;
  std::string usage;
  std::shared_ptr<Value> value;
  // The value's text when it was registered.
  std::string def_value;
};

// "-help" or "-h" was given and no such flag is registered.
class HelpRequestedError : public base::ErrorBase {
 public:
  std::string Message() const override { return "flag: help requested"; }
};

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each stores `value` into *p now and registers the flag. Registering a
  // name twice is a programming error.
  void BoolVar(bool* p, std::string name, bool value, std::string usage);
  void StringVar(std::string* p, std::string name, std::string value, std::string usage);
  void IntVar(int* p, std::string name, int value, std::string usage);
  void Int64Var(int64_t* p, std::string name, int64_t value, std::string usage);
  void Uint64Var(uint64_t* p, std::string name, uint64_t value, std::string usage);
  void DurationVar(base::Duration* p, std::string name, base::Duration value, std::string usage);
  // A flag of any kind; its current text becomes the default.
  void Var(std::shared_ptr<Value> value, std::string name, std::string usage);

  // Reads the arguments (without the program's name). The first bad one
  // gives an error naming the flag; flags before it have been set.
  base::Error Parse(const std::vector<std::string>& args);
  bool Parsed() const { return parsed_; }
  // What followed the flags.
  const std::vector<std::string>& Args() const { return args_; }

  // The flag of that name, or null.
  const Flag* Lookup(std::string_view name) const;
  // Every flag in the order registered.
  const std::vector<Flag>& Registered() const { return flags_; }
  // Sets a flag by name, as Parse would.
  base::Error Set(std::string_view name, std::string_view value);

  // One entry per flag in name order: "  -name" and, for a flag that is not
  // a bool, " value"; then "\n    \t" and the usage, then " (default ...)"
  // unless the default is the zero value of its kind ("", 0, false, 0s).
  std::string DefaultsText() const;

  const std::string& name() const { return name_; }

 private:
  void Add(std::shared_ptr<Value> value, std::string name, std::string usage);
  // One argument at `i` (and maybe its value); false once the flags end.
  base::Result<bool> ParseOne(const std::vector<std::string>& args, size_t& i);

  std::string name_;
  std::vector<Flag> flags_;
  std::map<std::string, size_t, std::less<>> index_;
  std::vector<std::string> args_;
  bool parsed_ = false;
};

// The bool syntax: 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False.
base::Result<bool> ParseBool(std::string_view text);
// Decimal with an optional sign, in the range of the type.
base::Result<int64_t> ParseInt64(std::string_view text);
base::Result<uint64_t> ParseUint64(std::string_view text);

}  // namespace flag
