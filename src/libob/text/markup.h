// Text in the small HTML-like markup that user interfaces render: paragraphs
// "<p>", emphasis "<strong>", lists "<ul>" with bulleted items, links "<url>"
// and colour elements.
#pragma once

#include <string>
#include <string_view>

#include "base/format.h"

namespace libob {

class Markup {
 public:
  Markup() = default;

  // Raw text at the end, not framed, so a paragraph can be followed by more elements.
  void Append(std::string_view raw) { data_ += raw; }
  const std::string& GetRaw() const { return data_; }

  friend bool operator==(const Markup&, const Markup&) = default;

 private:
  friend Markup NewMarkup(std::string_view text);
  explicit Markup(std::string data) : data_(std::move(data)) {}

  std::string data_;
};

// The text without surrounding blanks; one that does not then begin with "<"
// becomes a paragraph. An empty text gives an empty paragraph.
Markup NewMarkup(std::string_view text);

template <typename... Args>
Markup FmtMarkup(std::string_view format, const Args&... args) {
  return NewMarkup(base::Format(format, args...));
}

}  // namespace libob
