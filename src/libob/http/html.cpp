/*
 * Runs Gumbo over a text inside a bounded arena and copies the resulting tree into a flat vector
 * of nodes linked by index. The copy owns all its strings, so the arena and Gumbo's tree can go as
 * soon as the parse function returns. Copying and the later walks use explicit stacks in place of
 * recursion. A parent gets its index before its children, and node 0 is the document.
 */
#include "libob/http/html.h"

#include <gumbo.h>

#include <cctype>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace libob {
namespace {

// Every allocation of one parse. Gumbo frees its tree recursively, and its
// work grows with the square of the nesting depth; an arena that is dropped
// whole and ends the parse past a memory bound or a time budget keeps a
// hostile document from exhausting the stack, the memory or the processor.
class Arena {
 public:
  Arena(size_t limit, std::chrono::steady_clock::time_point deadline) : limit_(limit), deadline_(deadline) {}
  ~Arena() {
    for (void* p : blocks_) std::free(p);
  }
  // Called by Gumbo for each block while Parse is still on the stack; escape_ is valid only during
  // that time. It never returns null: a failure of any kind jumps back to Parse.
  static void* Allocate(void* self, size_t size) {
    auto* a = static_cast<Arena*>(self);
    // used_ never exceeds limit_, so the subtraction cannot wrap, whereas used_ + size could. The
    // clock is read only here, so a parse past its deadline ends at its next allocation.
    if (size > a->limit_ - a->used_ || std::chrono::steady_clock::now() > a->deadline_) std::longjmp(a->escape_, 1);
    // malloc(0) may return null, which the next line would take for a failure.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) std::longjmp(a->escape_, 1);
    a->used_ += size;
    a->blocks_.push_back(p);
    return p;
  }
  // Blocks stay until the arena dies and still count in used_, so the limit bounds the total
  // requested over the parse, not the peak.
  static void Deallocate(void*, void*) {}

  // The parse's output; null when a bound was reached. Only C
  // frames and Allocate lie between the setjmp here and the longjmp.
  GumboOutput* Parse(GumboOptions* options, std::string_view html) {
    // setjmp returns 0 when called directly and 1 when Allocate jumps here. The half-built tree is
    // then abandoned, and the destructor frees its blocks.
    if (setjmp(escape_) != 0) return nullptr;
    return gumbo_parse_with_options(options, html.data(), html.size());
  }

 private:
  std::vector<void*> blocks_;
  size_t used_ = 0;
  size_t limit_;
  std::chrono::steady_clock::time_point deadline_;
  std::jmp_buf escape_;
};

constexpr size_t kBaseMemory = 16 << 20;
constexpr size_t kMemoryPerInputByte = 16;

}  // namespace

std::string HTMLNode::Attr(std::string_view name) const {
  // The first match wins. An attribute with an empty value looks the same as an absent one.
  for (const auto& [n, v] : attributes) {
    if (n == name) return v;
  }
  return {};
}

std::string HTMLDocument::Text(int i) const {
  std::string out;
  std::vector<int> stack{i};
  while (!stack.empty()) {
    const HTMLNode& n = node(stack.back());
    stack.pop_back();
    if (n.kind == HTMLNode::Kind::kText) out += n.text;
    // Children are pushed last to first so that the first is popped next: for children 4, 7, 9 the
    // stack yields 4, then all below it, then 7.
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

std::vector<int> HTMLDocument::ElementsByTag(std::string_view tag) const {
  std::vector<int> out;
  // Starts at node 0, so the document must have come from a parse; a default-constructed one has
  // no nodes. The tag is compared exactly and must be given in lower case.
  std::vector<int> stack{0};
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    const HTMLNode& n = node(i);
    if (n.kind == HTMLNode::Kind::kElement && n.tag == tag) out.push_back(i);
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

base::Result<HTMLDocument> ParseHTML(std::string_view html) { return ParseHTMLWithin(html, kParseBudget); }

base::Result<HTMLDocument> ParseHTMLWithin(std::string_view html, std::chrono::milliseconds budget) {
  // Keeps the limit computed below from wrapping around to a small number.
  if (html.size() > (SIZE_MAX - kBaseMemory) / kMemoryPerInputByte) {
    return base::NewError("html: the document is too large to parse");
  }
  // An input of 1000 bytes may use 16777216 + 16000 = 16793216 bytes.
  Arena arena(kBaseMemory + kMemoryPerInputByte * html.size(), std::chrono::steady_clock::now() + budget);
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::Allocate;
  options.deallocator = &Arena::Deallocate;
  options.userdata = &arena;
  options.max_errors = 0;  // each recorded error copies the open elements
  GumboOutput* output = arena.Parse(&options, html);
  if (output == nullptr) return base::NewError("html: the document is too large or nested too deeply to parse");
  if (output->document == nullptr) return base::NewError("html: the document did not parse");

  HTMLDocument doc;
  std::vector<std::pair<const GumboNode*, int>> stack{{output->document, -1}};
  while (!stack.empty()) {
    auto [g, parent] = stack.back();
    stack.pop_back();
    HTMLNode n;
    n.parent = parent;
    const GumboVector* children = nullptr;
    switch (g->type) {
      case GUMBO_NODE_DOCUMENT:
        n.kind = HTMLNode::Kind::kDocument;
        children = &g->v.document.children;
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        n.kind = HTMLNode::Kind::kElement;
        const GumboElement& e = g->v.element;
        if (e.tag == GUMBO_TAG_UNKNOWN) {
          GumboStringPiece name = e.original_tag;
          // Narrows the raw source text to the name, so "<My-Tag k=v>" becomes "My-Tag", which the
          // loop below puts in lower case.
          gumbo_tag_from_original_text(&name);
          n.tag.assign(name.data, name.length);
          for (char& c : n.tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
          n.tag = gumbo_normalized_tagname(e.tag);
        }
        for (unsigned a = 0; a < e.attributes.length; ++a) {
          const auto* attr = static_cast<const GumboAttribute*>(e.attributes.data[a]);
          n.attributes.emplace_back(attr->name, attr->value);
        }
        children = &e.children;
        break;
      }
      case GUMBO_NODE_COMMENT:
        n.kind = HTMLNode::Kind::kComment;
        n.text = g->v.text.text;
        break;
      default:  // text, CDATA, white space
        n.kind = HTMLNode::Kind::kText;
        n.text = g->v.text.text;
        break;
    }
    const int index = static_cast<int>(doc.nodes_.size());
    // Nodes are popped in document order, so each parent's list of children comes out in that
    // order too. The parent is looked up by index because push_back may move the nodes.
    if (parent >= 0) doc.nodes_[static_cast<size_t>(parent)].children.push_back(index);
    doc.nodes_.push_back(std::move(n));
    if (children != nullptr) {
      for (unsigned c = children->length; c > 0; --c) {
        stack.emplace_back(static_cast<const GumboNode*>(children->data[c - 1]), index);
      }
    }
  }
  return doc;
}

}  // namespace libob
