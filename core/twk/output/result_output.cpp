/*
 * Turns a JSON result into indented JSON or readable lines and writes it to a stream. In text
 * form, object members go to render_member and list elements to render_list_item; these two and
 * render_json_as_text call one another down the tree, appending to one string and passing the
 * depth along. Parts that hold finished JSON text are parsed by expanded before they are rendered,
 * as the renderers choose a layout by the kind of each value. described_result_text takes the
 * description members out, puts them first and sends the rest the same way. The JSON form goes
 * round the renderers, so it keeps what they hide.
 */
#include "core/twk/output/result_output.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/json/write.h"
#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"

namespace tw::cli {
namespace {

// Counted in characters, not bytes: a text of 120 stays on the item's line, one of 121 goes below
// it.
constexpr size_t kItemFieldMaxChars = 120;

// Two spaces per level, written straight into the text.
void put_indent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

// Null counts as a scalar, so a list such as [1,null,"x"] still fits one line, as "1, -, x".
bool is_scalar(const json::Value& v) { return !v.is_array() && !v.is_object(); }

// Lines of a text split at line feeds; a carriage return before a line feed is dropped and a
// final line feed starts no further line.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // An empty text gives no lines, "one\r\ntwo\r\n" gives "one" and "two", and "a\n\nb" keeps its
  // empty middle line.
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // The last line has no line feed to step over. Without this exit, npos + 1 would wrap to 0,
    // nothing would be removed and the loop would not end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// What json_value_text gives, appended without a text of its own in between.
void put_value_text(std::string& out, const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::Null: out += '-'; return;
    case json::Value::Kind::String: out += value.as_string(); return;
    case json::Value::Kind::Bool: out += value.as_bool() ? "true" : "false"; return;
    default: out += json::to_text(value); return;
  }
}

void put_scalars_joined(std::string& out, const json::Array& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    put_value_text(out, items[i]);
  }
}

// True for an empty list as well; both callers drop empty lists before they ask.
bool all_scalars(const json::Array& items) {
  for (const json::Value& v : items) {
    if (!is_scalar(v)) return false;
  }
  return true;
}

void render_member(const std::string& key, const json::Value& v, int depth, std::string& out) {
  // Nulls and empty containers leave no line, but an empty string does: it prints the key, a colon
  // and a space.
  if (key == "undo" || v.is_null()) return;
  if (v.is_string()) {
    const std::string& s = v.as_string();
    put_indent(out, depth);
    out += key;
    // One line feed anywhere, even at the very end, moves the text below its key, one level
    // deeper.
    if (s.find('\n') != std::string::npos) {
      out += ":\n";
      for (std::string_view line : text_lines(s)) {
        put_indent(out, depth + 1);
        out += line;
        out += '\n';
      }
    } else {
      out += ": ";
      out += s;
      out += '\n';
    }
    return;
  }
  if (v.is_array()) {
    const json::Array& items = v.as_array();
    if (items.empty()) return;
    put_indent(out, depth);
    out += key;
    if (all_scalars(items)) {
      out += ": ";
      put_scalars_joined(out, items);
      out += '\n';
      return;
    }
    out += " (";
    out += std::to_string(items.size());
    out += "):\n";
    for (const json::Value& item : items) render_list_item(item, depth + 1, out);
    return;
  }
  if (v.is_object()) {
    if (v.as_object().empty()) return;
    put_indent(out, depth);
    out += key;
    out += ":\n";
    // Nested objects come back through render_member for each of their members, so "undo" is
    // dropped at any depth.
    render_json_as_text(v, depth + 1, out);
    return;
  }
  put_indent(out, depth);
  out += key;
  out += ": ";
  put_value_text(out, v);
  out += '\n';
}

// These keys are hidden whether or not the label used them: an item with both a name and a title
// shows the name only. Of the keys ending in "_id", session_id can come back in the brackets at
// the end of the line.
bool hidden_item_key(std::string_view key) {
  for (std::string_view k : {"id", "icon", "name", "title", "entry_title", "summary", "undo"}) {
    if (key == k) return true;
  }
  return key.ends_with("_id");
}

// Lets callers copy a branch as it stands instead of walking and rebuilding it.
bool holds_raw(const json::Value& v) {
  if (v.is_raw()) return true;
  if (v.is_array()) return std::any_of(v.as_array().begin(), v.as_array().end(), holds_raw);
  if (v.is_object()) {
    return std::any_of(v.as_object().begin(), v.as_object().end(), [](const auto& m) { return holds_raw(m.second); });
  }
  return false;
}

