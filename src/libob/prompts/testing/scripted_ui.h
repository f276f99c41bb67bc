// A secret UI that answers with the given passphrases in turn and records
// every prompt it was shown; out of answers, it fails.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "libob/prompts/prompts.h"

namespace libob::testing {

class ScriptedUI : public SecretUI {
 public:
  explicit ScriptedUI(std::vector<std::string> answers) : answers_(std::move(answers)) {}
  base::Result<oxbeam1::GetPassphraseRes> GetPassphrase(const oxbeam1::GUIEntryArg& arg,
                                                        const oxbeam1::SecretEntryArg*) override {
    shown.push_back(arg);
    if (next_ >= answers_.size()) return base::NewError("out of answers");
    return oxbeam1::GetPassphraseRes{answers_[next_++], false};
  }
  std::vector<oxbeam1::GUIEntryArg> shown;

 private:
  std::vector<std::string> answers_;
  size_t next_ = 0;
};

}  // namespace libob::testing
