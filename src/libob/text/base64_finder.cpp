/*
 * Both scans rest on SnippetEnd. The block scan trims a line and accepts it only when the snippet
 * from its start fills it; the snippet scan tries each position that no earlier snippet covers.
 * Base64Finder joins neighbouring accepted lines into blocks, and FindBase64Block decodes those
 * blocks one by one until the bytes match.
 */
#include "libob/text/base64_finder.h"

#include <algorithm>

#include "base/nullable.h"
#include "codec/base64.h"
#include "libob/util/text.h"

namespace libob {
namespace {

bool IsBase64Char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '+' || c == '_' || c == '-';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The run of base-64 characters at `pos` with up to three "=" after it.
size_t SnippetEnd(std::string_view s, size_t pos) {
  size_t end = pos;
  while (end < s.size() && IsBase64Char(s[end])) ++end;
  // Padding counts only after a base-64 character, so a run of "=" alone is no snippet.
  if (end == pos) return pos;
  for (int pad = 0; pad < 3 && end < s.size() && s[end] == '='; ++pad) ++end;
  return end;
}

// The base-64 of a line that holds nothing else but blanks, or "" when it holds more.
std::string_view LineBase64(std::string_view line) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  size_t end = SnippetEnd(line, 0);
  // In "abc====" the snippet stops after three "=", at 6 of 7 characters, so the line is refused.
  if (end == 0 || end != line.size()) return {};
  return line;
}

// The decoder is given the standard alphabet, so URL-safe text is translated first. A block with
// characters special to the other alphabet cannot match; one with only letters and digits can
// match under either setting.
bool DecodesTo(std::string text, std::span<const uint8_t> needle, bool url) {
  if (url) {
    for (char& c : text) {
      if (c == '-') c = '+';
      else if (c == '_') c = '/';
      else if (c == '+' || c == '/') return false;
    }
  } else if (text.find_first_of("-_") != std::string::npos) {
    return false;
  }
  base::Bytes out;
  // A true result here means that decoding failed.
  if (codec::Base64Decode(text, out)) return false;
  return std::equal(out.begin(), out.end(), needle.begin(), needle.end());
}

}  // namespace

Base64Finder::Base64Finder(std::string_view input) : input_(input) {}

std::string Base64Finder::FindOne(size_t* i) const {
  while (*i < lines_.size() && LineBase64(lines_[*i]).empty()) ++*i;
  std::string block;
  while (*i < lines_.size()) {
    std::string_view piece = LineBase64(lines_[*i]);
    // The index stays on the refused line; the next call skips it.
    if (piece.empty()) break;
    block += piece;
    ++*i;
    // Padding closes an encoding, so a base-64 line right after it starts a block of its own.
    if (piece.back() == '=') break;
  }
  return block;
}

// Blocks are appended to the member, so a second call would return the first call's blocks again.
std::vector<std::string> Base64Finder::Run() {
  lines_ = SplitString(input_, '\n');
  // No increment is needed: FindOne moves the index past what it read, and returns "" only at the
  // end of the lines.
  for (size_t i = 0; i < lines_.size();) {
    std::string block = FindOne(&i);
    if (!block.empty()) base64blocks_.push_back(std::move(block));
  }
  return base64blocks_;
}

std::vector<std::string> FindBase64Blocks(std::string_view text) { return Base64Finder(text).Run(); }

std::string FindFirstBase64Block(std::string_view text) {
  std::vector<std::string> blocks = FindBase64Blocks(text);
  return blocks.empty() ? std::string() : blocks.front();
}

// Ordinary words count as well: "see: abc==" gives "see" and "abc==".
std::vector<std::string> FindBase64Snippets(std::string_view text) {
  std::vector<std::string> snippets;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = SnippetEnd(text, pos);
    if (end == pos) {
      ++pos;
      continue;
    }
    snippets.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return snippets;
}

bool FindBase64Block(std::string_view text, std::span<const uint8_t> needle, bool url) {
  for (const std::string& block : FindBase64Blocks(text)) {
    if (DecodesTo(block, needle, url)) return true;
  }
  return false;
}

}  // namespace libob
