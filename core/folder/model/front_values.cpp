/*
 * Turns front matter values into ids the model knows. A link value becomes text, then a target
 * path, then an id from the names index, and that id counts only while its entry is in the folder.
 * A tag list gives up at its first failing value, while a relation list goes on and marks what
 * failed.
 */
#include "core/folder/model/front_values.h"

#include "core/folder/format/front_matter.h"
#include "core/folder/format/mentions.h"
#include "core/folder/model/visibility.h"

namespace tw::folder {

// There are three outcomes: an id, an empty optional when the value gives no text or no target,
// and a message when a target is named but cannot be used.
std::expected<std::optional<std::string>, std::string> resolve_folder_link(const FolderModel& model,
                                                                           const FolderNames& names,
                                                                           const json::Value& value) {
  std::optional<std::string> text = yaml_scalar_to_text(value);
  if (!text) return std::optional<std::string>();
  std::optional<std::string_view> target = relation_value_target(*text);
  if (!target) return std::optional<std::string>();
  std::optional<std::string> id = folder_index_id_for_path(names, *target);
  // An indexed path whose entry is not in the folder gets the same message as an unknown path.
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
    if (link && *link) {
      texts.push_back(std::move(**link));
    } else {
      // The leading ? sets a failed or empty link apart from an id. One text is pushed per value,
      // so positions match the input.
      std::string& text = texts.emplace_back("?");
      text += yaml_scalar_to_text(value).value_or("");
    }
  }
  return texts;
}

}  // namespace tw::folder
