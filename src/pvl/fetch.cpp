/*
 * Runs the script steps that bring a proof page in and pull text out of it. StepFetch downloads
 * the page named by a register, or StepParseHTML parses text held in one, and either leaves a
 * FetchResult in s.Fetched. The selector steps read that shared result, walk it with
 * RunSelectorJSON or RunSelectorCSS and store the joined matches in a register. A fetch or parse
 * therefore has to come before a selection, and the result's mode string has to fit the selector.
 */
#include <algorithm>
#include <set>

#include "libob/http/url.h"
#include "pvl/css.h"
#include "pvl/state.h"

namespace pvl {
namespace {

using libob::NewProofError;
using oxbeam1::ProofStatus;

// The maker's test service is served by the API server itself.
base::Result<std::string> TestServiceRewriteURL(const Ext& ext, std::string_view url) {
  // Scheme and host come from the API server while path and fragment stay as the script gave them,
  // so /u/1 is asked of the server's host. When neither address parses, the error for url is the
  // one reported.
  base::Result<libob::URL> u = libob::ParseURL(url);
  base::Result<libob::URL> server = libob::ParseURL(ext.ctx.GetServerURI());
  if (!u.ok() || !server.ok()) {
    const base::Error& err = u.ok() ? server.error() : u.error();
    return NewProofError(ProofStatus::FAILED_PARSE, "Could not rewrite test service url: %v", err.Message());
  }
  libob::URL out;
  out.Scheme = server->Scheme;
  out.Host = server->Host;
  out.Path = u->Path;
  out.Fragment = u->Fragment;
  return out.String();
}

// StepFetch calls this after the test service rewrite, so the url judged is the one that will be
// requested. A parse failure, another scheme and an empty host all give the same error.
base::Error CheckFetchURL(std::string_view url) {
  base::Result<libob::URL> u = libob::ParseURL(url);
  if (!u.ok() || (u->Scheme != "http" && u->Scheme != "https") || u->Host.empty()) {
    return NewProofError(ProofStatus::FAILED_PARSE, "Cannot fetch url: '%v'", url);
  }
  return {};
}

// A proof page that takes longer than this is not waited for.
constexpr base::Duration kFetchTimeout = 30 * base::kSecond;

libob::APIArg FetchArg(const Ext& ext, const std::string& url) {
  libob::APIArg arg;
  arg.Endpoint = url;
  arg.NetContext = ext.ctx.GetNetContext();
  arg.InitialTimeout = kFetchTimeout;
  return arg;
}

base::Error TooLarge(std::string_view url) {
  return NewProofError(ProofStatus::CONTENT_FAILURE, "Page too large: %v", url);
}

base::Error ScraperMissing() { return NewProofError(ProofStatus::INTERNAL_ERROR, "No scraper to fetch with"); }

}  // namespace

base::Error StepFetch(const Ext& ext, const Operands& op, ScriptState& s) {
  if (s.Fetched) return Invalid("Script cannot contain more than one fetch");
  if (s.Service == oxbeam1::ProofType::DNS) return Invalid("Script cannot fetch in DNS mode");
  TARN_ASSIGN_OR_RETURN(std::string url, s.Regs.Get(op.From));
  if (s.Service == oxbeam1::ProofType::TEST_PROOF) {
    TARN_ASSIGN_OR_RETURN(url, TestServiceRewriteURL(ext, url));
  }
  // Refusing other kinds here, before any request goes out, is what lets the last branch below
  // treat everything that is neither string nor html as json.
  if (op.Kind != "string" && op.Kind != "html" && op.Kind != "json") {
    return Invalid(base::Format("Unsupported fetch kind %v", op.Kind));
  }
  if (op.Kind == "html" && !op.Into.empty()) return Invalid("HTML fetch must not specify 'into' register");
  if (op.Kind == "json" && !op.Into.empty()) return Invalid("JSON fetch must not specify 'into' register");
  if (op.Kind == "string") ext.Debug("fetchurl: %v", url);
  TARN_RETURN_IF_ERROR(CheckFetchURL(url));
  if (ext.env.scraper == nullptr) return ScraperMissing();
  auto result = std::make_shared<FetchResult>();
  result->mode = op.Kind;
  const libob::APIArg arg = FetchArg(ext, url);
  if (op.Kind == "string") {
    base::Result<libob::ExternalTextRes> res = ext.env.scraper->GetText(arg);
    if (!res.ok()) return libob::XapiError(res.error(), url);
    if (res->Body.size() > kMaxInputBytes) return TooLarge(url);
    // The body is copied here because the return below moves it into the register; after that move
    // it could no longer be kept. If Set fails, on an invalid name for example, s.Fetched stays
    // set.
    result->String = res->Body;
    s.Fetched = result;
    return s.Regs.Set(op.Into, std::move(res->Body));
  }
  if (op.Kind == "html") {
    base::Result<libob::ExternalHTMLRes> res = ext.env.scraper->GetHTML(arg);
    if (!res.ok()) return libob::XapiError(res.error(), url);
    result->HTML = std::make_shared<libob::HTMLDocument>(std::move(res->Doc));
  } else {
    base::Result<libob::ExternalAPIRes> res = ext.env.scraper->Get(arg);
    if (!res.ok()) return libob::XapiError(res.error(), url);
    result->JSON = res->Body.GetDataOrNil();
  }
  s.Fetched = result;
  return {};
}

// Replaces whatever s.Fetched held, so a string fetch followed by this step gives a page that
// StepSelectorCSS accepts. The mode has to be "html", since that step dereferences HTML on the
// strength of the mode alone.
base::Error StepParseHTML(const Ext&, const Operands& op, ScriptState& s) {
  TARN_ASSIGN_OR_RETURN(std::string from, s.Regs.Get(op.From));
  base::Result<libob::HTMLDocument> doc = libob::ParseHTML(from);
  if (!doc.ok()) {
    return NewProofError(ProofStatus::FAILED_PARSE, "Failed to parse html from '%v': %v", op.From,
                         doc.error().Message());
  }
  auto result = std::make_shared<FetchResult>();
  result->mode = "html";
  result->HTML = std::make_shared<libob::HTMLDocument>(std::move(*doc));
  s.Fetched = result;
  return {};
}

namespace {

// Gives the text of a scalar and an error for anything else. Integers are tried first, then
// numbers kept as text, whose spelling survives: 1.50 stays 1.50 rather than passing through a
// double.
base::Result<std::string> JSONStringSimple(const jsonw::Value& v) {
  if (std::optional<int64_t> i = JSONInteger(v)) return std::to_string(*i);
  if (const auto* n = v.get<jsonw::NumberText>()) return n->text;
  if (const auto* u = v.get<uint64_t>()) return std::to_string(*u);
  if (const auto* f = v.get<double>()) return base::Format("%v", *f);
  if (const auto* s = v.get<std::string>()) return *s;
  if (const auto* b = v.get<bool>()) return std::string(*b ? "true" : "false");
  return base::Errorf("Non-simple object: %v", v.KindName());
}

std::string Describe(const jsonw::Value& v) { return std::string(v.KindName()); }

}  // namespace

// Walked with an explicit stack of (value, entries left), in document order.
base::Result<std::vector<std::string>> RunSelectorJSON(const Ext& ext, const jsonw::Value& root,
                                                       std::span<const SelectorEntry> entries) {
  // at is the index of the next selector entry to apply to v; once it equals entries.size() the
  // path is complete and v is a match.
  struct Item {
    jsonw::Value v;
    size_t at;
  };
  std::vector<std::string> out;
  std::vector<Item> stack{{root, 0}};
  size_t visited = 0;
  while (!stack.empty()) {
    // The limit is 4194304 items taken off the stack. Repeated all entries multiply the items:
    // four levels of 100 children each would give 100000000 leaves.
    if (++visited > (1u << 22)) return Invalid("JSON selection too large");
    Item it = std::move(stack.back());
    stack.pop_back();
    if (it.at == entries.size()) {
      base::Result<std::string> text = JSONStringSimple(it.v);
      if (text.ok()) {
        out.push_back(std::move(*text));
      } else {
        ext.Debug("JSON could not read object: %v (%v)", text.error().Message(), Describe(it.v));
      }
      continue;
    }
    const SelectorEntry& e = entries[it.at];
    if (e.IsIndex) {
      const jsonw::Array* a = it.v.array();
      if (a == nullptr) {
        ext.Debug("JSON select by index from non-array: %v (%v) (%v)", "not an array", e.Index, Describe(it.v));
        continue;
      }
      const int64_t n = static_cast<int64_t>(a->size());
      // Negative indexes count from the end: with n = 3, -1 becomes 2 and -3 becomes 0, while -4
      // becomes -1 and selects nothing.
      const int64_t i = e.Index < 0 ? n + e.Index : e.Index;
      if (i >= 0 && i < n) stack.push_back({(*a)[static_cast<size_t>(i)], it.at + 1});
    } else if (e.IsKey) {
      const jsonw::Object* o = it.v.object();
      if (o == nullptr) {
        ext.Debug("JSON select by key from non-map: %v (%v) (%v)", "not a map", e.Key, Describe(it.v));
        continue;
      }
      auto m = o->find(e.Key);
      stack.push_back({m == o->end() ? jsonw::Value() : m->second, it.at + 1});
    } else if (e.IsAll) {
      std::vector<jsonw::Value> children;
      if (const jsonw::Array* a = it.v.array()) {
        children = *a;
      } else if (const jsonw::Object* o = it.v.object()) {
        for (const auto& [k, child] : *o) children.push_back(child);
      } else {
        ext.Debug("JSON select could not get children: %v (%v)", "got children of non-container", Describe(it.v));
        continue;
      }
      // Children are pushed in reverse because the stack is last in, first out: for [1,2] the 2
      // goes on first, so 1 and everything below it is finished before 2 starts.
      for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back({*c, it.at + 1});
    } else {
      return Invalid("JSON selector entry must be a string, int, or 'all' {\"contents\":true}");
    }
  }
  return out;
}

base::Error StepSelectorJSON(const Ext& ext, const Operands& op, ScriptState& s) {
  if (!s.Fetched || s.Fetched->mode != "json") return Invalid("Cannot use json selector with non-json fetch result");
  if (op.Selectors.empty()) return Invalid("Json selector list must contain at least 1 element");
  TARN_ASSIGN_OR_RETURN(std::vector<std::string> texts, RunSelectorJSON(ext, s.Fetched->JSON, op.Selectors));
  if (texts.empty()) return NewProofError(ProofStatus::CONTENT_FAILURE, "Json selector did not match any values");
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) joined += (i ? " " : "") + texts[i];
  return s.Regs.Set(op.Into, std::move(joined));
}

