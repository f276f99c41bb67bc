#include "logging/record.h"

namespace logging {
namespace {

bool IsControl(uint8_t c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// The length of the control character at text[at], 0 for none: one byte for
// C0 and DEL, two for U+0080 to U+009F in UTF-8.
size_t ControlAt(std::string_view text, size_t at) {
  const auto c = static_cast<uint8_t>(text[at]);
  if (IsControl(c)) return 1;
  if (c == 0xC2 && at + 1 < text.size() && (static_cast<uint8_t>(text[at + 1]) & 0xE0) == 0x80) return 2;
  return 0;
}

void AppendEscape(std::string& out, std::string_view control) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (control == "\n") {
    out += "\\n";
  } else if (control == "\r") {
    out += "\\r";
  } else {
    const auto code = static_cast<uint8_t>(control.back());
    out += control.size() == 2 ? "\\u00" : "\\x";
    out += kHex[code >> 4];
    out += kHex[code & 0xF];
  }
}

}  // namespace

// Text from peers (tag values, server messages, names from the mount) ends up
// in messages. A final newline stays, since the line writer would add it
// anyway; backslashes are left alone, so paths read as they are.
void EscapeControls(std::string& text) {
  std::string_view body(text);
  const bool final_newline = body.ends_with('\n');
  if (final_newline) body.remove_suffix(1);
  size_t i = 0;
  while (i < body.size() && ControlAt(body, i) == 0) ++i;
  if (i == body.size()) return;
  std::string out(body.substr(0, i));
  while (i < body.size()) {
    const size_t n = ControlAt(body, i);
    if (n == 0) {
      out += body[i++];
      continue;
    }
    AppendEscape(out, body.substr(i, n));
    i += n;
  }
  if (final_newline) out += '\n';
  text = std::move(out);
}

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
  EscapeControls(*message_);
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
