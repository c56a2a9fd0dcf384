/*
 * Turns the text of front-matter values into ids by looking them up in the folder's model and
 * names index, both read only. resolve_folder_link handles one link, and relation_link_texts runs
 * it over a list, folding each outcome into a plain text. resolve_folder_tag handles one tag name,
 * and tag_option_names runs it over a list, stopping at the first failure. Failures travel as the
 * error side of std::expected, already worded for the person, so a caller can pass them on
 * unchanged.
 */
#include "core/folder/format/front_values.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/folder/format/front_matter.h"
#include "core/folder/format/mentions.h"
#include "core/folder/model/visibility.h"
#include "core/schema/unicode_text.h"

namespace tw::folder {
namespace {

// Tag names are matched trimmed and lower-cased, the same on both sides.
std::string tag_name_key(std::string_view name) { return lower_name(schema::trim_unicode_space(name)); }

}  // namespace

std::expected<std::optional<std::string>, std::string> resolve_folder_link(const FolderModel& model,
                                                                           const FolderNames& names,
                                                                           const json::Value& value) {
  std::optional<std::string> text = yaml_scalar_to_text(value);
  // Success holding nothing means "no link", so a caller has to check the outer expected before
  // the inner optional.
  if (!text) return std::optional<std::string>();
  std::optional<std::string_view> target = relation_value_target(*text);
  if (!target) return std::optional<std::string>();
  std::optional<std::string> id = folder_index_id_for_path(names, *target);
  // An id from the names index is not enough: the entry must also pass entry_in_folder. Both
  // misses give the same message.
  if (!id || !entry_in_folder(model, *id)) return std::unexpected(no_entry_for_relation_message(*target));
  return id;
}

std::expected<std::vector<std::string>, std::string> tag_option_names(const FolderModel& model,
                                                                      std::string_view property_id,
                                                                      const json::Array& values) {
  std::vector<std::string> tags;
  tags.reserve(values.size());
  for (const json::Value& value : values) {
    std::optional<std::string> name = yaml_scalar_to_text(value);
    if (!name) return std::unexpected(std::string("tag options are names."));
    std::expected<std::string, std::string> tag = resolve_folder_tag(model, property_id, *name);
    // The ids gathered so far are given up with the first bad name, so the caller gets a full list
    // or none. Two elements naming the same tag give its id twice.
    if (!tag) return std::unexpected(std::move(tag.error()));
    tags.push_back(std::move(*tag));
  }
  return tags;
}

std::vector<std::string> relation_link_texts(const FolderModel& model, const FolderNames& names,
                                             const json::Array& values) {
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (const json::Value& value : values) {
    std::expected<std::optional<std::string>, std::string> link = resolve_folder_link(model, names, value);
    // `link` rules out a failed lookup, `*link` a value that is no link. Neither ends the loop, so
    // the result has one text for each input, in input order.
    if (link && *link) {
      texts.push_back(std::move(**link));
    } else {
      std::string& text = texts.emplace_back("?");
      text += yaml_scalar_to_text(value).value_or("");
    }
  }
  return texts;
}

std::expected<std::string, std::string> resolve_folder_tag(const FolderModel& model, std::string_view property_id,
                                                           std::string_view tag_name) {
  const std::string wanted = tag_name_key(tag_name);
  std::vector<const core::TagRow*> candidates;
  for (const auto& [_, t] : model.tags) {
    if (!t.deleted_at && tag_name_key(t.name) == wanted) candidates.push_back(&t);
  }
  if (candidates.empty()) {
    return std::unexpected(
        fmt::format("There is no tag \"{}\". Add it in the app first, or use a name from _schema.md.", tag_name));
  }
  // A single match is taken without looking at the property, so a tag that is not one of its
  // options still resolves.
  if (candidates.size() == 1) return candidates.front()->id;
  const core::TagRow* only = nullptr;
  size_t options = 0;
  if (auto list = model.property_tags.find(std::string(property_id)); list != model.property_tags.end()) {
    for (const core::TagRow* t : candidates) {
      // any_of counts a candidate once however many rows hold its id, so `options` counts
      // candidates, not rows.
      const bool option = std::ranges::any_of(list->second, [&](const core::PropertyTagRow& r) { return r.tag_id == t->id; });
      if (option) {
        only = t;
        ++options;
      }
    }
  }
  // With no option among the candidates, or several, the name stays ambiguous; the message then
  // counts all candidates, not just the options.
  if (options == 1) return only->id;
  return std::unexpected(
      fmt::format("{} tags are called \"{}\"; rename one in the app first.", candidates.size(), tag_name));
}

}  // namespace tw::folder