namespace {

// Each node's place in document order.
std::vector<int> DocumentOrder(const libob::HTMLDocument& doc) {
  // A preorder walk from node 0, so the document must hold at least one node; RunSelectorCSS
  // checks that first. If node 0 has children 2 and 1, and node 2 has child 3, the visit order is
  // 0, 2, 3, 1 and rank becomes {0, 3, 1, 2}.
  std::vector<int> rank(doc.nodes().size(), 0);
  std::vector<int> stack{0};
  int next = 0;
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    rank[static_cast<size_t>(i)] = next++;
    const auto& children = doc.node(i).children;
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return rank;
}

}  // namespace

base::Result<std::vector<int>> RunSelectorCSS(const libob::HTMLDocument& doc, std::span<const SelectorEntry> entries) {
  if (entries.empty()) return Invalid("CSS selectors array must not be empty");
  if (doc.nodes().empty()) return std::vector<int>{};
  const std::vector<int> rank = DocumentOrder(doc);
  auto by_rank = [&](int a, int b) { return rank[static_cast<size_t>(a)] < rank[static_cast<size_t>(b)]; };
  // The selection starts as node 0 and each entry maps it to a new one. An empty selection does
  // not end the loop, so a malformed later entry is still reported as an error.
  std::vector<int> sel{0};
  for (const SelectorEntry& e : entries) {
    std::vector<int> next;
    if (e.IsIndex) {
      const int64_t n = static_cast<int64_t>(sel.size());
      const int64_t i = e.Index < 0 ? n + e.Index : e.Index;
      if (i >= 0 && i < n) next.push_back(sel[static_cast<size_t>(i)]);
    } else if (e.IsKey) {
      base::Result<CSSSelector> css = CSSSelector::Parse(e.Key);
      if (!css.ok()) return Invalid(base::Format("Invalid CSS selector: %v", css.error().Message()));
      // Roots may be nested: a node inside both an outer and an inner root is reached twice, and
      // seen keeps it to one entry in next.
      std::set<int> seen;
      for (int root : sel) {
        std::vector<int> stack(doc.node(root).children.rbegin(), doc.node(root).children.rend());
        while (!stack.empty()) {
          const int i = stack.back();
          stack.pop_back();
          if (css->Matches(doc, i) && seen.insert(i).second) next.push_back(i);
          const auto& children = doc.node(i).children;
          for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
        }
      }
      // Roots are walked one after another, and after a contents step they need not be in document
      // order. Sorting by rank makes a following index entry count matches as they appear in the
      // page.
      std::sort(next.begin(), next.end(), by_rank);
    } else if (e.IsContents) {
      for (int i : sel) next.insert(next.end(), doc.node(i).children.begin(), doc.node(i).children.end());
    } else {
      return Invalid("CSS selector entry must be a string, int, or 'contents' {\"all\":true}");
    }
    sel = std::move(next);
  }
  return sel;
}

