// Entry files as a person, an agent or a broken editor may leave them, judged against a fixed
// account of one collection (a property of each kind, a closed one and a formula among them)
// and the base the app last wrote: the front matter is split and parsed, the body split into
// sections, every value normalised and every key decided, without crashing or hanging.
//
// The promises checked: a refusal always says why and carries no command; a conflict carries no
// command; a new entry's batch starts with its creation; the base itself, read back as the
// file, changes nothing; and normalising a value twice gives the form of normalising it once
// (relation links aside, which normalise to ids).
//
// The first input byte picks the case: a known entry with its base, one without a base, or a new
// file; the rest is the file's bytes, decoded as the folder decodes files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "core/folder/disk/file_ops.h"
#include "core/folder/format/entry_file.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/format/front_keys.h"
#include "core/folder/inbound/entry_read.h"
#include "core/folder/inbound/entry_read_plan.h"
#include "core/folder/outbound/item_writers.h"
#include "core/folder/worker/attachment_files.h"
#include "core/folder/worker/worker_state.h"

namespace {

using namespace tw;
using namespace tw::folder;

[[noreturn]] void entry_fuzz_fail() { std::abort(); }

constexpr std::string_view kBooks = "01890000-0000-7000-8000-000000000002";
constexpr std::string_view kDune = "01890000-0000-7000-8000-000000000403";
constexpr std::string_view kReader = "01890000-0000-7000-8000-000000000404";
constexpr std::string_view kNewEntry = "01890000-0000-7000-8000-000000000999";

core::PropertyRow entry_fuzz_property(int n, std::string name, core::PropertyKind kind, bool no_ai = false) {
  core::PropertyRow p;
  p.id = "01890000-0000-7000-8000-0000000002" + std::to_string(10 + n);
  p.collection_id = std::string(kBooks);
  p.name = std::move(name);
  p.kind = kind;
  p.config.no_ai = no_ai;
  p.order_key = "a" + std::to_string(n);
  return p;
}

core::EntryRow entry_fuzz_entry(std::string_view id, std::string title) {
  core::EntryRow e;
  e.id = std::string(id);
  e.collection_id = std::string(kBooks);
  e.title = std::move(title);
  e.date_start = 1'790'000'000'000;
  e.created_at = e.date_start;
  e.updated_at = e.date_start;
  return e;
}

struct EntryFuzzFixture {
  FolderWorker worker;
  std::string base;

  EntryFuzzFixture() {
    FolderModel& m = worker.model;
    core::CollectionRow books;
    books.id = std::string(kBooks);
    books.name = "Books";
    m.collections.emplace(books.id, books);
    const core::PropertyRow props[] = {
        entry_fuzz_property(0, "Rating", core::PropertyKind::Number),
        entry_fuzz_property(1, "Done", core::PropertyKind::Checkbox),
        entry_fuzz_property(2, "When", core::PropertyKind::Date),
        entry_fuzz_property(3, "Genre", core::PropertyKind::Tags),
        entry_fuzz_property(4, "Related", core::PropertyKind::Relation),
        entry_fuzz_property(5, "Cover", core::PropertyKind::Media),
        entry_fuzz_property(6, "Notes", core::PropertyKind::Document),
        entry_fuzz_property(7, "Whisper", core::PropertyKind::Text, true),
        entry_fuzz_property(8, "Total", core::PropertyKind::Formula),
        entry_fuzz_property(9, "Author", core::PropertyKind::Text),
        entry_fuzz_property(10, "Extra", core::PropertyKind::Json),
    };
    for (core::PropertyRow p : props) {
      if (p.kind == core::PropertyKind::Relation) p.config.targets = {std::string(kBooks)};
      m.properties.emplace(p.id, p);
    }
    m.entries.emplace(std::string(kDune), entry_fuzz_entry(kDune, "Dune"));
    m.entries.emplace(std::string(kReader), entry_fuzz_entry(kReader, "Reader"));
    core::TagRow scifi;
    scifi.id = "01890000-0000-7000-8000-000000000501";
    scifi.name = "scifi";
    m.tags.emplace(scifi.id, scifi);

    core::ValueRow rating;
    rating.entry_id = std::string(kDune);
    rating.property_id = props[0].id;
    rating.num = 3;
    m.values[rating.entry_id][rating.property_id] = rating;
    core::ValueRow author = rating;
    author.property_id = props[9].id;
    author.num.reset();
    author.text = "Frank Herbert";
    m.values[author.entry_id][author.property_id] = author;
    core::ValueMemberRow genre;
    genre.entry_id = std::string(kDune);
    genre.property_id = props[3].id;
    genre.kind = core::MemberKind::Tag;
    genre.member_id = scifi.id;
    genre.order_key = "a0";
    m.members[genre.entry_id].push_back(genre);
    core::ValueMemberRow related = genre;
    related.property_id = props[4].id;
    related.kind = core::MemberKind::Relation;
    related.member_id = std::string(kReader);
    m.members[related.entry_id].push_back(related);
    m.relation_back_refs[std::string(kReader)].insert({std::string(kDune), props[4].id});
    core::DocumentRow notes;
    notes.entry_id = std::string(kDune);
    notes.property_id = props[6].id;
    notes.markdown = "The spice must flow. See [[Books/Reader]].";
    m.documents[notes.entry_id][notes.property_id] = notes;

    // Places claimed once, as the write pass would have.
    (void)entry_place(worker.names, worker.model, kDune);
    (void)entry_place(worker.names, worker.model, kReader);
    base = render_entry_file(worker.model, worker.names, kDune, folder_picture_names(worker), false).value();

    // Reading back exactly what was written changes nothing.
    const EntryReadPlan same = plan(base, 0);
    if (same.verdict != EntryPlanVerdict::apply || !same.commands.empty()) entry_fuzz_fail();
  }

