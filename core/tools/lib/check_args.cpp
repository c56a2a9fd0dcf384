/*
 * Turns the raw JSON a caller sends for a tool into a ToolArgs, then reads single values out of
 * it. check_tool_args copies the arguments, moves alias keys, holds the given keys against the
 * schema and looks for missing required keys last, stopping at the first fault. The getters work
 * on its result; those for detail, cursor and required texts build on get_string_arg, so a number
 * reaches them as text. Where a getter returns an optional inside a Result, the outer layer tells
 * failure and the inner one absence.
 */
#include "core/tools/lib/check_args.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "core/json/message_text.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"
#include "core/tools/read/arg_lists.h"

namespace tw::tools {
namespace {

// Keys agents pass by mistake, and the key the schema may use instead, applied in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kAliases = {{
    {"collection_id", "collection"},
    {"target_collection_id", "collection"},
    {"entry_id", "entry"},
    {"entry_ids", "entries"},
    {"property_id", "property"},
    {"binding_key", "property"},
    {"binding_id", "property"},
    {"parent_entry_id", "parent"},
    {"parent_id", "parent"},
    {"tag_id", "tag"},
    {"event_at", "date"},
    {"emoji", "icon"},
    {"agent_instructions", "ai_instructions"},
    {"name", "title"},
    {"q", "query"},
    {"text", "query"},
    {"item_id", "item"},
    {"item_type", "kind"},
    {"bucket", "granularity"},
    {"group", "group_id"},
    {"chat_id", "chat"},
    {"session_id", "chat"},
}};

// Integer is judged by how the value is stored, not by its fraction: 5 passes, while 5.0 is a
// Float and fails, though number takes both. A type name not listed here matches everything, so an
// unfamiliar declaration refuses nothing.
bool matches_type(const json::Value& v, std::string_view type) {
  using K = json::Value::Kind;
  if (type == "null") return v.is_null();
  if (type == "boolean") return v.is_bool();
  if (type == "integer") return v.kind() == K::UInt || v.kind() == K::Int;
  if (type == "number") return v.is_number();
  if (type == "string") return v.is_string();
  if (type == "array") return v.is_array();
  if (type == "object") return v.is_object();
  return true;
}

// The listed type names joined with " or ", or none when the declaration checks no type.
std::optional<std::string> type_fault(const json::Value& declared_type, const json::Value& v) {
  std::vector<std::string_view> types;
  if (declared_type.is_string()) {
    types.push_back(declared_type.as_string());
  } else if (declared_type.is_array()) {
    for (const json::Value& t : declared_type.as_array()) {
      // Only texts name types; anything else in the list names none.
      if (t.is_string()) types.push_back(t.as_string());
    }
  } else {
    return std::nullopt;
  }
  std::string joined;
  for (std::string_view t : types) {
    if (matches_type(v, t)) return std::nullopt;
    if (!joined.empty()) joined += " or ";
    joined += t;
  }
  return joined;
}

// A value a message repeats: it came from the caller, so it is cut and escaped.
std::string compact(const json::Value& v) { return json::shown_json_in_message(v); }

const json::Value kNull;

