// Inline content to Markdown. Styles wrap the core of a run and leave its white space outside
// the markers, since "** word**" is not emphasis in Markdown.
#include "core/importer/blocknote/inline_markdown.h"

#include <string_view>

#include "core/json/write.h"
#include "core/schema/unicode_text.h"

namespace tw::importer {

namespace {

bool style_on(const json::Value& styles, std::string_view name) { return bn_true(styles.find(name)); }

std::string styled_run(const std::string& text, const json::Value& styles, DocumentStats& stats) {
  const std::string_view core = schema::trim_unicode_space(text);
  // Must come before the count below: a coloured run of spaces is returned unchanged and not
  // counted.
  if (core.empty()) return text;
  if (styles.find("textColor") != nullptr || styles.find("backgroundColor") != nullptr) ++stats.colored_runs;
  // Holds only because core is a view into text itself. For " two words  " lead is 1 and core has
  // 9 bytes, so the tail appended at the end starts at byte 10 and holds the last two spaces.
  const size_t lead = static_cast<size_t>(core.data() - text.data());
  std::string wrapped(core);
  const auto wrap = [&wrapped](std::string_view before, std::string_view after) {
    std::string w;
    w.reserve(wrapped.size() + before.size() + after.size());
    w.append(before).append(wrapped).append(after);
    wrapped = std::move(w);
  };
  // Each wrap encloses the result so far, so the order of these lines sets the nesting. Code has
  // to come first, because Markdown shows markers inside backticks as literal characters.
  if (style_on(styles, "code")) wrap("`", "`");
  if (style_on(styles, "bold")) wrap("**", "**");
  if (style_on(styles, "italic")) wrap("*", "*");
  if (style_on(styles, "strike")) wrap("~~", "~~");
  if (style_on(styles, "underline")) wrap("<u>", "</u>");
  std::string out(text.substr(0, lead));
  out += wrapped;
  out.append(text, lead + core.size());
  return out;
}

// Styles, link targets and types are ignored here. A text field wins over content, an object with
// neither adds nothing, and numbers and booleans are written as JSON.
void append_plain(std::string& out, const json::Value* content) {
  if (content == nullptr || content->is_null()) return;
  if (content->is_string()) {
    out += content->as_string();
  } else if (content->is_array()) {
    for (const json::Value& item : content->as_array()) append_plain(out, &item);
  } else if (content->is_object()) {
    if (const std::string* t = bn_text(content->find("text"))) {
      out += *t;
    } else if (const json::Value* inner = content->find("content")) {
      append_plain(out, inner);
    }
  } else {
    json::write_value(out, *content);
  }
}

}  // namespace

// Null or missing content gives the empty text. Links lead back here through blocknote_inline with
// the same stats, so runs and mentions inside them are counted too.
std::string inline_to_markdown(const json::Value* content, DocumentStats& stats) {
  if (content == nullptr || content->is_null()) return {};
  if (content->is_string()) return content->as_string();
  if (content->is_array()) {
    std::string out;
    for (const json::Value& item : content->as_array()) out += blocknote_inline(item, stats);
    return out;
  }
  if (content->is_object()) return blocknote_inline(*content, stats);
  return json::to_text(*content);
}

// An item without a type is handled as text. Unknown types and items without a text member end in
// the plain form at the bottom, which drops their styles.
std::string blocknote_inline(const json::Value& item, DocumentStats& stats) {
  const std::string* type_text = bn_text(bn_member(item, "type"));
  const std::string_view type = type_text != nullptr ? std::string_view(*type_text) : std::string_view("text");
  if (type == "pageLink") {
    ++stats.mentions;
    const json::Value* props = bn_member(item, "props");
    // The lookups below need an object, so other props are handled as missing and the link is
    // still written, with an empty title and id.
    if (props != nullptr && !props->is_object()) props = nullptr;
    // An empty kind must count as missing, or the address would lack its middle part instead of
    // falling back to entry.
    const std::string* kind = props != nullptr ? bn_non_empty_text(props->find("kind")) : nullptr;
    const std::string* title = props != nullptr ? bn_text(props->find("title")) : nullptr;
    const std::string* id = props != nullptr ? bn_text(props->find("id")) : nullptr;
    std::string out = "[";
    if (title != nullptr) out += *title;
    out += "](twk://";
    out += kind != nullptr ? std::string_view(*kind) : std::string_view("entry");
    out += '/';
    if (id != nullptr) out += *id;
    out += ')';
    return out;
  }
  if (type == "link") {
    std::string out = "[";
    out += inline_to_markdown(bn_member(item, "content"), stats);
    out += "](";
    if (const std::string* href = bn_text(bn_member(item, "href"))) out += *href;
    out += ')';
    return out;
  }
  if (type == "text") {
    if (const json::Value* text_field = bn_member(item, "text")) {
      static const std::string kEmpty;
      // A text member that is not a string gives the empty text; content is not tried in its
      // place.
      const std::string& text = text_field->is_string() ? text_field->as_string() : kEmpty;
      const json::Value* styles = item.find("styles");
      if (styles == nullptr || !styles->is_object()) return text;
      return styled_run(text, *styles, stats);
    }
  }
  if (item.is_string()) return item.as_string();
  return inline_plain_text(&item);
}

std::string inline_plain_text(const json::Value* content) {
  std::string out;
  append_plain(out, content);
  return out;
}

}  // namespace tw::importer
