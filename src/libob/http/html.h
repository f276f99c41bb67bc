// Parsed HTML documents, held as a flat list of nodes so that neither
// building, walking nor destroying one recurses, whatever the nesting.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace libob {

struct HTMLNode {
  enum class Kind { kDocument, kElement, kText, kComment };
  Kind kind = Kind::kDocument;
  std::string tag;  // lower case, for elements
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;  // for text and comments
  int parent = -1;
  std::vector<int> children;  // indices into the document's nodes

  // The value of the attribute; empty when it is absent.
  std::string Attr(std::string_view name) const;
};

class HTMLDocument {
 public:
  // Node 0 is the document itself.
  const std::vector<HTMLNode>& nodes() const { return nodes_; }
  const HTMLNode& node(int i) const { return nodes_[static_cast<size_t>(i)]; }
  // The text of every text node under node `i`, in document order.
  std::string Text(int i) const;
  // The elements with the tag, in document order.
  std::vector<int> ElementsByTag(std::string_view tag) const;

 private:
  friend base::Result<HTMLDocument> ParseHTMLWithin(std::string_view html, std::chrono::milliseconds budget);
  std::vector<HTMLNode> nodes_;
};

// Parses as browsers do: any text gives a document, with the missing
// elements added. A document that would take more than a bounded amount of
// memory or more than the time budget is refused.
base::Result<HTMLDocument> ParseHTML(std::string_view html);
inline constexpr std::chrono::milliseconds kParseBudget{10000};
base::Result<HTMLDocument> ParseHTMLWithin(std::string_view html, std::chrono::milliseconds budget);

}  // namespace libob
