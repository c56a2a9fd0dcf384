/*
 * Reads SVG text in one forward pass and collects problem messages in the order met. run() hands
 * each stretch of text to text() or markup(), and markup() picks a reader by the opening
 * characters; a reader that succeeds leaves pos_ after what it read. add() records a problem and
 * lets the reading go on, while reader_error() records one and returns false, which ends the run.
 * Start tags push onto open_ and bindings_ and end tags pop both, so a prefix resolves to its
 * innermost declaration. Elements of the SVG namespace go, with their unescaped attributes, to
 * design::check_skin_markup.
 */
#include "core/tarnwick-core/attachments/svg_check.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/design/skin_markup.h"

namespace tw::core {
namespace {

// The prefix "xml" has this meaning without a declaration; resolve() returns it before it looks at
// any binding, so a document cannot rebind the prefix.
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kProcessingInstruction =
    "Processing instructions (<?…?>) are not allowed in an SVG file.";

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool all_xml_space(std::string_view text) {
  for (char c : text) {
    if (!is_xml_space(c)) return false;
  }
  return true;
}

// A byte of a tag or attribute name: anything but white space and the characters that end or
// delimit names in markup. Bytes of UTF-8 sequences pass, so names in any script read whole.
bool is_name_byte(char c) {
  switch (c) {
    case '<': case '>': case '/': case '=': case '"': case '\'': case '&': case '?': case '!':
    case '[': case ']': case ';': case '(': case ')': case '{': case '}': case '`': case ',':
      return false;
    default:
      // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
      // compare below 0x20 and be refused as a control character.
      return !is_xml_space(c) && static_cast<unsigned char>(c) >= 0x20;
  }
}

// Digits, "-", "." and ":" may stand inside a name but not begin it: "a1" passes, "1a" does not.
bool is_name_start(char c) { return is_name_byte(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.' && c != ':'; }

// A name: a name start, then name bytes, with at most one ":" that neither starts nor ends it.
bool is_xml_name(std::string_view name) {
  // The empty test has to come first, because front() and back() are undefined on an empty view.
  if (name.empty() || !is_name_start(name.front()) || name.back() == ':') return false;
  size_t colons = 0;
  for (char c : name) {
    if (!is_name_byte(c)) return false;
    if (c == ':') ++colons;
  }
  return colons <= 1;
}

bool is_xml_char(uint32_t c) {
  // The character range of XML 1.0: it leaves out NUL, the other control characters below space
  // except tab, LF and CR, the surrogates, U+FFFE and U+FFFF.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The character a reference's name ("#65", "#x41") stands for; none when it names no character.
std::optional<uint32_t> character_reference(std::string_view name) {
  if (name.size() < 2 || name.front() != '#') return std::nullopt;
  // Only a lower-case "x" marks hex, as in XML; "#X41" is read as decimal and fails at the "X".
  const bool hex = name[1] == 'x';
  std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + d;
    // Testing after each digit keeps the sum from overflowing however many digits follow: a value
    // of at most 0x10FFFF times 16 plus 15 still fits 32 bits. "#x41" goes 4, then 4 * 16 + 1 =
    // 65, the letter A.
    if (value > 0x10FFFF) return std::nullopt;
  }
  // "#0" and "#xD800" have good digits but end here, since neither is a character XML allows.
  return is_xml_char(value) ? std::optional<uint32_t>(value) : std::nullopt;
}

std::optional<char> predefined_entity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  return std::nullopt;
}

// An attribute value with its references replaced; none when one is not a character reference
// or one of the five the XML standard predefines, or a "&" starts no reference.
std::optional<std::string> unescape(std::string_view raw) {
  std::string out;
  // The result cannot outgrow this: the shortest reference, such as "&lt;" or "&#9;", takes four
  // bytes, and a UTF-8 character takes at most four.
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out.push_back(raw[i]);
      continue;
    }
    const size_t semi = raw.find(';', i + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view name = raw.substr(i + 1, semi - i - 1);
    if (auto c = predefined_entity(name)) {
      out.push_back(*c);
    } else if (auto ch = character_reference(name)) {
      platform::append_utf8(out, static_cast<char32_t>(*ch));
    } else {
      return std::nullopt;
    }
    // The loop's own step then passes the ";". Replaced text is not read again, so "&amp;lt;"
    // becomes "&lt;" and not "<".
    i = semi;
  }
  return out;
}

// The value is a view into the text being read and must not outlive it; its references are still
// unreplaced, so users call unescape() first.
struct RawAttribute {
  std::string name;
  std::string_view value;  // as written, between its quotes
};

// The attributes of a tag's inside after its name, or the reader's error text.
struct TagAttributes {
  std::vector<RawAttribute> attributes;
  // When this is set, the list above still holds the attributes read before the fault, and
  // check_element() checks those too.
  std::optional<std::string> error;
};

TagAttributes read_attributes(std::string_view rest) {
  TagAttributes out;
  size_t i = 0;
  for (;;) {
    const size_t start = i;
    while (i < rest.size() && is_xml_space(rest[i])) ++i;
    if (i == rest.size()) return out;
    // No white space was passed, as in x="1"y="2", or when the element name stops at a byte no
    // name may hold, as in <g,x>. The end-of-tag test above comes first, so a tag may end right
    // after a value.
    if (i == start) {
      out.error = "attributes must be separated by white space";
      return out;
    }
    const size_t name_start = i;
    while (i < rest.size() && is_name_byte(rest[i])) ++i;
    std::string name(rest.substr(name_start, i - name_start));
    if (!is_xml_name(name)) {
      out.error = name.empty() ? std::string("an attribute has no name") : fmt::format("{} is not a name", name);
      return out;
    }
    while (i < rest.size() && is_xml_space(rest[i])) ++i;
    if (i == rest.size() || rest[i] != '=') {
      out.error = fmt::format("{} has no value", name);
      return out;
    }
    ++i;
    while (i < rest.size() && is_xml_space(rest[i])) ++i;
    if (i == rest.size() || (rest[i] != '"' && rest[i] != '\'')) {
      out.error = fmt::format("the value of {} is not in quotes", name);
      return out;
    }
    const char quote = rest[i++];
    const size_t close = rest.find(quote, i);
    if (close == std::string_view::npos) {
      out.error = fmt::format("the value of {} is not closed", name);
      return out;
    }
    const std::string_view value = rest.substr(i, close - i);
    // tag_inside() skips quoted text whole, so a raw "<" in a value is first caught here. "&lt;"
    // passes, because the value is not unescaped yet.
    if (value.find('<') != std::string_view::npos) {
      out.error = fmt::format("the value of {} holds \"<\"", name);
      return out;
    }
    // Names are compared byte for byte, as XML does, so x and X count as two different attributes
    // here.
    for (const RawAttribute& seen : out.attributes) {
      if (seen.name == name) {
        out.error = fmt::format("{} is written twice", name);
        return out;
      }
    }
    out.attributes.push_back({std::move(name), value});
    i = close + 1;
  }
}

struct Binding {
  std::string prefix;  // "" for the default namespace
  std::string uri;     // "" when the declaration takes a binding away
};

// Serves one run() only: the problems are moved out at the end and the position and stacks are not
// reset. It keeps a view, so the text must outlive it.
class SvgReader {
 public:
  explicit SvgReader(std::string_view text) : text_(text) {}

