// ColorWriter: the console writer. It passes text through to standard error
// and turns the colour escapes of the line formats into console text
// attributes, in the console's 16-colour model.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "logging/backend.h"

namespace logger {

class ColorWriter : public logging::Writer {
 public:
  using SetAttribute = std::function<void(uint16_t attribute)>;

  // `fd` is the console handle (-1 for none); `set_attribute` applies an
  // attribute to it.
  ColorWriter(std::shared_ptr<logging::Writer> inner, int fd, SetAttribute set_attribute);

  // Never fails: errors of the console are ignored.
  base::Error Write(std::string_view data) override;
  int Fd() const { return fd_; }

 private:
  size_t ColourCode(std::string_view data, size_t at);
  size_t ControlCode(std::string_view data, size_t at);

  std::shared_ptr<logging::Writer> inner_;
  int fd_;
  SetAttribute set_attribute_;
  uint16_t last_fg_color_ = 7;
  bool bold_ = false;
};

// The console writer over the process's standard error, as it was at start.
std::shared_ptr<ColorWriter> NewConsoleWriter();

}  // namespace logger
