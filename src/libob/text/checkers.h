// Checks of what a user types, each with the hint that says what is expected.
// CheckUsername also defines what a plain user name is, in assertions and in
// folder names.
#pragma once

#include <string>
#include <string_view>

namespace libob {

struct Checker {
  bool (*F)(std::string_view) = nullptr;
  std::string Hint;
  // The input is taken as typed, blanks around it included.
  bool PreserveSpace = false;
};

inline constexpr int kMinPassphraseLength = 6;

// Longer than 3, and some text, "@", some text, ".", some text, all without blanks.
extern const Checker CheckEmail;
// 2 to 16 letters, digits and single underscores, not starting with an underscore.
extern const Checker CheckUsername;
extern const Checker CheckPassphraseSimple;
// At least kMinPassphraseLength bytes, not starting with white space.
extern const Checker CheckPassphraseNew;

}  // namespace libob