  std::vector<std::string> run() {
    // A byte-order mark is not part of the document.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    while (pos_ < text_.size()) {
      const bool ok = text_[pos_] == '<' ? markup() : this->text();
      // Any event clears this, even a blank line, so an XML declaration is accepted only at the
      // very start or right after a byte-order mark.
      first_event_ = false;
      if (!ok) return std::move(problems_);
    }
    if (!open_.empty()) {
      problems_.push_back(fmt::format("The file is not well-formed XML ({}).",
                                      fmt::format("the element <{}> is not closed", open_.back().name)));
      return std::move(problems_);
    }
    // Said only when nothing else was found: a file holding just "hello" gets the message about
    // text outside <svg> and not this one as well.
    if (top_level_ == 0 && problems_.empty()) problems_.emplace_back("The file has no <svg> element.");
    return std::move(problems_);
  }

 private:
  struct Open {
    std::string name;
    size_t bindings;  // the number of bindings before its own
  };

  // Returns false in every case, so that a reader can record the fault and stop the run in one
  // return statement.
  bool reader_error(std::string_view what) {
    problems_.push_back(fmt::format("The file is not well-formed XML ({}).", what));
    return false;
  }
  void add(std::string problem) { problems_.push_back(std::move(problem)); }

  // From `pos_` to the end of `end` (searched from `from`); false when `end` never comes.
  bool skip_past(std::string_view end, size_t from) {
    // On failure pos_ stays where it was; the caller turns the false into a reader error.
    const size_t at = text_.find(end, from);
    if (at == std::string_view::npos) return false;
    pos_ = at + end.size();
    return true;
  }