const json::Value* present(const ToolArgs& args, std::string_view key) {
  const json::Value* v = json_map_get(args.args, key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

std::optional<std::string> number_text(const json::Value& v) {
  if (!v.is_number()) return std::nullopt;
  return json::to_text(v);
}

}  // namespace

// The same phrase follows "must be" in the message and "as" in the fix, so it has to read well
// after both, as "a string" does.
EngineError arg_must_be_error(std::string_view tool, std::string_view key, std::string_view what) {
  return invalid_error(fmt::format("{}: \"{}\" must be {}.", tool, key, what), fmt::format("Pass \"{}\" as {}.", key, what));
}

const json::Value* json_map_get(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  return object.find(key);
}

// A key that holds null still counts as had, unlike in present.
bool json_map_has(const json::Value& object, std::string_view key) { return json_map_get(object, key) != nullptr; }

Result<ToolArgs> check_tool_args(std::string_view tool, const json::Value& arguments, const json::Value& schema) {
  if (!arguments.is_null() && !arguments.is_object()) {
    return fail(invalid_error(fmt::format("{} takes a JSON object of arguments, not {}.", tool, compact(arguments)),
                              "Pass the arguments as an object, e.g. {\"collection\": \"Runs\"}."));
  }
  // A copy, because the alias step below edits it and the caller's value is const.
  json::Value args = arguments.is_null() ? json::Value(json::Object{}) : arguments;
  const json::Value* props = schema.find("properties");
  // Without a properties object the declarations are kNull, in which json_map_get finds nothing,
  // so any key given is refused as unknown.
  const json::Value& declared = props != nullptr && props->is_object() ? *props : kNull;

  // Runs before the checks, so a moved value is judged by its new key's declaration. A key moves
  // only when the schema declares the target and not the alias itself.
  for (const auto& [from, to] : kAliases) {
    const json::Value* v = args.find(from);
    if (v == nullptr || !json_map_has(declared, to) || json_map_has(declared, from)) continue;
    // Copied before the erase, which ends the life of what v points to.
    json::Value moved = *v;
    args.erase(from);
    // The alias key is gone either way; a target already given, even as null, keeps its value.
    if (!args.find(to)) args.set(std::string(to), std::move(moved));
  }

  for (const auto& [key, value] : args.as_object()) {
    const json::Value* decl = json_map_get(declared, key);
    if (decl == nullptr) {
      std::string names;
      if (declared.is_object()) {
        for (const auto& [name, unused] : declared.as_object()) {
          if (!names.empty()) names += ", ";
          names += name;
        }
      }
      // The unknown key is the caller's own text, so it goes through shown_in_message; the
      // messages further down print the key directly because it matched a declared name.
      return fail(invalid_error(fmt::format("{} has no argument \"{}\".", tool, json::shown_in_message(key)),
                                fmt::format("Use only these arguments: {}.", names)));
    }
    // A null is checked like other values, so with type integer it is refused rather than taken as
    // absent.
    if (const json::Value* type = decl->find("type")) {
      if (auto types = type_fault(*type, value)) {
        return fail(invalid_error(fmt::format("{}: \"{}\" must be {}, not {}.", tool, key, *types, compact(value)),
                                  fmt::format("Pass \"{}\" as {}.", key, *types)));
      }
    }
    const json::Value* items = decl->find("enum");
    // A null that got past the type check is not held to the enumeration, so a nullable argument
    // need not list null among its values.
    if (!value.is_null() && items != nullptr && items->is_array()) {
      const json::Array& allowed = items->as_array();
      if (std::ranges::find(allowed, value) == allowed.end()) {
        return fail(invalid_error(fmt::format("{}: \"{}\" cannot be {}.", tool, key, compact(value)),
                                  fmt::format("Use one of: {}.", fmt::join(enum_value_texts(allowed), ", "))));
      }
    }
  }

  // Looks only for the key, after aliases have moved, so a null satisfies it; entries that are not
  // texts are skipped.
  if (const json::Value* required = schema.find("required"); required != nullptr && required->is_array()) {
    for (const json::Value& item : required->as_array()) {
      if (!item.is_string() || args.find(item.as_string())) continue;
      const json::Value* decl = json_map_get(declared, item.as_string());
      const json::Value* description = decl != nullptr ? decl->find("description") : nullptr;
      return fail(invalid_error(
          fmt::format("{} needs \"{}\".", tool, item.as_string()),
          fmt::format("Add \"{}\": {}", item.as_string(),
                      description != nullptr && description->is_string() ? description->as_string() : "")));
    }
  }
  return ToolArgs{std::string(tool), std::move(args)};
}

Result<std::optional<std::string>> get_string_arg(const ToolArgs& args, std::string_view key) {
  const json::Value* v = present(args, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) return v->as_string();
  if (auto n = number_text(*v)) return *n;
  return fail(arg_must_be_error(args.tool, key, "a string"));
}

Result<std::optional<uint32_t>> get_whole_number_arg(const ToolArgs& args, std::string_view key) {
  const json::Value* v = present(args, key);
  if (v == nullptr) return std::nullopt;
  constexpr uint64_t kMax = 4294967295u;
  using K = json::Value::Kind;
  // Capped before the cast, which would otherwise wrap 4294967296 to 0.
  if (v->kind() == K::UInt) return static_cast<uint32_t>(std::min(v->as_uint(), kMax));
  if (v->kind() == K::Float) {
    double d = v->as_float();
    // These tests let 5.0 through and stop 1.5, infinities and NaN. The cap is compared as a
    // double because converting one beyond the range of uint64_t is undefined.
    if (std::isfinite(d) && d >= 0 && std::floor(d) == d) {
      return static_cast<uint32_t>(d >= static_cast<double>(kMax) ? kMax : static_cast<uint64_t>(d));
    }
  }
  return fail(arg_must_be_error(args.tool, key, "a whole number, 0 or more"));
}

Result<std::optional<bool>> get_bool_arg(const ToolArgs& args, std::string_view key) {
  const json::Value* v = present(args, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_bool()) return v->as_bool();
  return fail(arg_must_be_error(args.tool, key, "true or false"));
}

Result<std::optional<std::vector<std::string>>> get_string_list_arg(const ToolArgs& args, std::string_view key) {
  const json::Value* v = present(args, key);
  if (v == nullptr) return std::nullopt;
  // A bare number, unlike a bare text, falls through to the refusal; numbers are taken only inside
  // a list.
  if (v->is_string()) return std::vector<std::string>{v->as_string()};
  if (v->is_array()) {
    auto items = string_list_items(args.tool, key, v->as_array());
    if (!items) return fail(std::move(items.error()));
    return std::move(*items);
  }
  return fail(arg_must_be_error(args.tool, key, "a list of strings"));
}

Result<bool> get_detail_arg(const ToolArgs& args, bool fallback) {
  auto text = get_string_arg(args, "detail");
  if (!text) return fail(std::move(text.error()));
  if (!*text) return fallback;
  if (**text == "concise") return false;
  if (**text == "detailed") return true;
  return fail(arg_must_be_error(args.tool, "detail", "\"concise\" or \"detailed\""));
}

Result<uint64_t> get_cursor_arg(const ToolArgs& args) {
  auto text = get_string_arg(args, "cursor");
  if (!text) return fail(std::move(text.error()));
  if (!*text) return 0;
  std::string_view digits = **text;
  // from_chars takes no leading plus, so one is removed; a minus is not accepted for an unsigned
  // type, so "-20" fails.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  uint64_t offset = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  // The end must be reached, so "20x" is refused instead of read as 20, and a number too large for
  // 64 bits sets ec.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return fail(invalid_error("The cursor is not one this tool made.",
                              "Pass next_cursor from the previous page unchanged, or leave cursor out."));
  }
  return offset;
}

Result<std::string> require_string_arg(const ToolArgs& args, std::string_view key) {
  auto text = get_string_arg(args, key);
  if (!text) return fail(std::move(text.error()));
  // A view into text, copied only on return; missing, null and blank all come out empty and share
  // one refusal.
  std::string_view trimmed = *text ? schema::trim_unicode_space(**text) : std::string_view();
  if (trimmed.empty()) {
    return fail(invalid_error(fmt::format("{} needs \"{}\".", args.tool, key),
                              fmt::format("Pass \"{}\" as a non-empty string.", key)));
  }
  return std::string(trimmed);
}

}  // namespace tw::tools
