// The regular expressions that the client library's parsers and checkers
// share. Each is compiled once, on first use, and only read afterwards.
#pragma once

#include <regex>

namespace libob {

// The first character of a key-value pair of an assertion.
const std::regex& pairRE();
// One token of an assertion expression: "||", ",", "&&", "+", "(", ")" or a word.
const std::regex& re();
// Leading white space, which the assertion lexer strips.
const std::regex& wss();
// One whole line of base-64.
const std::regex& b64FindRE();
// A base-64 snippet inside a text.
const std::regex& snipRE();
// An e-mail address (which must also be longer than 3 characters).
const std::regex& emailRE();
// A user name (which must also be 2 to 16 characters long).
const std::regex& usernameRE();
const std::regex& deviceRE();
const std::regex& badDeviceRE();
// A host with an optional ":port".
const std::regex& hostRE();
// The type field of a local-database key; not anchored.
const std::regex& fieldExp();
// A slash or a backslash, where Windows paths split.
const std::regex& win32SplitRE();
// A PGP identity: name, comment in parentheses, address in angle brackets.
const std::regex& idRE();
// A line end with the blanks around it, in pasted PGP text.
const std::regex& cleanPGPInputRxx();
const std::regex& urlRxx();
// One label of a host name, any letter case.
const std::regex& hostnameRE();
// A run of white space.
const std::regex& wsRE();

}  // namespace libob