  bool text() {
    size_t end = text_.find('<', pos_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view run = text_.substr(pos_, end - pos_);
    pos_ = end;
    while (!run.empty()) {
      const size_t amp = run.find('&');
      // Each stretch between references is tested by itself, so "a &lt; b" outside the element
      // adds the message twice, for "a " and for " b". With no "&" left, the count is npos and the
      // whole rest is tested.
      if (depth_ == 0 && !all_xml_space(run.substr(0, amp))) add("Text outside <svg> is not allowed.");
      if (amp == std::string_view::npos) break;
      const size_t semi = run.find(';', amp + 1);
      if (semi == std::string_view::npos) return reader_error("a \"&\" in text starts no reference");
      const std::string_view name = run.substr(amp + 1, semi - amp - 1);
      if (name.empty()) return reader_error("a reference in text has no name");
      if (!name.starts_with('#') && !predefined_entity(name)) {
        add(fmt::format("The entity &{}; is not allowed in an SVG file.", name));
      }
      run = run.substr(semi + 1);
    }
    return true;
  }

  bool markup() {
    const std::string_view rest = text_.substr(pos_);
    if (rest.starts_with("<!--")) {
      // Searching starts after the four bytes of "<!--", so "<!-->" does not count as a closed
      // comment.
      const size_t end = text_.find("--", pos_ + 4);
      if (end == std::string_view::npos) return reader_error("a comment is not closed");
      if (end + 2 >= text_.size() || text_[end + 2] != '>') return reader_error("\"--\" inside a comment");
      pos_ = end + 3;
      return true;
    }
    if (rest.starts_with("<![CDATA[")) {
      add("CDATA is not allowed in an SVG file.");
      return skip_past("]]>", pos_ + 9) || reader_error("a CDATA section is not closed");
    }
    if (rest.starts_with("<!DOCTYPE")) {
      add("A DOCTYPE or entity is not allowed in an SVG file.");
      return skip_doctype();
    }
    // Must follow the three tests above, which all begin with "<!" too.
    if (rest.starts_with("<!")) return reader_error("\"<!\" starts no comment, CDATA or DOCTYPE");
    if (rest.starts_with("<?")) return instruction();
    if (rest.starts_with("</")) return end_tag();
    return start_tag();
  }

  // Past the DOCTYPE's closing ">", which may follow an internal subset in brackets and quoted
  // texts holding ">".
  bool skip_doctype() {
    size_t i = pos_ + 9;
    int brackets = 0;
    // For <!DOCTYPE svg [<!ENTITY x "<script>">]> the "[" raises the count to 1, the quoted text
    // is skipped whole, the ">" of the ENTITY is passed over inside the brackets, "]" brings the
    // count back to 0 and the last ">" ends it.
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == '"' || c == '\'') {
        const size_t close = text_.find(c, i + 1);
        if (close == std::string_view::npos) break;
        i = close + 1;
        continue;
      }
      if (c == '[') ++brackets;
      if (c == ']' && brackets > 0) --brackets;
      if (c == '>' && brackets == 0) {
        pos_ = i + 1;
        return true;
      }
      ++i;
    }
    return reader_error("a DOCTYPE is not closed");
  }

  bool instruction() {
    const size_t end = text_.find("?>", pos_ + 2);
    if (end == std::string_view::npos) return reader_error("a processing instruction is not closed");
    std::string_view inside = text_.substr(pos_ + 2, end - pos_ - 2);
    size_t target_end = 0;
    while (target_end < inside.size() && !is_xml_space(inside[target_end])) ++target_end;
    const bool declaration = inside.substr(0, target_end) == "xml";
    pos_ = end + 2;
    if (!declaration || !first_event_) add(std::string(kProcessingInstruction));
    return true;
  }

