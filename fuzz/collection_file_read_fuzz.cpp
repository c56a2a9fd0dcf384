// Reads arbitrary bytes as an edited `_collection.json` of a fixed collection whose file was last
// written from the data (so base and current are the same text) and decides what it changes.
// Whatever the bytes, the decisions end without a crash and keep their promises: the same input
// gives the same decisions; a file equal to the base changes nothing; the AI access, Hidden mark
// and folder placement never become commands; a property closed to AI is never updated or
// deleted; only this collection and its own properties are touched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "core/folder/format/collection_file.h"
#include "core/folder/inbound/collection_read.h"
#include "core/folder/model/folder_model.h"
#include "core/json/codec.h"

namespace {

using namespace tw;

constexpr std::string_view kFuzzCollection = "01890000-0000-7000-8000-000000000002";
constexpr std::string_view kFuzzOpen = "01890000-0000-7000-8000-000000000201";
constexpr std::string_view kFuzzClosed = "01890000-0000-7000-8000-000000000202";
constexpr std::string_view kFuzzTags = "01890000-0000-7000-8000-000000000203";
constexpr std::string_view kFuzzTag = "01890000-0000-7000-8000-000000000301";

core::PropertyRow fuzz_property(std::string_view id, std::string name, core::PropertyKind kind, bool closed,
                                std::string order_key) {
  core::PropertyRow row;
  row.id = std::string(id);
  row.collection_id = std::string(kFuzzCollection);
  row.name = std::move(name);
  row.kind = kind;
  row.config.no_ai = closed;
  row.order_key = std::move(order_key);
  return row;
}

folder::FolderModel fuzz_model() {
  folder::FolderModel model;
  core::CollectionRow books;
  books.id = std::string(kFuzzCollection);
  books.name = "Books";
  books.tags = {std::string(kFuzzTag)};
  model.collections.emplace(books.id, books);
  for (core::PropertyRow row : {fuzz_property(kFuzzOpen, "Rating", core::PropertyKind::Number, false, "a0"),
                                fuzz_property(kFuzzClosed, "Secret", core::PropertyKind::Text, true, "a1"),
                                fuzz_property(kFuzzTags, "Genre", core::PropertyKind::Tags, false, "a2")}) {
    model.properties.emplace(row.id, row);
  }
  core::TagRow tag;
  tag.id = std::string(kFuzzTag);
  tag.name = "Sci-fi";
  model.tags.emplace(tag.id, tag);
  core::PropertyTagRow option;
  option.property_id = std::string(kFuzzTags);
  option.tag_id = std::string(kFuzzTag);
  option.order_key = "a0";
  model.property_tags[option.property_id].push_back(option);
  return model;
}

folder::CollectionFileChanges fuzz_decide(const folder::FolderModel& model, const json::Value& file,
                                          const json::Value& base, bool taken_over) {
  int next = 0;
  std::optional<std::string_view> folder;
  if (taken_over) folder = "My Books 00000002";
  return folder::collection_file_changes(model, kFuzzCollection, file, base, base, folder,
                                         [&next] { return "new-" + std::to_string(next++); });
}

bool fuzz_is_closed(std::string_view id) { return id == kFuzzClosed; }

void fuzz_check_commands(const folder::CollectionFileChanges& changes) {
  for (const tw::core::Command& command : changes.commands) {
    if (const auto* update = std::get_if<core::UpdateCollection>(&command)) {
      if (update->id != kFuzzCollection || update->ai || update->hidden || update->folder) std::abort();
    } else if (const auto* property = std::get_if<core::UpdateProperty>(&command)) {
      if (fuzz_is_closed(property->id)) std::abort();
    } else if (const auto* remove = std::get_if<core::DeleteProperty>(&command)) {
      if (fuzz_is_closed(remove->id) || (remove->id != kFuzzOpen && remove->id != kFuzzTags)) std::abort();
    } else if (const auto* create = std::get_if<core::CreateProperty>(&command)) {
      if (create->collection_id != kFuzzCollection || !create->id.starts_with("new-")) std::abort();
    } else {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const folder::FolderModel model = fuzz_model();
  static const json::Value base = [] {
    auto parsed = json::from_text<json::Value>(*folder::render_collection_file(model, kFuzzCollection));
    if (!parsed) std::abort();
    return *parsed;
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto file = json::from_text<json::Value>(text);
  if (!file) {
    if (file.error().message.empty()) std::abort();
    return 0;
  }
  const bool taken_over = (size & 1) != 0;
  const folder::CollectionFileChanges first = fuzz_decide(model, *file, base, taken_over);
  if (!(fuzz_decide(model, *file, base, taken_over) == first)) std::abort();
  fuzz_check_commands(first);
  if (folder::json_values_equal(*file, base) && !taken_over &&
      (!first.commands.empty() || !first.errors.empty() || !first.protected_keys.empty())) {
    std::abort();
  }
  return 0;
}
