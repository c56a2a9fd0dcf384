#include "core/twk/output/result_output.h"

#include <string_view>
#include <vector>

#include "core/json/write.h"
#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"

namespace tw::cli {
namespace {

constexpr size_t kItemFieldMaxChars = 120;

std::string indent(int depth) { return std::string(static_cast<size_t>(depth) * 2, ' '); }

bool is_scalar(const json::Value& v) { return !v.is_array() && !v.is_object(); }

// Lines of a text split at line feeds; a carriage return before a line feed is dropped and a
// final line feed starts no further line.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string scalars_joined(const json::Array& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += json_value_text(items[i]);
  }
  return out;
}

bool all_scalars(const json::Array& items) {
  for (const json::Value& v : items) {
    if (!is_scalar(v)) return false;
  }
  return true;
}

void render_member(const std::string& key, const json::Value& v, int depth, std::string& out) {
  const std::string in = indent(depth);
  if (key == "undo" || v.is_null()) return;
  if (v.is_string()) {
    const std::string& s = v.as_string();
    if (s.find('\n') != std::string::npos) {
      out += in + key + ":\n";
      for (std::string_view line : text_lines(s)) out += in + "  " + std::string(line) + "\n";
    } else {
      out += in + key + ": " + s + "\n";
    }
    return;
  }
  if (v.is_array()) {
    const json::Array& items = v.as_array();
    if (items.empty()) return;
    if (all_scalars(items)) {
      out += in + key + ": " + scalars_joined(items) + "\n";
      return;
    }
    out += in + key + " (" + std::to_string(items.size()) + "):\n";
    for (const json::Value& item : items) render_list_item(item, depth + 1, out);
    return;
  }
  if (v.is_object()) {
    if (v.as_object().empty()) return;
    out += in + key + ":\n";
    render_json_as_text(v, depth + 1, out);
    return;
  }
  out += in + key + ": " + json_value_text(v) + "\n";
}

bool hidden_item_key(std::string_view key) {
  for (std::string_view k : {"id", "icon", "name", "title", "entry_title", "summary", "undo"}) {
    if (key == k) return true;
  }
  return key.ends_with("_id");
}

std::string pretty_json(const json::Value& v) { return json::indent_json(json::to_text(v)) + "\n"; }

}  // namespace

std::string json_value_text(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::Null:
      return "-";
    case json::Value::Kind::String:
      return value.as_string();
    case json::Value::Kind::Bool:
      return value.as_bool() ? "true" : "false";
    default:
      return json::to_text(value);
  }
}

void render_list_item(const json::Value& item, int depth, std::string& out) {
  const std::string in = indent(depth);
  if (!item.is_object()) {
    out += in + "- " + json_value_text(item) + "\n";
    return;
  }
  std::string label;
  if (const json::Value* icon = item.find("icon"); icon && icon->is_string()) label = icon->as_string() + " ";
  for (std::string_view k : {"name", "title", "entry_title", "summary"}) {
    const json::Value* v = item.find(k);
    if (v && v->is_string()) {
      label += v->as_string();
      break;
    }
  }
  label = std::string(schema::trim_unicode_space(label));

  std::vector<std::string> fields;
  json::Value larger = json::Value(json::Object{});
  for (const auto& [key, v] : item.as_object()) {
    if (hidden_item_key(key) || v.is_null()) continue;
    if (v.is_array() && v.as_array().empty()) continue;
    if (v.is_object() && v.as_object().empty()) continue;
    if (v.is_string() && v.as_string().find('\n') == std::string::npos &&
        platform::char_count(v.as_string()) <= kItemFieldMaxChars) {
      fields.push_back(key + ": " + v.as_string());
    } else if (v.is_bool() || v.is_number()) {
      fields.push_back(key + ": " + json_value_text(v));
    } else if (v.is_array() && all_scalars(v.as_array())) {
      fields.push_back(key + ": " + scalars_joined(v.as_array()));
    } else {
      larger.set(key, v);
    }
  }
  std::string line = in + "- " + label;
  if (!fields.empty()) {
    line += "  · ";
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? " · " : "") + fields[i];
  }
  const json::Value* id = item.find("id");
  if (id && id->is_string()) {
    line += "  [" + id->as_string() + "]";
  } else if (!id) {
    if (const json::Value* session = item.find("session_id"); session && session->is_string()) {
      line += "  [" + session->as_string() + "]";
    }
  }
  out += line + "\n";
  if (!larger.as_object().empty()) render_json_as_text(larger, depth + 2, out);
}

void render_json_as_text(const json::Value& value, int depth, std::string& out) {
  if (value.is_array()) {
    for (const json::Value& item : value.as_array()) render_list_item(item, depth, out);
    return;
  }
  if (!value.is_object()) {
    out += indent(depth) + json_value_text(value) + "\n";
    return;
  }
  for (const auto& [key, v] : value.as_object()) render_member(key, v, depth, out);
}

std::string result_text(const json::Value& result, bool json) {
  if (json) return pretty_json(result);
  // Lines are made from the answer's parts, so parts that came as finished text are read first.
  json::Value parts = result;
  json::expand_raw(parts);
  std::string out;
  render_json_as_text(parts, 0, out);
  return out;
}

std::string described_result_text(const json::Value& result, bool json) {
  if (json || !result.is_object()) return result_text(result, json);
  json::Value rest = result;
  json::expand_raw(rest);
  rest.erase("description");
  const json::Value text = rest.find("description_text") ? *rest.find("description_text") : json::Value();
  const json::Value media = rest.find("description_media") ? *rest.find("description_media") : json::Value();
  rest.erase("description_text");
  rest.erase("description_media");
  std::string out;
  if (text.is_string()) {
    auto media_count = [&media](std::string_view key) -> uint64_t {
      const json::Value* v = media.is_object() ? media.find(key) : nullptr;
      return v && v->kind() == json::Value::Kind::UInt ? v->as_uint() : 0;
    };
    auto part = [](uint64_t n, std::string_view word) {
      return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
    };
    std::string header = "Description: " + part(media_count("lines"), "line");
    for (std::string_view word : {"video", "picture", "file"}) {
      const uint64_t n = media_count(std::string(word) + "s");
      if (n > 0) header += " · " + part(n, word);
    }
    out += header + "\n";
    std::string block;
    for (std::string_view line : text_lines(text.as_string())) block += "  " + std::string(line) + "\n";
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
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

void print_described_result(const json::Value& result, bool json, std::FILE* out) {
  const std::string text = described_result_text(result, json);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace tw::cli