base::Error StepSelectorCSS(const Ext&, const Operands& op, ScriptState& s) {
  if (!s.Fetched || s.Fetched->mode != "html") return Invalid("Cannot use css selector with non-html fetch result");
  const libob::HTMLDocument& doc = *s.Fetched->HTML;
  TARN_ASSIGN_OR_RETURN(std::vector<int> sel, RunSelectorCSS(doc, op.Selectors));
  if (sel.empty()) return NewProofError(ProofStatus::CONTENT_FAILURE, "No elements matched by selector");
  if (sel.size() > 1 && !op.Multi) {
    return NewProofError(ProofStatus::CONTENT_FAILURE, "CSS selector matched too many elements");
  }
  std::vector<std::string> parts;
  for (int i : sel) {
    const libob::HTMLNode& n = doc.node(i);
    // attr wins over data. A node without the attribute adds nothing, so parts can stay empty and
    // the register is then set to an empty string.
    if (!op.Attr.empty()) {
      for (const auto& [k, v] : n.attributes) {
        if (k == op.Attr) parts.push_back(v);
      }
    } else if (op.Data) {
      parts.push_back(n.kind == libob::HTMLNode::Kind::kElement ? n.tag : n.text);
    } else {
      parts.push_back(n.kind == libob::HTMLNode::Kind::kText ? n.text : doc.Text(i));
    }
  }
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) joined += (i ? " " : "") + parts[i];
  return s.Regs.Set(op.Into, std::move(joined));
}

}  // namespace pvl