// `v` as expand_raw gives it, each finished text read once, with only the lists and objects on
// the way to such a text made anew (the rest is copied as it stands).
json::Value expanded(const json::Value& v) {
  if (v.is_raw()) {
    // expand_raw changes its argument, and `v` is const, so it works on a copy.
    json::Value document = v;
    json::expand_raw(document);
    return document;
  }
  if (v.is_array()) {
    json::Array items;
    items.reserve(v.as_array().size());
    for (const json::Value& e : v.as_array()) items.push_back(holds_raw(e) ? expanded(e) : e);
    return json::Value(std::move(items));
  }
  if (v.is_object()) {
    json::Object members;
    members.reserve(v.as_object().size());
    for (const auto& [key, e] : v.as_object()) members.emplace_back(key, holds_raw(e) ? expanded(e) : e);
    return json::Value(std::move(members));
  }
  return v;
}

std::string pretty_json(const json::Value& v) { return json::indent_json(json::to_text(v)) + "\n"; }

}  // namespace

std::string json_value_text(const json::Value& value) {
  std::string out;
  put_value_text(out, value);
  return out;
}

// Puts label, small fields and id on one line, for example "- Dune  · rating: 5  [e1]", and then
// the larger fields below. An element that is not an object gets only a dash and its value.
void render_list_item(const json::Value& item, int depth, std::string& out) {
  if (!item.is_object()) {
    put_indent(out, depth);
    out += "- ";
    put_value_text(out, item);
    out += '\n';
    return;
  }
  std::string label;
  // The space after the icon separates it from a name; when no name follows, the trim below takes
  // it off again.
  if (const json::Value* icon = item.find("icon"); icon && icon->is_string()) label = icon->as_string() + " ";
  for (std::string_view k : {"name", "title", "entry_title", "summary"}) {
    const json::Value* v = item.find(k);
    // A member of another kind is passed over, not printed: with {"name":3,"title":"Book"} the
    // label is "Book".
    if (v && v->is_string()) {
      label += v->as_string();
      break;
    }
  }
  put_indent(out, depth);
  out += "- ";
  out += schema::trim_unicode_space(label);

  // The small fields follow the label on its line; the larger ones go below it, in key order.
  std::vector<const std::pair<std::string, json::Value>*> larger;
  bool first_field = true;
  // Writes the separator and the key, then returns the output so that the caller appends the value
  // directly behind them. The first separator has two spaces in front to set the fields off from
  // the label.
  const auto field = [&](const std::string& key) -> std::string& {
    out += first_field ? "  · " : " · ";
    first_field = false;
    out += key;
    out += ": ";
    return out;
  };
  for (const auto& member : item.as_object()) {
    const auto& [key, v] = member;
    if (hidden_item_key(key) || v.is_null()) continue;
    if (v.is_array() && v.as_array().empty()) continue;
    if (v.is_object() && v.as_object().empty()) continue;
    if (v.is_string() && v.as_string().find('\n') == std::string::npos &&
        platform::char_count(v.as_string()) <= kItemFieldMaxChars) {
      field(key) += v.as_string();
    } else if (v.is_bool() || v.is_number()) {
      put_value_text(field(key), v);
    } else if (v.is_array() && all_scalars(v.as_array())) {
      put_scalars_joined(field(key), v.as_array());
    } else {
      // Only the address is kept. It points into the item's own object, so `member` in this loop
      // has to stay a reference.
      larger.push_back(&member);
    }
  }
  // An id that is not a string prints no brackets and also blocks the fallback: session_id is used
  // only when the item has no id member at all.
  const json::Value* id = item.find("id");
  if (id && id->is_string()) {
    out += "  [";
    out += id->as_string();
    out += ']';
  } else if (!id) {
    if (const json::Value* session = item.find("session_id"); session && session->is_string()) {
      out += "  [";
      out += session->as_string();
      out += ']';
    }
  }
  out += '\n';
  // In key order, as an object made of them would hold them, whatever order the item has.
  const auto by_key = [](const auto* a, const auto* b) { return a->first < b->first; };
  // The sort is skipped when the keys are in order already, and it is stable, so equal keys would
  // keep their sequence.
  if (!std::is_sorted(larger.begin(), larger.end(), by_key)) std::stable_sort(larger.begin(), larger.end(), by_key);
  // Two levels in, so that fields stand deeper than the dash and the label: an item at depth 1
  // starts with two spaces, its larger fields with six.
  for (const auto* member : larger) render_member(member->first, member->second, depth + 2, out);
}