  EntryReadPlan plan(std::string_view text, uint8_t mode) {
    EntryReadSubject subject;
    subject.collection_id = kBooks;
    subject.known = mode != 2;
    subject.entry_id = subject.known ? kDune : kNewEntry;
    if (mode == 0) subject.base = base;
    if (subject.known) subject.written_stem = "Dune";
    subject.stem = mode == 2 ? "Foundation" : "Dune";
    subject.text = text;
    subject.file_mtime_ms = 1'800'000'000'000;
    const FolderNames names_before = worker.names;
    EntryReadPlan out = plan_entry_read(worker, worker.names, subject);
    worker.names = names_before;
    return out;
  }
};

void entry_fuzz_check_normal_forms(EntryFuzzFixture& f, std::string_view text) {
  auto parts = read_front_matter(text);
  if (!parts) return;
  const FrontKeys keys = collection_keys(f.worker.model, kBooks, false);
  for (const FrontPair& pair : parts->pairs) {
    const FrontKey* key = find_front_key(keys.keys, pair.key);
    if (key == nullptr) continue;
    if (key->role.kind == KeyRoleKind::Property) {
      const auto p = f.worker.model.properties.find(key->role.property_id);
      if (p != f.worker.model.properties.end() && p->second.kind == core::PropertyKind::Relation) continue;
    }
    const json::Value once = normalise_front_matter_value(f.worker.model, f.worker.names, key->role, pair.value, "UTC");
    const json::Value twice = normalise_front_matter_value(f.worker.model, f.worker.names, key->role, once, "UTC");
    if (once != twice) entry_fuzz_fail();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static EntryFuzzFixture* fixture = new EntryFuzzFixture();
  if (size == 0) return 0;
  const uint8_t mode = static_cast<uint8_t>(data[0] % 3);
  const FileText decoded =
      decode_file_text(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  const EntryReadPlan plan = fixture->plan(decoded.text, mode);
  switch (plan.verdict) {
    case EntryPlanVerdict::refused:
      if (plan.message.empty() || plan.fix.empty() || !plan.commands.empty()) entry_fuzz_fail();
      break;
    case EntryPlanVerdict::conflict:
    case EntryPlanVerdict::no_front_matter:
      if (!plan.commands.empty() || mode == 2) entry_fuzz_fail();
      break;
    case EntryPlanVerdict::apply:
      if (mode == 2 && (plan.commands.empty() || !std::holds_alternative<core::CreateEntry>(static_cast<const core::CommandBase&>(plan.commands.front())))) {
        entry_fuzz_fail();
      }
      break;
  }
  entry_fuzz_check_normal_forms(*fixture, decoded.text);
  return 0;
}
