/*
 * Turns a list of commands into one short line of plain sentences for a person to read.
 * `batch_summary` visits the commands with a `Walk`, which gathers counts and entry ids where
 * commands can be merged and finished sentences where they cannot. It then builds the sentences in
 * a fixed order: entries added, entries changed, entries sent to the Trash, then the other
 * changes. Collection names are looked up through the connection both during the walk and
 * afterwards, so the line reflects what the database holds at that time. Failed lookups are
 * absorbed by vaguer wording, which is why nothing here returns an error.
 */
#include "core/tarnwick-core/privacy/batch_summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/tarnwick-core/read/row_reads.h"

namespace tw::core {
namespace {

constexpr size_t kShownSentences = 3;

// Visitor that holds the running totals for one batch. Its state changes as it is applied, so the
// same object has to serve the whole batch; a fresh one per command would lose the merging.
struct Walk {
  Connection& conn;
  std::vector<std::pair<std::string, size_t>> added;  // collection name, entries added
  std::vector<std::string> touched;
  size_t trashed = 0;
  std::vector<std::string> lines;

  void line(std::string text) {
    // A sentence that is already there is dropped, so three property updates yield a single
    // "Change a collection's properties". Only exact text matches, which keeps sentences with
    // different names apart.
    if (std::find(lines.begin(), lines.end(), text) == lines.end()) lines.push_back(std::move(text));
  }
  void add_entry(std::string_view collection_id) {
    std::string name = collection_name(conn, collection_id).value_or("a collection");
    // Counts are grouped by the displayed name and not by id, so entries for collections that
    // cannot be read all add up under "a collection". The order of first use is kept.
    auto it = std::find_if(added.begin(), added.end(), [&](const auto& a) { return a.first == name; });
    if (it == added.end()) {
      added.emplace_back(std::move(name), 1);
    } else {
      ++it->second;
    }
  }
  std::string name_of(std::string_view collection_id) { return collection_name(conn, collection_id).value_or(""); }