void render_json_as_text(const json::Value& value, int depth, std::string& out) {
  if (value.is_array()) {
    for (const json::Value& item : value.as_array()) render_list_item(item, depth, out);
    return;
  }
  if (!value.is_object()) {
    put_indent(out, depth);
    put_value_text(out, value);
    out += '\n';
    return;
  }
  for (const auto& [key, v] : value.as_object()) render_member(key, v, depth, out);
}

std::string result_text(const json::Value& result, bool json) {
  if (json) return pretty_json(result);
  // Lines are made from the answer's parts, so parts that came as finished text are read first;
  // an answer without such a part is rendered as it stands.
  std::string out;
  if (result.is_array() || result.is_object()) {
    // Part by part, so that only the parts holding such a text are made anew.
    const auto render = [&](const std::string* key, const json::Value& part) {
      // A null key marks an element of a list; a member of an object passes its key.
      if (key != nullptr) {
        render_member(*key, part, 0, out);
      } else {
        render_list_item(part, 0, out);
      }
    };
    const auto render_read = [&](const std::string* key, const json::Value& part) {
      // The test comes first because expanded would otherwise rebuild the lists and objects of a
      // part that needs no parsing.
      if (holds_raw(part)) {
        render(key, expanded(part));
      } else {
        render(key, part);
      }
    };
    if (result.is_array()) {
      for (const json::Value& item : result.as_array()) render_read(nullptr, item);
    } else {
      for (const auto& [key, part] : result.as_object()) render_read(&key, part);
    }
  } else {
    // Expanded first, as a finished text may turn out to be a list or an object, which is then
    // rendered as one.
    render_json_as_text(expanded(result), 0, out);
  }
  return out;
}

std::string described_result_text(const json::Value& result, bool json) {
  if (json || !result.is_object()) return result_text(result, json);
  // The whole result is expanded here, since the description members themselves may have come as
  // finished text.
  json::Value rest = expanded(result);
  rest.erase("description");
  // Both values are copied out before the erasures below, because find gives a pointer into
  // `rest`.
  const json::Value text = rest.find("description_text") ? *rest.find("description_text") : json::Value();
  const json::Value media = rest.find("description_media") ? *rest.find("description_media") : json::Value();
  rest.erase("description_text");
  rest.erase("description_media");
  std::string out;
  // Without a description text there is no header either, and the media counts are dropped with
  // it.
  if (text.is_string()) {
    auto media_count = [&media](std::string_view key) -> uint64_t {
      const json::Value* v = media.is_object() ? media.find(key) : nullptr;
      // A missing count, or one that is not an unsigned integer, is taken as 0.
      return v && v->kind() == json::Value::Kind::UInt ? v->as_uint() : 0;
    };
    auto part = [](uint64_t n, std::string_view word) {
      return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
    };
    // The line count is shown even at 0; videos, pictures and files appear only when there are
    // some.
    std::string header = "Description: " + part(media_count("lines"), "line");
    for (std::string_view word : {"video", "picture", "file"}) {
      const uint64_t n = media_count(std::string(word) + "s");
      if (n > 0) header += " · " + part(n, word);
    }
    out += header + "\n";
    std::string block;
    for (std::string_view line : text_lines(text.as_string())) block += "  " + std::string(line) + "\n";
    // Indenting turns a blank line into two spaces and a line feed; the loop below reduces that to
    // the line feed. It also takes two trailing spaces off a line of text. At most one pair goes
    // per line, as the search resumes at the line feed just put back.
    size_t pos = 0;
#if !defined(__clang__) && __GNUC__ == 12
    // GCC 12's false positive: it takes the short copies of std::string's concatenation for overlapping ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    while ((pos = block.find("  \n", pos)) != std::string::npos) block.replace(pos, 3, "\n");
#if !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
    out += block;
  }
  render_json_as_text(rest, 0, out);
  return out;
}

void print_result(const json::Value& result, bool json, std::FILE* out) {
  const std::string text = result_text(result, json);
  // Written by length, so the text needs no terminator, and flushed so that it is out before the
  // call returns.
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

void print_described_result(const json::Value& result, bool json, std::FILE* out) {
  const std::string text = described_result_text(result, json);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace tw::cli