  // The inside of the tag that starts at `pos_` (after "<" or "</", up to its ">"), with `pos_`
  // moved past it; none when no ">" closes it. Quoted values may hold ">".
  std::optional<std::string_view> tag_inside(size_t skip) {
    size_t i = pos_ + skip;
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == '"' || c == '\'') {
        const size_t close = text_.find(c, i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        i = close + 1;
        continue;
      }
      if (c == '>') {
        const std::string_view inside = text_.substr(pos_ + skip, i - pos_ - skip);
        pos_ = i + 1;
        return inside;
      }
      // A "<" outside quotes means the tag before it was left open, as in "<g <rect/>".
      if (c == '<') return std::nullopt;
      ++i;
    }
    return std::nullopt;
  }

  bool end_tag() {
    auto inside = tag_inside(2);
    if (!inside) return reader_error("an end tag is not closed");
    size_t n = 0;
    while (n < inside->size() && is_name_byte((*inside)[n])) ++n;
    const std::string_view name = inside->substr(0, n);
    if (!all_xml_space(inside->substr(n)) || !is_xml_name(name)) return reader_error("an end tag is not well-formed");
    if (open_.empty()) return reader_error(fmt::format("the end tag </{}> has no start tag", name));
    if (open_.back().name != name) {
      return reader_error(fmt::format("the end tag </{}> does not match <{}>", name, open_.back().name));
    }
    // Drops what the matching start tag declared, so its prefixes end with the element.
    bindings_.resize(open_.back().bindings);
    open_.pop_back();
    if (depth_ > 0) --depth_;
    return true;
  }

  std::optional<std::string_view> resolve(std::string_view prefix) const {
    if (prefix == "xml") return kXmlNamespace;
    // Newest first, so an inner declaration hides an outer one. The view returned points into
    // bindings_ and is good only until that list changes.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->prefix == prefix) {
        if (it->uri.empty()) return std::nullopt;
        return std::string_view(it->uri);
      }
    }
    return std::nullopt;
  }

  bool start_tag() {
    auto inside = tag_inside(1);
    if (!inside) return reader_error("a tag is not closed");
    const bool empty = inside->ends_with('/');
    if (empty) inside = inside->substr(0, inside->size() - 1);
    size_t n = 0;
    while (n < inside->size() && is_name_byte((*inside)[n])) ++n;
    const std::string name(inside->substr(0, n));
    if (!is_xml_name(name)) {
      return reader_error(name.empty() ? std::string("a \"<\" starts no tag") : fmt::format("<{}> is not a name", name));
    }
    const size_t colon = name.find(':');
    const std::string local = colon == std::string::npos ? name : name.substr(colon + 1);

    if (depth_ == 0) {
      ++top_level_;
      if (top_level_ != 1 || local != "svg") add("The file must be one <svg> element.");
    }
    TagAttributes attrs = read_attributes(inside->substr(n));

    // The element's own declarations bind before its name is resolved.
    const size_t before = bindings_.size();
    for (const RawAttribute& a : attrs.attributes) {
      if (a.name != "xmlns" && !a.name.starts_with("xmlns:")) continue;
      auto uri = unescape(a.value);
      if (!uri) continue;
      // "xmlns:" is six bytes, so "xmlns:h" binds "h". The default namespace is kept under the
      // empty prefix, which is what an unprefixed element name looks up.
      bindings_.push_back({a.name == "xmlns" ? std::string() : a.name.substr(6), std::move(*uri)});
    }
    if (!empty) {
      // An empty element has no end tag to pop it, so it is never pushed, and its bindings are
      // dropped at the end of this method instead.
      open_.push_back({name, before});
      ++depth_;
    }
    const auto ns = resolve(colon == std::string::npos ? std::string_view() : std::string_view(name).substr(0, colon));
    if (!ns || *ns != design::kSvgNamespace) {
      add(fmt::format("<{}> is not an SVG element.", name));
    } else {
      check_element(local, attrs);
    }
    if (empty) bindings_.resize(before);
    return true;
  }

  void check_element(const std::string& local, const TagAttributes& attrs) {
    std::vector<design::MarkupAttribute> plain;
    for (const RawAttribute& a : attrs.attributes) {
      auto value = unescape(a.value);
      if (!value) {
        add(fmt::format("The value of {} is not well-formed.", a.name));
        continue;
      }
      if (a.name == "xmlns") {
        // An unprefixed element with a foreign xmlns was already refused in start_tag(); this
        // covers a prefixed SVG element that declares one for its children.
        if (schema::trim_unicode_space(*value) != design::kSvgNamespace) add("The file must use the SVG namespace only.");
        continue;
      }
      if (a.name.starts_with("xmlns:")) {
        if (a.name != "xmlns:xlink" || schema::trim_unicode_space(*value) != design::kXlinkNamespace) {
          add(fmt::format("The namespace {} is not allowed in an SVG file.", a.name));
        }
        continue;
      }
      // Declaring xlink is allowed but using it is not: xlink:href ends here like any other
      // prefixed attribute.
      if (a.name.find(':') != std::string::npos) {
        add(fmt::format("The attribute {} is not allowed on <{}>.", a.name, local));
        continue;
      }
      // The check sees the value with references replaced, so "&#106;avascript:x" arrives as
      // "javascript:x".
      plain.emplace_back(a.name, std::move(*value));
    }
    // Does not end the reading: tag_inside() has already moved past the whole tag, so what follows
    // can still be read.
    if (attrs.error) add(fmt::format("An attribute on <{}> is not well-formed ({}).", local, *attrs.error));
    for (std::string& problem : design::check_skin_markup(local, true, plain)) add(std::move(problem));
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool first_event_ = true;
  // Rises and falls together with open_; zero means the reader is outside the top element.
  size_t depth_ = 0;
  size_t top_level_ = 0;
  std::vector<Open> open_;
  // A stack of the declarations in force, innermost last; each Open remembers the length to cut it
  // back to.
  std::vector<Binding> bindings_;
  std::vector<std::string> problems_;
};

}  // namespace

// Each call has its own reader and shares no state. The messages own their text, so the input is
// needed only during the call.
std::vector<std::string> check_svg(std::string_view text) { return SvgReader(text).run(); }

}  // namespace tw::core
