// Finds base-64 in posted proof texts: whole-line blocks, which may run over
// several lines, and snippets anywhere in a text. Both the standard and the
// URL-safe alphabets count.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace libob {

class Base64Finder {
 public:
  explicit Base64Finder(std::string_view input);
  // Splits the input into lines and collects the blocks; call once.
  std::vector<std::string> Run();

 private:
  // The block that starts at or after line *i; *i moves past it.
  std::string FindOne(size_t* i) const;

  std::string input_;
  std::vector<std::string_view> lines_;
  std::vector<std::string> base64blocks_;
};

// The blocks in order: runs of lines that each hold only base-64 (blanks
// around it allowed); a line ending in "=" ends its block.
std::vector<std::string> FindBase64Blocks(std::string_view text);
// The first block, or "".
std::string FindFirstBase64Block(std::string_view text);
// Every maximal run of base-64 characters with up to three "=" after it.
std::vector<std::string> FindBase64Snippets(std::string_view text);
// Whether some block decodes (padded, URL-safe alphabet when `url`) to `needle`.
bool FindBase64Block(std::string_view text, std::span<const uint8_t> needle, bool url);

}  // namespace libob
