#include "logger/color_writer.h"

#include <fcntl.h>

#include <map>
#include <mutex>

#include "platform/kernel32/console.h"

namespace logger {
namespace {

// ANSI select-graphic-rendition codes to console attributes.
const std::map<uint8_t, uint16_t>& CodesWin() {
  static const auto* codes = new std::map<uint8_t, uint16_t>{
      {0, 7}, {1, 8}, {22, 7}, {39, 7}, {49, 7},
      {30, 0}, {31, 4}, {32, 2}, {33, 6}, {34, 1}, {35, 5}, {36, 3}, {37, 7},
      {90, 8}, {91, 12}, {92, 10}, {93, 14}, {94, 9}, {95, 13}, {96, 11}, {97, 15},
      {40, 0x00}, {41, 0x40}, {42, 0x20}, {43, 0x60}, {44, 0x10}, {45, 0x50}, {46, 0x30}, {47, 0x70},
      {100, 0x80}, {101, 0xC0}, {102, 0xA0}, {103, 0xE0}, {104, 0x90}, {105, 0xD0}, {106, 0xB0}, {107, 0xF0},
  };
  return *codes;
}

// Serialises everything written to the console.
std::mutex& StdErrMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

ColorWriter::ColorWriter(std::shared_ptr<logging::Writer> inner, int fd, SetAttribute set_attribute)
    : inner_(std::move(inner)), fd_(fd), set_attribute_(std::move(set_attribute)) {}

base::Error ColorWriter::Write(std::string_view data) {
  std::lock_guard lock(StdErrMutex());
  for (size_t at = 0; at < data.size();) {
    size_t esc = data.find("\x1b[", at);
    if (esc == std::string_view::npos) {
      (void)inner_->Write(data.substr(at));
      break;
    }
    if (esc > at) (void)inner_->Write(data.substr(at, esc - at));
    if (esc + 2 >= data.size()) {
      // An introducer at the very end: its escape byte is dropped, its '['
      // stays text.
      at = ControlCode(data, esc);
      continue;
    }
    at = esc + 2;
    at = IsDigit(data[at]) ? ColourCode(data, at) : ControlCode(data, at);
  }
  return {};
}

size_t ColorWriter::ColourCode(std::string_view data, size_t at) {
  uint8_t code = static_cast<uint8_t>(data[at] - '0');
  size_t i = at + 1;
  // Up to four more bytes, stopping at 'm'; the byte the scan stops at goes too.
  for (int examined = 0; examined < 4 && i < data.size() && data[i] != 'm'; ++examined, ++i) {
    if (IsDigit(data[i])) code = static_cast<uint8_t>(code * 10 + (data[i] - '0'));
  }
  if (i < data.size()) ++i;

  auto it = CodesWin().find(code);
  if (it == CodesWin().end()) return i;
  uint16_t attribute = it->second;
  if (code == 0 || code == 22 || code == 39) {
    bold_ = false;
    attribute = 7;
  } else if (code == 1) {
    bold_ = true;
  }
  if (attribute >= 1 && attribute <= 7) {
    last_fg_color_ = attribute;
  } else {
    attribute = last_fg_color_;
  }
  if (bold_) attribute += 8;
  if (set_attribute_) set_attribute_(attribute);
  return i;
}

size_t ColorWriter::ControlCode(std::string_view data, size_t at) {
  if (data[at] == 'D') (void)inner_->Write("\b");
  return at + 1;
}

std::shared_ptr<ColorWriter> NewConsoleWriter() {
  // A handle of its own, so that pointing standard error elsewhere later does
  // not move the console.
  int fd = ::fcntl(kernel32::FdFromHandle(kernel32::GetStdHandle(kernel32::STD_ERROR_HANDLE)), F_DUPFD_CLOEXEC, 3);
  return std::make_shared<ColorWriter>(std::make_shared<logging::FdWriter>(fd), fd,
                                       [fd](uint16_t attribute) { kernel32::SetConsoleTextAttribute(kernel32::HandleFromFd(fd), attribute); });
}

}  // namespace logger
