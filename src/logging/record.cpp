#include "logging/record.h"

namespace logging {

std::string JoinArgs(std::span<const base::FormatArg> args) {
  std::string text;
  const base::FormatSpec plain;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ' ';
    args[i].Append(text, plain);
  }
  return text;
}

const std::string& Record::Message() {
  if (message_) return *message_;
  if (fmt_) {
    std::string text;
    base::AppendFormatArgs(text, *fmt_, Args);
    message_ = std::move(text);
  } else {
    message_ = JoinArgs(Args);
  }
  return *message_;
}

base::Result<std::string_view> Record::Formatted() {
  if (!formatted_) {
    if (!formatter_) return base::NewError("logging: record has no formatter");
    std::string line;
    if (base::Error err = formatter_->Format(*this, line)) return err;
    formatted_ = std::move(line);
  }
  return std::string_view(*formatted_);
}

}  // namespace logging
