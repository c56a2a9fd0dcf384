// The skin markup parse over gumbo. Gumbo runs the HTML5 tokenizer and tree construction and
// hands back a finished tree; the collector here walks that tree without recursion and turns it
// into nodes in creation order, with the line of the token that made each one.
//
// Creation order comes from gumbo's allocator: every node is allocated when the tree construction
// creates it, so the last allocation sequence number of a node's address orders the nodes exactly
// as they were made, wherever the tree construction later put them.
//
// Lines are worked out from byte offsets into the text (gumbo's own line count treats a lone CR
// differently): an element made by its own start tag counts at that tag's ">"; an implied element
// starts at the tag that caused it; a re-created formatting element (reconstructed, or copied by
// the adoption agency) counts at the next node made after it by a token of its own, or, for an
// adoption-agency copy that gumbo closed with an end tag, at that end tag.
//
// Where gumbo differs from the current standard, the collector keeps to the standard:
// - it treats noscript as if scripting were off; with scripting on, everything inside a noscript
//   is text, so the collector drops what lies inside one;
// - it adds an html start tag's attributes to the root element; that is the one finding.
#include "core/tarnwick-core/design/markup_parse.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <utility>

namespace tw::core::design {
namespace {

// Gumbo's allocations of node size, in the order they were made; an address handed out again
// counts at its latest place.
struct AllocationLog {
  std::vector<const void*> nodes;
};

void* logged_allocate(void* userdata, size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr && size == sizeof(GumboNode)) static_cast<AllocationLog*>(userdata)->nodes.push_back(p);
  return p;
}

void logged_free(void*, void* p) { std::free(p); }

// The offsets at which a new line begins: after each LF, each lone CR and each CR LF pair.
class LineMap {
 public:
  explicit LineMap(std::string_view text) : text_(text) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
        starts_.push_back(i + 1);
      }
    }
  }

  // The 1-based line of the byte at `offset`.
  uint64_t line_at(size_t offset) const {
    return 1 + static_cast<uint64_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin());
  }

  // The line of the ">" that ends the tag beginning at `offset` (a "<"), read with the tokenizer's
  // rules for where a quoted value can start: only after "=" in an attribute. A tag that never
  // ends counts at the end of the text.
  uint64_t tag_end_line(size_t offset) const { return line_at(tag_end(offset)); }

  // The offset of the ">" that ends the tag beginning at `offset`, or the text's size.
  size_t tag_end(size_t offset) const {
    size_t i = offset + 1;
    while (i < text_.size() && !is_tag_blank(text_[i]) && text_[i] != '>') ++i;
    return attributes_end(i);
  }

  // The offset of the ">" that ends a tag whose attributes are read from `i` on.
  size_t attributes_end(size_t i) const {
    const std::string_view t = text_;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '>') return i;
      if (is_tag_blank(c) || c == '/') {
        ++i;
        continue;
      }
      // An attribute name (its first byte may be "="), then perhaps "=" and a value.
      ++i;
      while (i < t.size() && !is_tag_blank(t[i]) && t[i] != '/' && t[i] != '>' && t[i] != '=') ++i;
      while (i < t.size() && is_tag_blank(t[i])) ++i;
      if (i >= t.size() || t[i] != '=') continue;
      ++i;
      while (i < t.size() && is_tag_blank(t[i])) ++i;
      if (i < t.size() && (t[i] == '"' || t[i] == '\'')) {
        const size_t close = t.find(t[i], i + 1);
        if (close == std::string_view::npos) return t.size();
        i = close + 1;
      } else {
        while (i < t.size() && !is_tag_blank(t[i]) && t[i] != '>') ++i;
      }
    }
    return t.size();
  }

 private:
  static bool is_tag_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
};

constexpr unsigned kRecreated = GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT | GUMBO_INSERTION_ADOPTION_AGENCY_CLONED;
constexpr unsigned kImplied = GUMBO_INSERTION_IMPLIED | GUMBO_INSERTION_CONVERTED_FROM_END_TAG;

std::string markup_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The element's local name: gumbo's name for the tags it knows, else the name as written in its
// start tag, lower-cased; SVG names then in the case the standard's adjustment gives them.
std::string element_name(const GumboElement& e) {
  std::string name;
  if (e.tag != GUMBO_TAG_UNKNOWN) {
    name = gumbo_normalized_tagname(e.tag);
  } else if (e.original_tag.data != nullptr && e.original_tag.length > 0) {
    GumboStringPiece piece = e.original_tag;
    gumbo_tag_from_original_text(&piece);
    name = markup_lower(std::string_view(piece.data, piece.length));
  }
  if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
    const GumboStringPiece piece{name.data(), name.size()};
    if (const char* adjusted = gumbo_normalize_svg_tagname(&piece)) name = adjusted;
  }
  return name;
}

