// Two small accounts decoded from the input bytes, the live one and a backup, with ids drawn
// from a few letters so that rows of the two sides meet; the first byte may choose one
// collection to go back in. Whatever the rows, the go-back plan holds no delete, removeMember or
// purge, names only rows the backup holds, sets no setting when a collection is chosen, and its
// counts match its commands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <variant>

#include "core/folder/goback/compare.h"

namespace {

using namespace tw;

// Turns the raw input into small choices, one byte per choice, read strictly front to back. It
// keeps only a pointer, so the input has to outlive it.
class GoBackFuzzBytes {
 public:
  GoBackFuzzBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Past the end this yields 0 instead of failing, so any input length is valid. A row count then
  // reads as 0 and later tables stay empty, while a row cut off halfway is completed with first
  // letters, false flags and present zero times.
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // `n` must not be 0. The result lies in 0 to n - 1, and since one byte is read, an `n` above 256
  // would leave the upper values unreachable.
  unsigned below(unsigned n) { return byte() % n; }
  bool flag() { return byte() & 1; }
  // Four ids exist per prefix: with 't', a byte of 6 gives 6 % 4 = 2 and so "tc".
  std::string id(char prefix) { return std::string(1, prefix) + static_cast<char>('a' + below(4)); }
  // An odd byte means absent and reads nothing more; an even one costs a second byte for the id.
  // An exhausted input therefore gives a present id, not an absent one.
  std::optional<std::string> maybe_id(char prefix) {
    if (flag()) return std::nullopt;
    return id(prefix);
  }
  std::string text() { return std::string(1, static_cast<char>('A' + below(3))); }
  std::optional<std::string> maybe_text() {
    if (flag()) return std::nullopt;
    return text();
  }
  std::optional<int64_t> maybe_time() {
    if (flag()) return std::nullopt;
    return static_cast<int64_t>(byte());
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Draws the tables in a fixed order from the shared reader, so reordering fields or loops changes
// what every saved input means. Nothing is made consistent: ids can repeat within a table, and a
// row can refer to a collection, property or entry that has no row.
core::AccountSnapshot go_back_fuzz_account(GoBackFuzzBytes& in) {
  core::AccountSnapshot s;
  for (unsigned n = in.below(4); n > 0; --n) {
    core::TagRow r;
    r.id = in.id('t');
    r.name = in.text();
    r.color = in.maybe_text();
    r.deleted_at = in.maybe_time();
    s.tags.push_back(r);
  }
  for (unsigned n = in.below(4); n > 0; --n) {
    core::CollectionRow r;
    r.id = in.id('c');
    r.name = in.text();
    r.icon = in.maybe_text();
    r.description = in.maybe_text();
    r.hidden = in.flag();
    if (in.flag()) r.tags = {in.id('t')};
    r.deleted_at = in.maybe_time();
    s.collections.push_back(r);
  }
  for (unsigned n = in.below(5); n > 0; --n) {
    core::PropertyRow r;
    r.id = in.id('p');
    r.collection_id = in.id('c');
    r.name = in.text();
    // `Children` serves as the upper bound: kinds numbered from 0 through it can be drawn, one
    // numbered above it cannot.
    r.kind = static_cast<core::PropertyKind>(in.below(static_cast<unsigned>(core::PropertyKind::Children) + 1));
    r.config.no_ai = in.flag();
    r.deleted_at = in.maybe_time();
    s.properties.push_back(r);
  }
  for (unsigned n = in.below(4); n > 0; --n) {
    core::PropertyTagRow r;
    r.property_id = in.id('p');
    r.tag_id = in.id('t');
    r.order_key = in.text();
    s.property_tags.push_back(r);
  }
  for (unsigned n = in.below(6); n > 0; --n) {
    core::EntryRow r;
    r.id = in.id('e');
    r.collection_id = in.id('c');
    // The parent comes from the same four ids as the entry itself, so an entry can be its own
    // parent or part of a cycle.
    r.parent_id = in.maybe_id('e');
    r.title = in.text();
    r.icon = in.maybe_text();
    r.date_start = in.byte();
    // Drawn independently of the start, so a range can end before it begins.
    r.date_end = in.maybe_time();
    r.all_day = in.flag();
    r.hidden = in.flag();
    r.deleted_at = in.maybe_time();
    s.entries.push_back(r);
  }
  for (unsigned n = in.below(6); n > 0; --n) {
    core::ValueRow r;
    r.entry_id = in.id('e');
    r.property_id = in.id('p');
    if (in.flag()) r.text = in.text();
    // Halves give fractional numbers that a double holds exactly: byte 7 becomes 3.5. The three
    // value fields are drawn separately, so a row may carry none of them or several.
    if (in.flag()) r.num = in.byte() / 2.0;
    // The same small numbers come both as unsigned integers and as doubles, so comparing values
    // meets both forms.
    if (in.flag()) r.json = in.flag() ? json::Value(uint64_t{in.byte()}) : json::Value(static_cast<double>(in.byte()));
    s.values.push_back(r);
  }
  for (unsigned n = in.below(5); n > 0; --n) {
    core::ValueMemberRow r;
    r.entry_id = in.id('e');
    r.property_id = in.id('p');
    r.kind = static_cast<core::MemberKind>(in.below(3));
    // The kind has to be drawn first, as it decides the prefix: a relation points at an entry id,
    // both other kinds at a tag id.
    r.member_id = r.kind == core::MemberKind::Relation ? in.id('e') : in.id('t');
    r.order_key = in.text();
    s.value_members.push_back(r);
  }
  for (unsigned n = in.below(4); n > 0; --n) {
    core::DocumentRow r;
    r.entry_id = in.id('e');
    r.property_id = in.id('p');
    r.markdown = in.text();
    s.documents.push_back(r);
  }
  for (unsigned n = in.below(4); n > 0; --n) {
    core::SettingRow r;
    // Keys with and without the prefix are both needed, so that dropping automation settings has
    // some to remove and some to leave.
    r.key = in.flag() ? "automations/" + in.text() : in.text();
    r.json = in.flag() ? json::Value(in.text()) : json::Value(uint64_t{in.byte()});
    s.settings.push_back(r);
  }
  return s;
}

template <class Rows, class Key>
bool go_back_fuzz_has(const Rows& rows, Key key) {
  for (const auto& r : rows)
    if (key(r)) return true;
  return false;
}

// Checks the plan against the backup alone, without the current account, and aborts on the first
// broken rule. It holds no state, so it can run again after the plan has been altered.
void go_back_fuzz_check(const core::AccountSnapshot& backup, const folder::GoBackPlan& plan, bool chosen) {
  auto tag = [&](const std::string& id) { return go_back_fuzz_has(backup.tags, [&](auto& r) { return r.id == id; }); };
  auto coll = [&](const std::string& id) {
    return go_back_fuzz_has(backup.collections, [&](auto& r) { return r.id == id; });
  };
  auto prop = [&](const std::string& id) {
    return go_back_fuzz_has(backup.properties, [&](auto& r) { return r.id == id; });
  };
  auto entry = [&](const std::string& id) {
    return go_back_fuzz_has(backup.entries, [&](auto& r) { return r.id == id; });
  };
  uint64_t settings = 0;
  for (const core::Command& command : plan.commands) {
    bool names_backup_row = std::visit(
        [&](const auto& c) -> bool {
          using T = std::decay_t<decltype(c)>;
          // Each branch is compiled only for the command types it lists, which is what lets it use
          // their fields. A command type added later still compiles, but falls through to the last
          // branch and aborts once a plan contains it.
          if constexpr (std::is_same_v<T, core::CreateTag> || std::is_same_v<T, core::UpdateTag> ||
                        std::is_same_v<T, core::RestoreTag>)
            return tag(c.id);
          else if constexpr (std::is_same_v<T, core::CreateCollection> || std::is_same_v<T, core::UpdateCollection> ||
                             std::is_same_v<T, core::RestoreCollection>)
            return coll(c.id);
          else if constexpr (std::is_same_v<T, core::CreateProperty> || std::is_same_v<T, core::UpdateProperty> ||
                             std::is_same_v<T, core::RestoreProperty>)
            return prop(c.id);
          else if constexpr (std::is_same_v<T, core::CreateEntry> || std::is_same_v<T, core::UpdateEntry> ||
                             std::is_same_v<T, core::RestoreEntry> || std::is_same_v<T, core::MoveEntry>)
            return entry(c.id);
          else if constexpr (std::is_same_v<T, core::MoveToCollection>)
            return c.ids.size() == 1 && go_back_fuzz_has(backup.entries, [&](auto& r) {
                     // The size test comes first, so `ids[0]` exists here. With repeated ids in
                     // the backup, one row having both this id and the target collection is
                     // enough.
                     return r.id == c.ids[0] && r.collection_id == c.collection_id;
                   });
          else if constexpr (std::is_same_v<T, core::SetValue>)
            return go_back_fuzz_has(
                backup.values, [&](auto& r) { return r.entry_id == c.entry_id && r.property_id == c.property_id; });
          else if constexpr (std::is_same_v<T, core::AddMember>)
            return go_back_fuzz_has(backup.value_members, [&](auto& r) {
              return r.entry_id == c.entry_id && r.property_id == c.property_id && r.kind == c.kind &&
                     r.member_id == c.member_id;
            });
          else if constexpr (std::is_same_v<T, core::EditDocument>)
            return go_back_fuzz_has(
                backup.documents, [&](auto& r) { return r.entry_id == c.entry_id && r.property_id == c.property_id; });
          else if constexpr (std::is_same_v<T, core::SetSetting>) {
            // Counted before the key is checked, so the total covers every setting command
            // visited.
            ++settings;
            return !chosen && go_back_fuzz_has(backup.settings, [&](auto& r) { return r.key == c.key; });
          } else
            return false;  // any other operation, a delete above all, is a fault
        },
        static_cast<const core::CommandBase&>(command));
    if (!names_backup_row) std::abort();
    // Every command must have a text the log can keep.
    if (core::command_to_json(command).empty()) std::abort();
  }
  if (settings != plan.counts.settings) std::abort();
  // An upper bound only, since a backup entry may need no command. Rows are counted, repeated ids
  // included.
  if (plan.counts.entries_back + plan.counts.entries_changed > backup.entries.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GoBackFuzzBytes in(data, size);
  const uint8_t mode = in.byte();
  const core::AccountSnapshot current = go_back_fuzz_account(in);
  const core::AccountSnapshot backup = go_back_fuzz_account(in);
  std::optional<std::string> chosen;
  // Bit 0 says whether a collection is chosen and the next two bits pick its letter: mode 5 gives
  // (5 >> 1) % 4 = 2, so "cc". That collection may be missing from either account.
  if (mode & 1) chosen = std::string("c") + static_cast<char>('a' + (mode >> 1) % 4);
  folder::GoBackPlan plan = folder::go_back_compare(current, backup, chosen);
  go_back_fuzz_check(backup, plan, chosen.has_value());
  // Changes the plan in place. The second check below compares the settings count again, so it has
  // to fall along with the commands removed.
  folder::drop_automation_settings(plan, core::Actor::make(schema::ActorKind::Twk, "twk", "fuzz"));
  for (const auto& command : plan.commands)
    if (const auto* set = std::get_if<core::SetSetting>(&command); set && set->key.starts_with("automations/"))
      std::abort();
  go_back_fuzz_check(backup, plan, chosen.has_value());
  return 0;
}
