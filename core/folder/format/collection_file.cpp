/*
 * Writes a collection with its tags and properties as an indented JSON file, and reads such a file
 * back. Writing goes from the model's rows through plain JSON values to text, with tags given by
 * name instead of id. Reading parses the text into a tree and lets the codec fill the records from
 * the field lists declared first. When the tree reports values nested too deep, a second pass
 * works out which parts the codec passed over, so that the error to return can be chosen with that
 * in mind.
 */
#include "core/folder/format/collection_file.h"

#include "core/folder/format/folder_json_text.h"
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
  // The two defaulted fields match what the writer leaves out: `tagOptions` is written for open
  // properties of kind Tags, and `closedToAi` for closed ones.
  static constexpr auto fields = std::make_tuple(
      field<&T::id>("id"), field<&T::name>("name"), field<&T::kind>("kind"), field<&T::config>("config"),
      field<&T::tag_options>("tagOptions").defaulted(), field<&T::closed_to_ai>("closedToAi").defaulted());
};

template <>
struct Record<folder::CollectionFile> {
  using T = folder::CollectionFile;
  static constexpr std::string_view name = "CollectionFile";
  // The order matters, since the array form reads fields by position. `properties` is at index 8
  // counting from 0, and collection_file_skipped relies on that number, so a field added before it
  // means changing the index there too.
  static constexpr auto fields = std::make_tuple(
      field<&T::id>("id"), field<&T::name>("name"), field<&T::icon>("icon"), field<&T::description>("description"),
      field<&T::ai>("ai"), field<&T::hidden>("hidden"), field<&T::folder>("folder"),
      field<&T::tags>("tags").defaulted(), field<&T::properties>("properties").defaulted(),
      field<&T::settings>("settings"));
};

}  // namespace tw::json

namespace tw::folder {

namespace {

// An unset text keeps its key with a null value, which stays distinct from an empty string.
json::Value text_or_null_value(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

json::Value property_file_value(const PropertyFileSource& source) {
  // `row` must not be null. It is borrowed, so the model's rows have to outlive the source.
  const core::PropertyRow& row = *source.row;
  const json::Value kind(core::wire_name(row.kind));
  // A closed property shows only that it exists: its settings and options could give away
  // what the person keeps from AIs.
  if (row.config.no_ai) {
    return json::Value(json::Object{{"closedToAi", true}, {"id", row.id}, {"kind", kind}, {"name", row.name}});
  }
  // Members are listed in alphabetical order of their keys, here and in collection_file_value.
  // `tagOptions` sorts last, which is why it can simply be appended afterwards.
  json::Object members{{"config", core::property_config_to_value(row.config)},
                       {"id", row.id},
                       {"kind", kind},
                       {"name", row.name}};
  // A Tags property without options still gets an empty array; other kinds get no key, whatever
  // the source holds.
  if (row.kind == core::PropertyKind::Tags) members.emplace_back("tagOptions", json_string_array(source.tag_option_names));
  return json::Value(std::move(members));
}

}  // namespace

// Keeps the order and any duplicates of the input; an empty list becomes an empty array.
json::Value json_string_array(const std::vector<std::string>& texts) {
  json::Array items;
  items.reserve(texts.size());
  for (const std::string& t : texts) items.emplace_back(t);
  return json::Value(std::move(items));
}

// Tags and properties are written in the order given, so the caller decides it and must keep it
// steady if equal data is to give equal text.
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
    // Ids with no tag in the model and tags in the Trash are passed over silently, so the written
    // list can be shorter than the collection's own.
    if (tag != model.tags.end() && !tag->second.deleted_at) tag_names.push_back(tag->second.name);
  }
  std::vector<PropertyFileSource> properties;
  for (const core::PropertyRow* row : sorted_collection_items(model, collection_id)) {
    PropertyFileSource source{row, {}};
    const auto options = model.property_tags.find(row->id);
    // The kind is checked as well as the map, so option rows stored for a property of another kind
    // are not gathered.
    if (row->kind == core::PropertyKind::Tags && options != model.property_tags.end()) {
      for (const core::PropertyTagRow& option : options->second) {
        const auto tag = model.tags.find(option.tag_id);
        // A tag in the Trash is offered by no property.
        if (tag != model.tags.end() && !tag->second.deleted_at) source.tag_option_names.push_back(tag->second.name);
      }
    }
    properties.push_back(std::move(source));
  }
  return pretty_json_file_text(collection_file_value(collection->second, tag_names, properties));
}

namespace {

template <class T>
bool declared_key(std::string_view key) {
  // find_field gives a negative number for a key that is not among T's fields; the index sequence
  // makes it look through all of them.
  return json::detail::find_field<T>(key, std::make_index_sequence<json::detail::field_count<T>()>()) >= 0;
}

// The values of the object's members that record T does not declare, which its reader skips.
template <class T>
void add_skipped_members(const json::Tree& tree, const json::Node& object, std::vector<json::TextRange>& out) {
  for (uint32_t k = 0; k < object.size; ++k) {
    const json::Member& m = tree.member(object, k);
    if (declared_key<T>(tree.key(m))) continue;
    const json::Node& value = tree.node(m.value);
    // The range covers the member's value without its key, which is enough to place anything
    // nested inside it.
    out.emplace_back(value.start, value.end);
  }
}

// What the reader of `CollectionFile` passes over: its own undeclared keys and those of each
// property object. In the array forms every element is a field, so nothing is skipped there.
std::vector<json::TextRange> collection_file_skipped(const json::Tree& tree) {
  std::vector<json::TextRange> out;
  const json::Node& root = tree.node(tree.root());
  const json::Node* properties = nullptr;
  if (root.kind == json::NodeKind::Object) {
    add_skipped_members<CollectionFile>(tree, root, out);
    // Stops at the first "properties" key, so a repeated one is not looked into.
    for (uint32_t k = 0; k < root.size && !properties; ++k) {
      const json::Member& m = tree.member(root, k);
      if (tree.key(m) == "properties") properties = &tree.node(m.value);
    }
  } else if (root.kind == json::NodeKind::Array && root.size > 8) {
    // Index 8 needs at least nine elements, which the size check ensures; a shorter array leaves
    // `properties` null and the list empty.
    properties = &tree.node(tree.item(root, 8));
  }
  // If `properties` is missing or is not an array, there are no property objects to look into, but
  // undeclared keys already found at the top level are still returned.
  if (!properties || properties->kind != json::NodeKind::Array) return out;
  for (uint32_t k = 0; k < properties->size; ++k) {
    const json::Node& element = tree.node(tree.item(*properties, k));
    if (element.kind == json::NodeKind::Object) add_skipped_members<PropertyFile>(tree, element, out);
  }
  return out;
}

}  // namespace

json::JsonResult<CollectionFile> read_collection_file(std::string_view text) {
  auto tree = json::Tree::parse(text, folder_json_options(true));
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto file = json::Codec<CollectionFile>::read(json::In{&*tree, tree->root(), json::Source::Text});
  // With nothing nested too deep, the codec's own result stands, be it a value or an error, and
  // the search for skipped parts is not needed.
  if (tree->too_deep().empty()) return file;
  const std::vector<json::TextRange> skipped = collection_file_skipped(*tree);
  // The codec's error, if there is one, is handed over to be weighed against the depth errors by
  // place in the text. A file the codec read without trouble can therefore still be refused here;
  // when no error comes back, the codec's result is returned as it is.
  if (auto error = first_error_in_text_order(*tree, skipped, file ? nullptr : &file.error())) {
    return std::unexpected(std::move(*error));
  }
  return file;
}

}  // namespace tw::folder
