/*
 * Checks FlagSet through its public calls, using one shared group of five flags of different
 * kinds. The cases cover the accepted argument forms, the exact error texts, the help text with
 * lookup, and the abort on a repeated name. Each test builds its own set and variables, so no
 * parsed value carries over.
 */
#include "flag/flag_set.h"

#include <gtest/gtest.h>

namespace flag {
namespace {

// Register hands out pointers to these members, so an object must stay where it is while its flags
// are in use.
struct Vars {
  bool debug = false;
  std::string server;
  int size = 0;
  uint64_t cap = 0;
  base::Duration valid;

  // The defaults mix zero values (debug, the cap) with others, so the help text is tested both
  // with and without "(default ...)".
  void Register(FlagSet& flags) {
    flags.BoolVar(&debug, "debug", false, "Print debug messages");
    flags.StringVar(&server, "bserver", "memory", "the block server");
    flags.IntVar(&size, "sync-batch-size", 100, "batch size");
    flags.Uint64Var(&cap, "clean-bcache-cap", 0, "capacity");
    flags.DurationVar(&valid, "tlf-valid", base::kHour * 6, "validity");
  }
};

TEST(FlagSetTest, ParsesEveryForm) {
  FlagSet flags("test");
  Vars v;
  v.Register(flags);
  EXPECT_EQ(v.server, "memory") << "registration stores the default";
  EXPECT_EQ(v.size, 100);
  // An Error tests true when it holds a failure, so ASSERT_FALSE means that parsing succeeded.
  // "rest" ends the flags, which leaves the last "-debug=false" unread and debug true.
  ASSERT_FALSE(flags.Parse({"-debug", "--bserver", "dir:/tmp/b", "-sync-batch-size=7", "--clean-bcache-cap=42",
                            "-tlf-valid", "90m", "rest", "-debug=false"}));
  EXPECT_TRUE(v.debug);
  EXPECT_EQ(v.server, "dir:/tmp/b");
  EXPECT_EQ(v.size, 7);
  EXPECT_EQ(v.cap, 42u);
  EXPECT_EQ(v.valid, base::kMinute * 90);
  EXPECT_EQ(flags.Args(), (std::vector<std::string>{"rest", "-debug=false"}));

  FlagSet again("test");
  Vars w;
  w.Register(again);
  // The "--" is consumed, while the "-debug" after it is left as a plain argument.
  ASSERT_FALSE(again.Parse({"-debug=false", "--", "-debug"}));
  EXPECT_FALSE(w.debug);
  EXPECT_EQ(again.Args(), std::vector<std::string>{"-debug"});
}

TEST(FlagSetTest, BadArgumentsNameTheFlag) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Where a value is bad, the expected text has two parts: the flag's name from ParseOne, then the
  // parser's own message.
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-bserver"}, "flag needs an argument: -bserver"},
      {{"-debug=maybe"}, "invalid boolean value \"maybe\" for -debug: invalid boolean \"maybe\""},
      {{"-sync-batch-size=x"}, "invalid value \"x\" for flag -sync-batch-size: invalid number: \"x\""},
      {{"-sync-batch-size=99999999999"},
       "invalid value \"99999999999\" for flag -sync-batch-size: value out of range: \"99999999999\""},
      {{"-clean-bcache-cap=-1"}, "invalid value \"-1\" for flag -clean-bcache-cap: invalid number: \"-1\""},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const Case& c : cases) {
    FlagSet flags("test");
    Vars v;
    v.Register(flags);
    base::Error err = flags.Parse(c.args);
    EXPECT_EQ(err.Message(), c.error) << c.args[0];
  }
  FlagSet flags("test");
  Vars v;
  v.Register(flags);
  // No "help" flag is registered here, so the special error is returned.
  EXPECT_TRUE(base::isType<HelpRequestedError>(flags.Parse({"-help"})));
}

TEST(FlagSetTest, DefaultsTextAndLookup) {
  FlagSet flags("test");
  Vars v;
  v.Register(flags);
  EXPECT_EQ(flags.DefaultsText(),
            "  -bserver value\n    \tthe block server (default memory)\n"
            "  -clean-bcache-cap value\n    \tcapacity\n"
            "  -debug\n    \tPrint debug messages\n"
            "  -sync-batch-size value\n    \tbatch size (default 100)\n"
            "  -tlf-valid value\n    \tvalidity (default 6h0m0s)\n");
  ASSERT_NE(flags.Lookup("tlf-valid"), nullptr);
  EXPECT_EQ(flags.Lookup("tlf-valid")->def_value, "6h0m0s");
  EXPECT_EQ(flags.Lookup("missing"), nullptr);
  ASSERT_EQ(flags.Registered().size(), 5u);
  // The help text above is sorted by name, but the list still starts with the flag registered
  // first.
  EXPECT_EQ(flags.Registered()[0].name, "debug") << "registration order is kept";
}

TEST(FlagSetDeathTest, ANameTwice) {
  FlagSet flags("test");
  bool a = false;
  flags.BoolVar(&a, "debug", false, "");
  // The statement runs in a child process, and the pattern is matched against what that process
  // writes to stderr.
  EXPECT_DEATH(flags.BoolVar(&a, "debug", false, ""), "test flag redefined: debug");
}

}  // namespace
}  // namespace flag