  void operator()(const CreateCollection& c) { line(fmt::format("Make the collection {}", c.name)); }
  void operator()(const UpdateCollection& c) { line(fmt::format("Change the collection {}", name_of(c.id))); }
  void operator()(const DeleteCollection& c) { line(fmt::format("Move the collection {} to the Trash", name_of(c.id))); }
  void operator()(const CreateProperty& c) {
    line(fmt::format("Add the property {} to {}", c.name, name_of(c.collection_id)));
  }
  void operator()(const UpdateProperty&) { line("Change a collection's properties"); }
  void operator()(const DeleteProperty&) { line("Change a collection's properties"); }
  void operator()(const RestoreProperty&) { line("Change a collection's properties"); }
  void operator()(const RestoreCollection&) { line("Bring something back from the Trash"); }
  void operator()(const RestoreEntry&) { line("Bring something back from the Trash"); }
  void operator()(const RestoreGlobalCollection&) { line("Bring something back from the Trash"); }
  void operator()(const RestoreChat&) { line("Bring something back from the Trash"); }
  void operator()(const CreateTag&) { line("Change tag options"); }
  void operator()(const UpdateTag&) { line("Change tag options"); }
  void operator()(const DeleteTag&) { line("Change tag options"); }
  void operator()(const RestoreTag&) { line("Change tag options"); }
  void operator()(const CreateEntry& c) { add_entry(c.collection_id); }
  // The ids go in as they come, repeats included; `batch_summary` sorts and removes duplicates
  // before it counts.
  void operator()(const UpdateEntry& c) { touched.push_back(c.id); }
  void operator()(const SetValue& c) { touched.push_back(c.entry_id); }
  void operator()(const AddMember& c) { touched.push_back(c.entry_id); }
  void operator()(const RemoveMember& c) { touched.push_back(c.entry_id); }
  void operator()(const MoveEntry& c) { touched.push_back(c.id); }
  void operator()(const EditDocument& c) { touched.push_back(c.entry_id); }
  void operator()(const DuplicateEntry& c) { touched.push_back(c.id); }
  void operator()(const MoveToCollection& c) { touched.insert(touched.end(), c.ids.begin(), c.ids.end()); }
  // Counts commands and not distinct ids, unlike `touched`: two deletes of the same entry give 2.
  void operator()(const DeleteEntry&) { ++trashed; }
  void operator()(const DeleteChat&) { line("Move a chat to the Trash"); }
  void operator()(const AddAttachment&) { line("Keep a new file"); }
  // A setting write without a value, or with a JSON null, is worded as a removal. A patch is
  // always worded as a change.
  void operator()(const SetSetting& c) { line(setting_change_summary(c.key, !c.json || c.json->is_null())); }
  void operator()(const PatchSetting& c) { line(setting_change_summary(c.key, false)); }
  // Overload resolution prefers the exact non-template overloads above, so this catches just the
  // command types that have none. A new command type therefore compiles without a change here and
  // gets the vague sentence.
  template <class Other>
  void operator()(const Other&) {
    line("Make another change");
  }
};

std::string entries_text(size_t n) { return n == 1 ? std::string("1 entry") : fmt::format("{} entries", n); }

}  // namespace

std::optional<std::string> collection_name(Connection& conn, std::string_view collection_id) {
  auto row = read_collection_row(conn, collection_id);
  // A failed read and a missing row both end as no name, so callers cannot tell the two apart.
  if (!row || !*row) return std::nullopt;
  return std::move((*row)->name);
}

std::string setting_change_summary(std::string_view key, bool removal) {
  // Only these two spellings of the prefix count; "AUTOMATIONS/x" is worded as an ordinary
  // setting. Both are 12 characters long, so `substr(12)` leaves what follows the slash:
  // "automations/daily" gives "daily".
  if (key.size() > 11 && (key.starts_with("Automations/") || key.starts_with("automations/"))) {
    const std::string_view name = key.substr(12);
    return removal ? fmt::format("Delete the automation {}", name) : fmt::format("Make or change the automation {}", name);
  }
  // This key gets the same sentence whether it is written or removed.
  if (key == "brief") return "Change the Extra notes every AI reads";
  return removal ? fmt::format("Remove the setting {}", key) : fmt::format("Change the setting {}", key);
}

std::string batch_summary(Connection& conn, const std::vector<Command>& commands) {
  if (commands.empty()) return "Undo an earlier change";
  Walk walk{conn, {}, {}, 0, {}};
  // `walk` is passed as an lvalue, so what one command adds is still there for the next. The cast
  // hands `std::visit` the variant that `Command` derives from.
  for (const Command& command : commands) std::visit(walk, static_cast<const Command::Base&>(command));

  std::vector<std::string> sentences;
  for (const auto& [name, count] : walk.added) {
    sentences.push_back(count == 1 ? fmt::format("Add 1 entry to {}", name)
                                   : fmt::format("Add {} entries to {}", count, name));
  }
  if (!walk.touched.empty()) {
    // `std::unique` removes only neighbouring repeats, so the sort has to come first. Ids a, a, b
    // become a, b and count as 2 entries.
    std::sort(walk.touched.begin(), walk.touched.end());
    walk.touched.erase(std::unique(walk.touched.begin(), walk.touched.end()), walk.touched.end());
    std::vector<std::string> names;
    for (const std::string& id : walk.touched) {
      auto entry = read_entry_row(conn, id);
      // An entry that cannot be read gives no collection name but still counts in the number of
      // entries.
      if (!entry || !*entry) continue;
      auto name = collection_name(conn, (*entry)->collection_id);
      if (name && std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(std::move(*name));
    }
    const std::string count = entries_text(walk.touched.size());
    // The collection is named only when exactly one distinct name was found. With none or several,
    // the sentence gives just the count.
    sentences.push_back(names.size() == 1 ? fmt::format("Change {} in {}", count, names.front())
                                          : fmt::format("Change {}", count));
  }
  if (walk.trashed > 0) {
    sentences.push_back(walk.trashed == 1 ? std::string("Move 1 entry to the Trash")
                                          : fmt::format("Move {} entries to the Trash", walk.trashed));
  }
  // The single sentences go last, so they are the first to fall behind the limit when a batch does
  // many things.
  sentences.insert(sentences.end(), std::make_move_iterator(walk.lines.begin()), std::make_move_iterator(walk.lines.end()));

  std::string out;
  for (size_t i = 0; i < sentences.size() && i < kShownSentences; ++i) {
    if (i > 0) out += "; ";
    out += sentences[i];
  }
  // The rest is counted in sentences, not commands: with 5 sentences, 3 are shown and "; and 2
  // more" follows.
  if (sentences.size() > kShownSentences) out += fmt::format("; and {} more", sentences.size() - kShownSentences);
  return out;
}

}  // namespace tw::core
