#include "core/folder/format/collection_file.h"

#include "core/folder/model/folder_model.h"
#include "core/folder/model/visibility.h"
#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/model/enums_json.h"
#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::json {

template <>
struct Record<folder::PropertyFile> {
  using T = folder::PropertyFile;
  static constexpr std::string_view name = "PropertyFile";
  static constexpr auto fields = std::make_tuple(
      field<&T::id>("id"), field<&T::name>("name"), field<&T::kind>("kind"), field<&T::config>("config"),
      field<&T::tag_options>("tagOptions").defaulted(), field<&T::closed_to_ai>("closedToAi").defaulted());
};

template <>
struct Record<folder::CollectionFile> {
  using T = folder::CollectionFile;
  static constexpr std::string_view name = "CollectionFile";
  static constexpr auto fields = std::make_tuple(
      field<&T::id>("id"), field<&T::name>("name"), field<&T::icon>("icon"), field<&T::description>("description"),
      field<&T::ai>("ai"), field<&T::hidden>("hidden"), field<&T::folder>("folder"),
      field<&T::tags>("tags").defaulted(), field<&T::properties>("properties").defaulted(),
      field<&T::settings>("settings"));
};

}  // namespace tw::json

namespace tw::folder {

namespace {

json::Value text_or_null_value(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

json::Value property_file_value(const PropertyFileSource& source) {
  const core::PropertyRow& row = *source.row;
  const json::Value kind(core::wire_name(row.kind));
  // A closed property shows only that it exists: its settings and options could give away
  // what the person keeps from AIs.
  if (row.config.no_ai) {
    return json::Value(json::Object{{"closedToAi", true}, {"id", row.id}, {"kind", kind}, {"name", row.name}});
  }
  json::Object members{{"config", core::property_config_to_value(row.config)},
                       {"id", row.id},
                       {"kind", kind},
                       {"name", row.name}};
  if (row.kind == core::PropertyKind::Tags) members.emplace_back("tagOptions", json_string_array(source.tag_option_names));
  return json::Value(std::move(members));
}

}  // namespace

json::Value json_string_array(const std::vector<std::string>& texts) {
  json::Array items;
  items.reserve(texts.size());
  for (const std::string& t : texts) items.emplace_back(t);
  return json::Value(std::move(items));
}

json::Value collection_file_value(const core::CollectionRow& collection, const std::vector<std::string>& tag_names,
                                  const std::vector<PropertyFileSource>& properties) {
  json::Array property_values;
  property_values.reserve(properties.size());
  for (const PropertyFileSource& p : properties) property_values.push_back(property_file_value(p));
  return json::Value(json::Object{
      {"ai", json::Value(core::wire_name(collection.ai))},
      {"description", text_or_null_value(collection.description)},
      {"folder", json::Value(core::wire_name(collection.folder))},
      {"hidden", collection.hidden},
      {"icon", text_or_null_value(collection.icon)},
      {"id", collection.id},
      {"name", collection.name},
      {"properties", json::Value(std::move(property_values))},
      {"settings", core::collection_settings_to_value(collection.settings)},
      {"tags", json_string_array(tag_names)},
  });
}

std::string pretty_json_file_text(const json::Value& value) {
  std::string text = json::indent_json(json::to_text(value));
  text += '\n';
  return text;
}

std::optional<std::string> render_collection_file(const FolderModel& model, std::string_view collection_id) {
  const auto collection = model.collections.find(std::string(collection_id));
  if (collection == model.collections.end()) return std::nullopt;
  std::vector<std::string> tag_names;
  for (const std::string& tag_id : collection->second.tags) {
    const auto tag = model.tags.find(tag_id);
    if (tag != model.tags.end()) tag_names.push_back(tag->second.name);
  }
  std::vector<PropertyFileSource> properties;
  for (const core::PropertyRow* row : sorted_collection_items(model, collection_id)) {
    PropertyFileSource source{row, {}};
    const auto options = model.property_tags.find(row->id);
    if (row->kind == core::PropertyKind::Tags && options != model.property_tags.end()) {
      for (const core::PropertyTagRow& option : options->second) {
        const auto tag = model.tags.find(option.tag_id);
        if (tag != model.tags.end()) source.tag_option_names.push_back(tag->second.name);
      }
    }
    properties.push_back(std::move(source));
  }
  return pretty_json_file_text(collection_file_value(collection->second, tag_names, properties));
}

json::JsonResult<CollectionFile> read_collection_file(std::string_view text) {
  return json::from_text<CollectionFile>(text);
}

}  // namespace tw::folder
