// Front-matter values as a person or an agent may type them, read back against a fixed account
// that has a property of every kind, tags, a shown photo and linked entries: whatever the bytes,
// every value gives commands or a message without crashing or hanging, a message is never
// empty, no command is about another entry, and every member a command adds is one the account
// holds. The body-link conversion and the date readers see the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "core/folder/format/entry_dates.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/format/front_matter.h"
#include "core/folder/inbound/value_commands.h"
#include "core/folder/model/folder_model_test_support.h"

namespace {

using namespace tw::folder;
using namespace tw::folder::test_support;
using tw::core::PropertyKind;

constexpr PropertyKind kFuzzKinds[] = {PropertyKind::Text,   PropertyKind::Number,   PropertyKind::Checkbox,
                                       PropertyKind::Date,   PropertyKind::Json,     PropertyKind::Stopwatch,
                                       PropertyKind::Scaler, PropertyKind::Tags,     PropertyKind::Relation,
                                       PropertyKind::Media,  PropertyKind::Document, PropertyKind::Children};

FolderWorker& fuzz_worker() {
  static FolderWorker* worker = [] {
    auto* w = new FolderWorker;
    put_rows(w->model, collection_row(uid(1), "Books"), entry_row(uid(10), uid(1), "Dune"),
             entry_row(uid(11), uid(1), "Reader"), tag_row(uid(20), "Sci-Fi"), tag_row(uid(21), "sci-fi"),
             attachment_row(uid(30)));
    int n = 100;
    for (PropertyKind kind : kFuzzKinds) put_rows(w->model, property_row(uid(n++), uid(1), kind));
    put_rows(w->model, member_row(uid(11), uid(100 + 9), tw::core::MemberKind::File, uid(30)),
             member_row(uid(10), uid(100 + 8), tw::core::MemberKind::Relation, uid(11)),
             member_row(uid(10), uid(100 + 7), tw::core::MemberKind::Tag, uid(20)));
    entry_place(w->names, w->model, uid(10));
    entry_place(w->names, w->model, uid(11));
    return w;
  }();
  return *worker;
}

void check_commands(const FolderWorker& worker, std::string_view entry,
                    const std::expected<std::vector<tw::core::Command>, std::string>& got) {
  if (!got) {
    if (got.error().empty()) std::abort();
    return;
  }
  for (const tw::core::Command& command : *got) {
    if (tw::core::command_entry_id(command) != entry) std::abort();
    if (const auto* add = std::get_if<tw::core::AddMember>(&command)) {
      const bool held = worker.model.tags.contains(add->member_id) || worker.model.entries.contains(add->member_id) ||
                        worker.model.attachments.contains(add->member_id);
      if (!held) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FolderWorker& worker = fuzz_worker();
  const std::string entry = uid(10);
  (void)parse_folder_date_range(text, "Europe/Helsinki");
  (void)convert_body_links(worker, text);
  const auto pairs = parse_front_matter(text);
  if (!pairs) return 0;
  TypedPlainScalars typed(text);
  const tw::core::EntryRow& current = worker.model.entries.at(entry);
  for (const FrontPair& pair : *pairs) {
    const std::optional<std::string_view> as_typed = typed.typed(pair.key);
    (void)front_text_value(pair.value, as_typed);
    (void)resolve_folder_link(worker, pair.value);
    const auto date = read_entry_date(&pair.value, &pair.value, std::nullopt, &current);
    if (!date && date.error().empty()) std::abort();
    for (int n = 100; n < 100 + static_cast<int>(std::size(kFuzzKinds)); ++n) {
      check_commands(worker, entry,
                     front_matter_value_commands(worker, entry, uid(n), pair.value, "Asia/Tokyo", as_typed));
    }
  }
  return 0;
}