std::string attribute_name(const GumboAttribute& a) {
  switch (a.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK: return std::string("xlink:") + a.name;
    case GUMBO_ATTR_NAMESPACE_XML: return std::string("xml:") + a.name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      return std::string_view(a.name) == "xmlns" ? std::string(a.name) : std::string("xmlns:") + a.name;
    case GUMBO_ATTR_NAMESPACE_NONE: break;
  }
  return a.name;
}

const GumboVector* children_of(const GumboNode* node) {
  switch (node->type) {
    case GUMBO_NODE_DOCUMENT: return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: return &node->v.element.children;
    default: return nullptr;
  }
}

bool is_element(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

struct Seen {
  const GumboNode* node;
  uint64_t sequence;
};

// The html start tags whose attributes gumbo added to the root: one finding per tag, at its ">".
// The root's attributes are grouped by the tag their name stands in.
void root_findings(const GumboNode* root, const LineMap& lines, std::vector<MarkupFinding>& findings) {
  if (root == nullptr || !is_element(root)) return;
  std::vector<size_t> starts;
  const GumboVector& attrs = root->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    starts.push_back(static_cast<const GumboAttribute*>(attrs.data[i])->name_start.offset);
  }
  std::sort(starts.begin(), starts.end());
  size_t tag_end = 0;
  bool open = false;
  for (size_t start : starts) {
    if (open && start < tag_end) continue;
    // Reading on from the attribute's name reaches the ">" of the tag it stands in.
    tag_end = lines.attributes_end(start);
    open = true;
    findings.push_back({"<html>", lines.line_at(tag_end)});
  }
}

}  // namespace

SkinMarkupParse parse_skin_markup(std::string_view text) {
  SkinMarkupParse out;
  AllocationLog log;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = logged_allocate;
  options.deallocator = logged_free;
  options.userdata = &log;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  // Parse errors are dropped; keeping none saves their records.
  options.max_errors = 0;
  GumboOutput* parsed = gumbo_parse_with_options(&options, text.data(), text.size());
  if (parsed == nullptr) return out;
  const LineMap lines(text);
  std::unordered_map<const void*, uint64_t> sequence;
  for (size_t i = 0; i < log.nodes.size(); ++i) sequence[log.nodes[i]] = i;

  // Every node of the tree with its allocation number, without what lies inside a noscript; the
  // walk keeps its own stack.
  std::vector<Seen> seen;
  std::vector<const GumboNode*> stack;
  if (parsed->root != nullptr) {
    if (const GumboVector* top = children_of(parsed->root)) {
      for (unsigned i = top->length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(top->data[i]));
    }
  }
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    const auto at = sequence.find(node);
    seen.push_back({node, at == sequence.end() ? 0 : at->second});
    if (is_element(node) && node->v.element.tag == GUMBO_TAG_NOSCRIPT &&
        node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML) {
      continue;
    }
    if (const GumboVector* kids = children_of(node)) {
      for (unsigned i = kids->length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids->data[i]));
    }
  }
  std::stable_sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.sequence < b.sequence; });

  // The line of the token that made a node by itself: a start tag at its ">", text where it
  // begins. Zero for a node some other token made.
  auto own_line = [&](const GumboNode* node) -> uint64_t {
    if (!is_element(node)) {
      if (node->type == GUMBO_NODE_COMMENT) return 0;
      return lines.line_at(node->v.text.start_pos.offset);
    }
    const GumboElement& e = node->v.element;
    if ((node->parse_flags & (kRecreated | kImplied)) != 0 || e.original_tag.length == 0) return 0;
    return lines.tag_end_line(e.start_pos.offset);
  };

  for (size_t k = 0; k < seen.size(); ++k) {
    const GumboNode* node = seen[k].node;
    if (!is_element(node)) continue;
    const GumboElement& e = node->v.element;
    uint64_t line = own_line(node);
    if (line == 0 && (node->parse_flags & kRecreated) != 0) {
      if ((node->parse_flags & GUMBO_INSERTION_ADOPTION_AGENCY_CLONED) != 0 && e.original_end_tag.length > 0) {
        line = lines.tag_end_line(e.end_pos.offset);
      }
      for (size_t j = k + 1; line == 0 && j < seen.size(); ++j) line = own_line(seen[j].node);
      if (line == 0) line = lines.tag_end_line(e.start_pos.offset);
    } else if (line == 0) {
      // An implied element: gumbo places it at the tag that caused it.
      const size_t at = e.start_pos.offset;
      line = at < text.size() && text[at] == '<' ? lines.tag_end_line(at) : lines.line_at(at);
    }
    MarkupNode made;
    made.name = element_name(e);
    made.in_svg = e.tag_namespace == GUMBO_NAMESPACE_SVG;
    made.line = line;
    made.attributes.reserve(e.attributes.length);
    for (unsigned i = 0; i < e.attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
      made.attributes.emplace_back(attribute_name(*a), a->value);
    }
    out.nodes.push_back(std::move(made));
  }
  root_findings(parsed->root, lines, out.findings);
  gumbo_destroy_output(&options, parsed);
  return out;
}

}  // namespace tw::core::design
