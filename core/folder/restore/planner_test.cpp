/*
 * Checks the planner on snapshots built by hand, without an engine. Small builders give rows fixed
 * defaults, a test changes the few fields it is about, and plan_for runs the planner. The batch is
 * then compared as JSON lines or as a list of op names, next to the counts and the per-collection
 * summaries. Since the builders use the same older clock on both sides unless told otherwise, a
 * difference in a plan comes from what the test changed. The last part draws random pairs of
 * accounts and checks rules that must hold for any pair.
 */
#include "core/folder/restore/planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <type_traits>
#include <unordered_set>
#include <variant>

#include <string>
#include <vector>

namespace tw::folder {
namespace {

using namespace tw::core;
using schema::ActorKind;

// Clocks: "h1" is older than "h2"; a row made at 1 and changed at 2 has been changed since it was
// made, one made and last changed at 1 never has.
constexpr std::string_view kOlderClock = "h1";
// Cases that need a clock above this one write "h3" or "h9" directly; clocks compare by bytes, so
// both sort after "h2".
constexpr std::string_view kNewerClock = "h2";

// Sets the three fields folder_wins reads. With changed set, updated_at 2 is above created_at 1
// and the clocks decide; without it both are 1 and the folder's row wins whatever the clocks say.
template <class Row>
void stamp_restore_row(Row& row, std::string_view hlc, bool changed) {
  row.hlc = hlc;
  row.created_at = 1;
  row.updated_at = changed ? 2 : 1;
}

// Marks the tag as changed since it was made, as the collection, property, attachment and chat
// builders do, so that a test steers the outcome through hlc alone.
TagRow restore_tag(std::string id, std::string name, std::string_view hlc = kOlderClock) {
  TagRow t;
  t.id = std::move(id);
  t.name = std::move(name);
  stamp_restore_row(t, hlc, true);
  return t;
}

// The order key is the same for each collection, so it makes no difference between two accounts
// until a test sets it.
CollectionRow restore_collection(std::string id, std::string name, std::string_view hlc = kOlderClock) {
  CollectionRow c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.order_key = "a";
  stamp_restore_row(c, hlc, true);
  return c;
}

PropertyRow restore_property(std::string id, std::string collection, std::string name,
                             PropertyKind kind = PropertyKind::Text, std::string_view hlc = kOlderClock) {
  PropertyRow p;
  p.id = std::move(id);
  p.collection_id = std::move(collection);
  p.name = std::move(name);
  p.kind = kind;
  p.order_key = "a";
  stamp_restore_row(p, hlc, true);
  return p;
}

// The start date is fixed at 100, which is the number the expected date JSON repeats when a test
// changes only the time zone.
EntryRow restore_entry(std::string id, std::string collection, std::string title, std::string_view hlc = kOlderClock,
                       bool changed = true) {
  EntryRow e;
  e.id = std::move(id);
  e.collection_id = std::move(collection);
  e.title = std::move(title);
  e.date_start = 100;
  stamp_restore_row(e, hlc, changed);
  return e;
}

// Sets a clock but no times. Whether a value counts as untouched is read from its entry's
// created_at and updated_at, so tests change those on the entry.
ValueRow restore_text_value(std::string entry, std::string property, std::string text,
                            std::string_view hlc = kOlderClock) {
  ValueRow v;
  v.entry_id = std::move(entry);
  v.property_id = std::move(property);
  v.text = std::move(text);
  v.hlc = hlc;
  return v;
}

// Path and name are built from a.id because the parameter has already been moved from. The path is
// a plain relative one, which the planner accepts for a new attachment; the checksum is 64
// characters, the length of a SHA-256 in hex.
AttachmentRow restore_attachment(std::string id, std::optional<std::string> description,
                                 std::string_view hlc = kOlderClock) {
  AttachmentRow a;
  a.id = std::move(id);
  a.path = "2026-01/" + a.id + ".png";
  a.name = a.id + ".png";
  a.mime = "image/png";
  a.size = 3;
  a.sha256 = std::string(64, 'a');
  a.description = std::move(description);
  stamp_restore_row(a, hlc, true);
  return a;
}

ChatRow restore_chat(std::string id, std::optional<std::string> title, std::string_view hlc = kOlderClock) {
  ChatRow c;
  c.id = std::move(id);
  c.title = std::move(title);
  stamp_restore_row(c, hlc, true);
  return c;
}

// Takes the creation time as an argument because the planner orders new messages by it.
ChatMessageRow restore_message(std::string id, std::string chat, int64_t created_at) {
  ChatMessageRow m;
  m.id = std::move(id);
  m.chat_id = std::move(chat);
  m.created_at = created_at;
  m.hlc = kOlderClock;
  return m;
}

// The clock has no default here: settings are decided by clock alone, so a test has to state it.
SettingRow restore_setting(std::string key, json::Value value, std::string_view hlc) {
  SettingRow s;
  s.key = std::move(key);
  s.json = std::move(value);
  s.hlc = hlc;
  return s;
}

// A small account with one collection "c1", one text property "p1" and one entry "e1".
AccountSnapshot restore_base_account() {
  // Tests often call this twice and edit one copy. The two results are equal, so the plan shows
  // the edit and nothing else.
  AccountSnapshot a;
  a.tags.push_back(restore_tag("t1", "Red"));
  a.collections.push_back(restore_collection("c1", "Books"));
  a.properties.push_back(restore_property("p1", "c1", "Notes"));
  a.entries.push_back(restore_entry("e1", "c1", "Dune"));
  a.values.push_back(restore_text_value("e1", "p1", "good"));
  a.attachments.push_back(restore_attachment("a1", "cover"));
  return a;
}

// Puts the actor before the excluded ids, the other way round from the planner, since more tests
// vary the actor. The default actor is not the importer, so the expected create commands carry no
// times.
RestorePlan plan_for(const AccountSnapshot& current, const AccountSnapshot& folder,
                     ActorKind actor = ActorKind::Twk, const std::unordered_set<std::string>& excluded = {}) {
  return plan_restore_commands(current, folder, excluded, actor);
}

// The batch as the log would keep it, one command a line, to compare whole plans at a glance.
std::string restore_plan_text(const RestorePlan& plan) {
  // Ends each command with a line break and gives an empty string for an empty plan, which is why
  // a table case expects "" where nothing may be planned.
  std::string out;
  for (const Command& c : plan.commands) out += command_to_json(c) + "\n";
  return out;
}

// Gives the op names in batch order, for tests about sequence rather than fields. Index i here is
// index i in plan.commands, which some tests use to fetch the full command.
std::vector<std::string> restore_plan_ops(const RestorePlan& plan) {
  std::vector<std::string> ops;
  for (const Command& c : plan.commands) ops.emplace_back(command_op_name(c));
  return ops;
}

// Attachments are listed even when their rows are equal, because the row alone does not show that
// the file is present. The summary likewise appears for a collection without changes, with its one
// entry under unchanged.
TEST(RestorePlanner, IdenticalAccountsGiveNoCommandsButListAttachmentsAndSummaries) {
  const AccountSnapshot account = restore_base_account();
  const RestorePlan plan = plan_for(account, account);
  EXPECT_TRUE(plan.commands.empty()) << restore_plan_text(plan);
  EXPECT_EQ(plan.counts, RestoreCounts{});
  ASSERT_EQ(plan.attachments.size(), 1u);
  EXPECT_EQ(plan.attachments[0], account.attachments[0]);
  ASSERT_EQ(plan.summaries.size(), 1u);
  // The numbers are positional: add, update, unchanged, then is_new. All three counts have the
  // same type, so reordering the struct's fields would shift their meaning here without a compile
  // error.
  EXPECT_EQ(plan.summaries.at("c1"), (CollectionRestoreSummary{"c1", "Books", 0, 0, 1, false}));
  EXPECT_TRUE(plan.places.empty());
}

// The order is that of need: tags before the properties that may offer them, collections before
// their properties and entries, attachments and entries before the contents that may point at
// them, and chats after the entries that may be their agents.
TEST(RestorePlanner, AnEmptyAccountGetsEverythingCreatedInDependencyOrder) {
  AccountSnapshot folder = restore_base_account();
  folder.chats.push_back(restore_chat("ch1", "Talk"));
  folder.chat_messages.push_back(restore_message("m1", "ch1", 5));
  folder.settings.push_back(restore_setting("ui/theme", json::Value("dark"), kOlderClock));
  const RestorePlan plan = plan_for(AccountSnapshot{}, folder);
  EXPECT_EQ(restore_plan_ops(plan),
            (std::vector<std::string>{"createTag", "createCollection", "createProperty", "addAttachment",
                                      "createEntry", "setValue", "setSetting", "createChat", "appendMessage"}));
  // Positional as well: collections, properties and tags 1 each, global collections 0, then
  // settings, chats, messages and files 1 each, and kept_newer 0. The value that is set has no
  // count of its own; it belongs to entry e1.
  EXPECT_EQ(plan.counts, (RestoreCounts{1, 1, 1, 0, 1, 1, 1, 1, 0}));
  EXPECT_EQ(plan.summaries.at("c1"), (CollectionRestoreSummary{"c1", "Books", 1, 0, 0, true}));
  // Index 4 is the createEntry in the list above. std::get throws if another command moves into
  // that place, so this line depends on the order just checked.
  const auto& create = std::get<CreateEntry>(plan.commands[4]);
  EXPECT_EQ(create.skip_default_children, true);
  EXPECT_FALSE(create.parent_id.has_value());
}

TEST(RestorePlanner, FolderWinsByClockOrWhenTheCurrentRowWasNeverChanged) {
  // The fields follow the argument order of folder_wins. Equal clocks must not win, or a restored
  // row would be planned again. In the "h9", 5, 3 case, 3 is not greater than 5, so the row counts
  // as untouched. In the last case the second bytes are 127 and 195; as signed chars 195 would be
  // -61 and the result would flip.
  struct Case {
    std::string_view current_hlc;
    int64_t created, updated;
    std::string_view folder_hlc;
    bool wins;
  } cases[] = {
      {"h1", 1, 2, "h2", true},      // newer clock in the folder
      {"h2", 1, 2, "h1", false},     // changed here later
      {"h2", 1, 2, "h2", false},     // same clock: nothing to prefer
      {"h9", 1, 1, "h1", true},      // never changed here: loses whatever its clock
      {"h9", 5, 3, "h1", true},      // updated before created counts as never changed
      {"h1", 1, 2, "h1x", true},     // a proper prefix is smaller
      {"h1x", 1, 2, "h1", false},
      {"h\x7f", 1, 2, "h\xc3", true},  // byte order, not signed char order
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folder_wins(c.current_hlc, c.created, c.updated, c.folder_hlc), c.wins)
        << c.current_hlc << " vs " << c.folder_hlc;
  }
}

// A missing row here is an empty optional. Tags differ from collections and entries in one
// respect: a tag that lies in the Trash here can take new fields, but no command brings it back.
TEST(RestorePlanner, TagsComeBackOrAreKeptByTheirClocks) {
  struct Case {
    std::string_view name;
    std::optional<TagRow> here;
    TagRow there;
    std::string want;
    uint64_t tags, kept;
  };
  TagRow trashed = restore_tag("t1", "Red");
  trashed.deleted_at = 9;
  // Serves on both sides. As the folder's row its "h2" beats "h1" and sets the colour; as the row
  // here it loses to a folder tag at "h3" without a colour, which must produce an explicit null.
  // Leaving the key out would mean no change.
  TagRow coloured_newer = restore_tag("t1", "Red", kNewerClock);
  coloured_newer.color = "blue";
  // Has the name "Red" against the folder's "Rot" and the higher clock. The rows differ and the
  // one here wins, so nothing is planned and kept_newer becomes 1.
  TagRow plain_newer = restore_tag("t1", "Red", kNewerClock);
  TagRow here_trashed = restore_tag("t1", "Old");
  here_trashed.deleted_at = 4;
  const Case cases[] = {
      {"a folder tag in the Trash is ignored", std::nullopt, trashed, "", 0, 0},
      {"a new tag is created", std::nullopt, restore_tag("t1", "Red"),
       "{\"op\":\"createTag\",\"id\":\"t1\",\"name\":\"Red\"}\n", 1, 0},
      {"a newer folder colour is set, the equal name left out", restore_tag("t1", "Red"), coloured_newer,
       "{\"op\":\"updateTag\",\"id\":\"t1\",\"color\":\"blue\"}\n", 1, 0},
      {"a colour only here is cleared", coloured_newer, restore_tag("t1", "Red", "h3"),
       "{\"op\":\"updateTag\",\"id\":\"t1\",\"color\":null}\n", 1, 0},
      {"a tag changed here later is kept", plain_newer, restore_tag("t1", "Rot"), "", 0, 1},
      {"a tag in the Trash here changes but stays there", here_trashed, restore_tag("t1", "New", kNewerClock),
       "{\"op\":\"updateTag\",\"id\":\"t1\",\"name\":\"New\"}\n", 1, 0},
  };
  // Each case gets two otherwise empty accounts, so the expected text is the complete batch and
  // the counts come from this one tag.
  for (const Case& c : cases) {
    AccountSnapshot current, folder;
    if (c.here) current.tags.push_back(*c.here);
    folder.tags.push_back(c.there);
    const RestorePlan plan = plan_for(current, folder);
    EXPECT_EQ(restore_plan_text(plan), c.want) << c.name;
    EXPECT_EQ(plan.counts.tags, c.tags) << c.name;
    EXPECT_EQ(plan.counts.kept_newer, c.kept) << c.name;
  }
}

TEST(RestorePlanner, CollectionsAreRestoredUpdatedOrKept) {
  struct Case {
    std::string_view name;
    CollectionRow here, there;
    std::vector<std::string> ops;
    uint64_t collections, kept;
  };
  // Clock "h1" with updated_at above created_at, so a folder row needs a higher clock to bring it
  // back. With "h2" and equal fields the plan is a lone restoreCollection; with a new name an
  // updateCollection follows it, and the two commands still count as one collection.
  CollectionRow trashed = restore_collection("c1", "Books");
  trashed.deleted_at = 5;
  CollectionRow changed_later = restore_collection("c1", "Novels", kNewerClock);
  // Three fields differ from the folder's row: name, icon and hidden. kept_newer counts rows and
  // not fields, so the expected value is 1.
  CollectionRow newer_here = restore_collection("c1", "Mine", kNewerClock);
  newer_here.icon = "x";
  newer_here.hidden = true;
  // The high clock "h9" would win on its own. Equal times mark the row as untouched since it was
  // made, and that lets the folder's "h1" replace the name.
  CollectionRow never_changed = restore_collection("c1", "Fresh", "h9");
  never_changed.updated_at = never_changed.created_at;
  // Apart from the Trash mark this row equals the folder's. Its clock "h9" keeps it in the Trash,
  // and the case expects kept_newer to stay 0.
  CollectionRow trashed_newer = trashed;
  trashed_newer.hlc = "h9";
  const Case cases[] = {
      {"in the Trash here, changed later in the folder", trashed, changed_later,
       {"restoreCollection", "updateCollection"}, 1, 0},
      {"changed here later keeps every field, counted once", newer_here, restore_collection("c1", "Books"), {}, 0, 1},
      {"never changed here loses even with a higher clock", never_changed, restore_collection("c1", "Books"),
       {"updateCollection"}, 1, 0},
      {"in the Trash here and newer stays there", trashed_newer, restore_collection("c1", "Books"), {}, 0, 0},
      {"in the Trash here, equal, folder newer: only restored", trashed, restore_collection("c1", "Books", "h2"),
       {"restoreCollection"}, 1, 0},
  };
  for (const Case& c : cases) {
    AccountSnapshot current, folder;
    current.collections.push_back(c.here);
    folder.collections.push_back(c.there);
    const RestorePlan plan = plan_for(current, folder);
    EXPECT_EQ(restore_plan_ops(plan), c.ops) << c.name << "\n" << restore_plan_text(plan);
    EXPECT_EQ(plan.counts.collections, c.collections) << c.name;
    EXPECT_EQ(plan.counts.kept_newer, c.kept) << c.name;
  }
  // The update carries only what differs, and never the order key.
  AccountSnapshot current, folder;
  // The folder's row is newer and differs in description and order key. Only the description may
  // show in the command: the restore leaves the order of collections here as it is.
  current.collections.push_back(restore_collection("c1", "Books"));
  CollectionRow there = restore_collection("c1", "Books", kNewerClock);
  there.description = "All of them";
  there.order_key = "zz";
  folder.collections.push_back(there);
  EXPECT_EQ(restore_plan_text(plan_for(current, folder)),
            "{\"op\":\"updateCollection\",\"id\":\"c1\",\"description\":\"All of them\"}\n");
}

// Excluding c1 drops its property, entry and value. The entry e2 is not in the Trash itself, but
// its collection c2 is, and that is enough to leave it out. The tag and the attachment belong to
// no collection and still come.
TEST(RestorePlanner, ExcludedAndTrashedCollectionsAreLeftOutWithEverythingInThem) {
  AccountSnapshot folder = restore_base_account();
  CollectionRow gone = restore_collection("c2", "Old");
  gone.deleted_at = 3;
  folder.collections.push_back(gone);
  folder.entries.push_back(restore_entry("e2", "c2", "In the Trash collection"));
  const RestorePlan plan = plan_for(AccountSnapshot{}, folder, ActorKind::Twk, {"c1"});
  EXPECT_EQ(restore_plan_ops(plan), (std::vector<std::string>{"createTag", "addAttachment"}));
  EXPECT_TRUE(plan.summaries.empty());
}

TEST(RestorePlanner, PropertiesKeepTheirKindNeverDoubleANameAndOnlyGainTagOptions) {
  auto with_options = [](AccountSnapshot& a, std::string_view property, std::vector<std::string> tags) {
    // Gives the options the order keys "a", "b" and so on, in list order, so the order in which a
    // test writes them is the order the planner sees. The clocks are all "h1".
    int n = 0;
    for (std::string& t : tags) a.property_tags.push_back({std::string(property), t, std::string(1, char('a' + n++)), "h1"});
  };
  {  // another kind here: neither updated nor counted, and none of its values comes back
    // The value here is removed so that the folder's value for p1 would have to be set if the
    // property matched. Because the kinds differ, the newer folder row neither renames the
    // property nor brings its value.
    AccountSnapshot current = restore_base_account();
    current.values.clear();
    AccountSnapshot folder = restore_base_account();
    folder.properties[0].kind = PropertyKind::Number;
    folder.properties[0].name = "Renamed";
    folder.properties[0].hlc = kNewerClock;
    const RestorePlan plan = plan_for(current, folder);
    EXPECT_TRUE(plan.commands.empty()) << restore_plan_text(plan);
    EXPECT_EQ(plan.counts, RestoreCounts{});
  }
  {  // the same name up to blanks and letter case: no second property, kept as the person's
    // Once the outer blanks are gone and case is ignored, "  NOTES " equals "Notes", so p2 would
    // be a second property of the same name. It is not created, its value "lost" goes with it, and
    // the clash is reported as one kept row.
    AccountSnapshot current = restore_base_account();
    AccountSnapshot folder = restore_base_account();
    folder.properties.push_back(restore_property("p2", "c1", "  NOTES "));
    folder.values.push_back(restore_text_value("e1", "p2", "lost"));
    const RestorePlan plan = plan_for(current, folder);
    EXPECT_TRUE(plan.commands.empty()) << restore_plan_text(plan);
    EXPECT_EQ(plan.counts.kept_newer, 1u);
    EXPECT_EQ(plan.counts.properties, 0u);
  }
  {  // A, B in the folder and B, C here give A, B, C, even when the property here is newer
    // Options are merged apart from the property's other fields. Here "Labels" at "h2" beats the
    // folder's name, so kept_newer is 1, while A is still missing here, so an update is planned as
    // well. It carries the whole list: the folder's A and B first, then C, which exists only here.
    AccountSnapshot current = restore_base_account(), folder = restore_base_account();
    current.properties[0].kind = folder.properties[0].kind = PropertyKind::Tags;
    current.properties[0].hlc = kNewerClock;
    current.properties[0].name = "Labels";
    with_options(folder, "p1", {"A", "B"});
    with_options(current, "p1", {"B", "C"});
    const RestorePlan plan = plan_for(current, folder);
    EXPECT_EQ(restore_plan_text(plan), "{\"op\":\"updateProperty\",\"id\":\"p1\",\"tagOptions\":[\"A\",\"B\",\"C\"]}\n");
    EXPECT_EQ(plan.counts.properties, 1u);
    EXPECT_EQ(plan.counts.kept_newer, 1u);  // the name here is newer
  }
  {  // B in the folder and B, C here add nothing
    AccountSnapshot current = restore_base_account(), folder = restore_base_account();
    with_options(folder, "p1", {"B"});
    with_options(current, "p1", {"B", "C"});
    EXPECT_TRUE(plan_for(current, folder).commands.empty());
  }
  {  // a new property carries its options in their order, left out when it has none
    // The collection is already here, so p2 and p3 are new properties in it. "Z" before "A" shows
    // that options keep their own order and are not sorted by name. The number property must leave
    // the key out and not write an empty list.
    AccountSnapshot current = restore_base_account(), folder = restore_base_account();
    folder.properties.push_back(restore_property("p2", "c1", "Genre", PropertyKind::Tags));
    folder.properties.push_back(restore_property("p3", "c1", "Pages", PropertyKind::Number));
    with_options(folder, "p2", {"Z", "A"});
    const std::string text = restore_plan_text(plan_for(current, folder));
    EXPECT_NE(text.find("\"id\":\"p2\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"tagOptions\":[\"Z\",\"A\"]"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"tagOptions\":[]"), std::string::npos) << text;
  }
}

// The same folder is planned for three kinds of caller. A create command carries times for the
// importer alone, so a plan for another caller that contained createdAt, updatedAt or closedAt
// would break the rule the header gives.
TEST(RestorePlanner, OnlyTheImporterCarriesTheFoldersTimes) {
  AccountSnapshot folder = restore_base_account();
  ChatRow closed = restore_chat("ch1", "Done");
  closed.closed_at = 7;
  folder.chats.push_back(closed);
  folder.chat_messages.push_back(restore_message("m1", "ch1", 5));
  for (ActorKind actor : {ActorKind::Import, ActorKind::Twk, ActorKind::User}) {
    const RestorePlan plan = plan_for(AccountSnapshot{}, folder, actor);
    const std::string text = restore_plan_text(plan);
    const bool importer = actor == ActorKind::Import;
    EXPECT_EQ(text.find("\"createdAt\"") != std::string::npos, importer) << text;
    EXPECT_EQ(text.find("\"updatedAt\"") != std::string::npos, importer) << text;
    // False for the importer too: rows in the folder's Trash are not brought back, so a create has
    // no deletion time to carry.
    EXPECT_EQ(text.find("\"deletedAt\"") != std::string::npos, false) << text;
    // A new closed chat: only the importer may create it closed; everyone else closes it after.
    const std::vector<std::string> ops = restore_plan_ops(plan);
    const auto create = std::find(ops.begin(), ops.end(), "createChat");
    ASSERT_NE(create, ops.end());
    if (importer) {
      EXPECT_NE(text.find("\"closedAt\":7"), std::string::npos) << text;
      EXPECT_EQ(std::count(ops.begin(), ops.end(), "updateChat"), 0);
    } else {
      EXPECT_EQ(text.find("\"closedAt\""), std::string::npos) << text;
      // Checked first because the next line reads the command after createChat. An ASSERT stops
      // the test here, so that read cannot run past the end.
      ASSERT_NE(create + 1, ops.end());
      // The closing update must come directly after the create, ahead of the chat's appendMessage.
      EXPECT_EQ(command_to_json(plan.commands[size_t(create - ops.begin()) + 1]),
                "{\"op\":\"updateChat\",\"id\":\"ch1\",\"closed\":true}");
    }
    // One chat in both forms: the create followed by a closing update still counts once.
    EXPECT_EQ(plan.counts.chats, 1u);
  }
}

// A create does not carry the parent; links are set by moves after the last create. That lets a
// child be listed before its parent, and it lets a parent be an entry that is already here.
TEST(RestorePlanner, EntriesAreCreatedFirstAndParentedAfterEveryCreate) {
  AccountSnapshot current = restore_base_account();
  // Exists only in the account here and lies in the Trash, so it cannot serve as a parent. The
  // orphan below that names it is created without a move and stays at the top level.
  EntryRow trashed_parent = restore_entry("gone", "c1", "Trash here");
  trashed_parent.deleted_at = 3;
  current.entries.push_back(trashed_parent);

  AccountSnapshot folder = restore_base_account();
  EntryRow child = restore_entry("child", "c1", "Child");
  child.parent_id = "parent";
  folder.entries.push_back(child);  // listed before its parent
  folder.entries.push_back(restore_entry("parent", "c1", "Parent"));
  EntryRow orphan = restore_entry("orphan", "c1", "Orphan");
  orphan.parent_id = "gone";  // only in the Trash here
  folder.entries.push_back(orphan);
  EntryRow under_existing = restore_entry("under", "c1", "Under");
  under_existing.parent_id = "e1";
  folder.entries.push_back(under_existing);

  const RestorePlan plan = plan_for(current, folder);
  // Four creates, but two moves: child and under have a usable parent, orphan's is in the Trash
  // here, and parent has none. The moves keep the order in which the folder lists their entries.
  EXPECT_EQ(restore_plan_ops(plan), (std::vector<std::string>{"createEntry", "createEntry", "createEntry",
                                                               "createEntry", "moveEntry", "moveEntry"}));
  EXPECT_EQ(command_to_json(plan.commands[4]), "{\"op\":\"moveEntry\",\"id\":\"child\",\"parentId\":\"parent\"}");
  EXPECT_EQ(command_to_json(plan.commands[5]), "{\"op\":\"moveEntry\",\"id\":\"under\",\"parentId\":\"e1\"}");
  // Four new entries are added. The unchanged one is e1, which is equal on both sides; the entry
  // in the Trash here is not in the folder and is not counted.
  EXPECT_EQ(plan.summaries.at("c1"), (CollectionRestoreSummary{"c1", "Books", 4, 0, 1, false}));
}

TEST(RestorePlanner, ExistingEntriesAreRestoredMovedUpdatedOrKept) {
  // The expected summary is that of c1. Entries are counted under the collection they have in the
  // folder, and the shared entry "top" adds 1 to unchanged in each case, so an untouched e1 makes
  // it 2.
  struct Case {
    std::string_view name;
    EntryRow here, there;
    std::string want;
    CollectionRestoreSummary summary;  // of c1
    uint64_t kept;
  };
  // Stands in c2 here while the folder has it in c1, and the row here is newer. It stays where it
  // is, kept_newer remains 0, and the summary of c1 still counts it as unchanged.
  EntryRow moved_here = restore_entry("e1", "c2", "Dune", kNewerClock);
  // The folder wins with another collection and another title, yet the expected batch holds the
  // move alone. The entry is counted under c2, so c1 shows just "top".
  EntryRow moved_there = restore_entry("e1", "c2", "Dune 2", kNewerClock);
  // A winning folder row brings it back with restoreEntry, and the summary books that under add,
  // not update, although the entry already exists here.
  EntryRow in_trash = restore_entry("e1", "c1", "Dune");
  in_trash.deleted_at = 4;
  EntryRow retitled = restore_entry("e1", "c1", "Dune Messiah", kNewerClock);
  EntryRow newer_here = restore_entry("e1", "c1", "Mine", kNewerClock);
  // A new parent alone is no field update: it becomes a moveEntry, as for a newly created entry,
  // and counts as one update of the entry.
  EntryRow reparented = restore_entry("e1", "c1", "Dune", kNewerClock);
  reparented.parent_id = "top";
  // Only the zone differs, but the command repeats the start as well: date 100 with
  // "Europe/Berlin". The date is replaced as a unit, so sending the zone alone is not an option.
  EntryRow dated = restore_entry("e1", "c1", "Dune", kNewerClock);
  dated.date_tz = "Europe/Berlin";
  // Newer in the folder and different in the order key alone. No command may follow, so a person's
  // arrangement of entries survives a restore.
  EntryRow reordered = restore_entry("e1", "c1", "Dune", kNewerClock);
  reordered.order_key = "zz";
  const Case cases[] = {
      {"moved to another collection here stays, uncounted", moved_here, restore_entry("e1", "c1", "Dune"), "",
       {"c1", "Books", 0, 0, 2, false}, 0},
      {"moved in the folder gets only the collection move", restore_entry("e1", "c1", "Dune"), moved_there,
       "{\"op\":\"moveToCollection\",\"ids\":[\"e1\"],\"collectionId\":\"c2\"}\n", {"c1", "Books", 0, 0, 1, false}, 0},
      {"in the Trash here, folder wins: restored and counted as added", in_trash, restore_entry("e1", "c1", "Dune", kNewerClock),
       "{\"op\":\"restoreEntry\",\"id\":\"e1\"}\n", {"c1", "Books", 1, 0, 1, false}, 0},
      {"retitled in the folder", restore_entry("e1", "c1", "Dune"), retitled,
       "{\"op\":\"updateEntry\",\"id\":\"e1\",\"title\":\"Dune Messiah\"}\n", {"c1", "Books", 0, 1, 1, false}, 0},
      {"changed here later is kept", newer_here, restore_entry("e1", "c1", "Dune"), "", {"c1", "Books", 0, 0, 2, false}, 1},
      {"a new parent comes as a deferred move", restore_entry("e1", "c1", "Dune"), reparented,
       "{\"op\":\"moveEntry\",\"id\":\"e1\",\"parentId\":\"top\"}\n", {"c1", "Books", 0, 1, 1, false}, 0},
      {"the date is compared whole, zone included", restore_entry("e1", "c1", "Dune"), dated,
       "{\"op\":\"updateEntry\",\"id\":\"e1\",\"date\":{\"start\":100,\"tz\":\"Europe/Berlin\"}}\n",
       {"c1", "Books", 0, 1, 1, false}, 0},
      {"the order key is never compared", restore_entry("e1", "c1", "Dune"), reordered, "",
       {"c1", "Books", 0, 0, 2, false}, 0},
  };
  for (const Case& c : cases) {
    AccountSnapshot current, folder;
    // Both accounts get the same two collections and "top", which is a valid parent for the
    // reparented case. With those equal, the batch can only come from e1.
    for (AccountSnapshot* a : {&current, &folder}) {
      a->collections.push_back(restore_collection("c1", "Books"));
      a->collections.push_back(restore_collection("c2", "Films"));
      a->entries.push_back(restore_entry("top", "c1", "Top"));
    }
    current.entries.push_back(c.here);
    folder.entries.push_back(c.there);
    const RestorePlan plan = plan_for(current, folder);
    EXPECT_EQ(restore_plan_text(plan), c.want) << c.name;
    EXPECT_EQ(plan.summaries.at("c1"), c.summary) << c.name;
    EXPECT_EQ(plan.counts.kept_newer, c.kept) << c.name;
  }
}

// Runs the planner twice on accounts that differ in one number, the entry's updated_at. It is the
// entry, not the value or document row, that tells whether the contents here were touched.
TEST(RestorePlanner, ValuesAndDocumentsOfUnchangedEntriesTakeTheFoldersWhateverTheClocks) {
  AccountSnapshot current = restore_base_account();
  // The clocks here are "h9" against "h1" in the folder, so by clock alone both contents stay.
  // This is what the first plan expects.
  current.values[0].hlc = "h9";
  current.documents.push_back({"e1", "p2", "here", "h9", 1});
  current.properties.push_back(restore_property("p2", "c1", "Body", PropertyKind::Document));
  AccountSnapshot folder = restore_base_account();
  folder.values[0].text = "better";
  folder.documents.push_back({"e1", "p2", "there", "h1", 1});
  folder.properties.push_back(restore_property("p2", "c1", "Body", PropertyKind::Document));

  // Changed here since it was made: the newer clocks here keep both.
  const RestorePlan kept = plan_for(current, folder);
  EXPECT_TRUE(kept.commands.empty()) << restore_plan_text(kept);
  // One for the value and one for the document. The entry row itself is equal on both sides and
  // adds nothing.
  EXPECT_EQ(kept.counts.kept_newer, 2u);
  EXPECT_EQ(kept.summaries.at("c1").unchanged, 1u);

  // Never changed here: the folder's contents win.
  current.entries[0].updated_at = current.entries[0].created_at;
  const RestorePlan taken = plan_for(current, folder);
  EXPECT_EQ(restore_plan_text(taken),
            "{\"op\":\"setValue\",\"entryId\":\"e1\",\"propertyId\":\"p1\",\"value\":{\"text\":\"better\"}}\n"
            "{\"op\":\"editDocument\",\"entryId\":\"e1\",\"propertyId\":\"p2\",\"edit\":{\"type\":\"replaceMarkdown\","
            "\"markdown\":\"there\"}}\n");
  EXPECT_EQ(taken.counts.kept_newer, 0u);
  // Two commands touch e1, a setValue and an editDocument, yet update is 1: the summary counts
  // entries, not commands.
  EXPECT_EQ(taken.summaries.at("c1"), (CollectionRestoreSummary{"c1", "Books", 0, 1, 0, false}));
}

TEST(RestorePlanner, ContentsFollowTheirRules) {
  struct Case {
    // Each case starts from two equal base accounts and changes them through edit. That is a plain
    // function pointer, so the lambdas must not capture anything.
    std::string_view name;
    void (*edit)(AccountSnapshot& current, AccountSnapshot& folder);
    std::string want;
  };
  const Case cases[] = {
      {"a formula value is never planned",
       [](AccountSnapshot& c, AccountSnapshot& f) {
         // The property is added on both sides so that no createProperty shows up. The folder's
         // value 42 would then be the single difference, and it is left out because a formula's
         // value is worked out, not stored by a person.
         for (AccountSnapshot* a : {&c, &f}) a->properties.push_back(restore_property("pf", "c1", "Sum", PropertyKind::Formula));
         f.values.push_back(restore_text_value("e1", "pf", "42"));
       },
       ""},
      {"a children value is never planned",
       [](AccountSnapshot&, AccountSnapshot& f) {
         // Here the property is new, so creating it is planned, but its value "2" is not. The
         // expected text therefore holds one command.
         f.properties.push_back(restore_property("pk", "c1", "Kids", PropertyKind::Children));
         f.values.push_back(restore_text_value("e1", "pk", "2"));
       },
       "{\"op\":\"createProperty\",\"id\":\"pk\",\"collectionId\":\"c1\",\"name\":\"Kids\",\"kind\":\"children\","
       "\"config\":{\"version\":1},\"orderKey\":\"a\"}\n"},
      {"a value only in the folder is set, counted as an update",
       [](AccountSnapshot& c, AccountSnapshot&) { c.values.clear(); },
       "{\"op\":\"setValue\",\"entryId\":\"e1\",\"propertyId\":\"p1\",\"value\":{\"text\":\"good\"}}\n"},
      {"a value of an unknown entry is skipped",
       [](AccountSnapshot&, AccountSnapshot& f) { f.values.push_back(restore_text_value("nobody", "p1", "x")); }, ""},
      {"a relation to an entry that is neither planned nor live here is dropped; a tag member always comes",
       [](AccountSnapshot& c, AccountSnapshot& f) {
         // The same three properties on both sides keep createProperty out of the expected text,
         // which leaves the members alone to look at.
         for (AccountSnapshot* a : {&c, &f}) {
           a->properties.push_back(restore_property("pr", "c1", "See", PropertyKind::Relation));
           a->properties.push_back(restore_property("pt", "c1", "Tags", PropertyKind::Tags));
           a->properties.push_back(restore_property("pm", "c1", "Media", PropertyKind::Media));
         }
         // Lives in the account here, but in the Trash, and the folder has no such entry. The
         // first relation below points at it and is dropped; the second points at e1, which is
         // planned, and comes.
         EntryRow trashed = restore_entry("old", "c1", "Old");
         trashed.deleted_at = 2;
         c.entries.push_back(trashed);
         // The columns are entry, property, kind, member, order key and clock. A file member needs
         // its attachment as a relation needs its entry, so a1 comes and noFile does not. A tag
         // member has no such condition: unknownTag is planned without a tag row on either side.
         f.value_members.push_back({"e1", "pr", MemberKind::Relation, "old", "a", "h1"});
         f.value_members.push_back({"e1", "pr", MemberKind::Relation, "e1", "b", "h1"});
         f.value_members.push_back({"e1", "pt", MemberKind::Tag, "unknownTag", "a", "h1"});
         f.value_members.push_back({"e1", "pm", MemberKind::File, "a1", "a", "h1"});
         f.value_members.push_back({"e1", "pm", MemberKind::File, "noFile", "b", "h1"});
         c.value_members.push_back({"e1", "pt", MemberKind::Tag, "t1", "z", "h1"});
         // The member is already here under order key "z". The folder's copy has another key and a
         // higher clock, and still nothing is planned: members are added where missing, not
         // reordered.
         f.value_members.push_back({"e1", "pt", MemberKind::Tag, "t1", "q", "h2"});  // on both sides
       },
       "{\"op\":\"addMember\",\"entryId\":\"e1\",\"propertyId\":\"pr\",\"kind\":\"relation\",\"memberId\":\"e1\","
       "\"orderKey\":\"b\"}\n"
       "{\"op\":\"addMember\",\"entryId\":\"e1\",\"propertyId\":\"pt\",\"kind\":\"tag\",\"memberId\":\"unknownTag\","
       "\"orderKey\":\"a\"}\n"
       "{\"op\":\"addMember\",\"entryId\":\"e1\",\"propertyId\":\"pm\",\"kind\":\"file\",\"memberId\":\"a1\","
       "\"orderKey\":\"a\"}\n"},
      {"an empty folder document makes no document here",
       [](AccountSnapshot& c, AccountSnapshot& f) {
         // There is no document here, and an empty one holds nothing worth creating. Planning it
         // would also make the entry look updated in the report.
         for (AccountSnapshot* a : {&c, &f}) a->properties.push_back(restore_property("pd", "c1", "Body", PropertyKind::Document));
         f.documents.push_back({"e1", "pd", "", "h1", 1});
       },
       ""},
      {"an empty folder document that wins empties the one here",
       [](AccountSnapshot& c, AccountSnapshot& f) {
         // The counterpart to the case before: a document exists here and the folder's clock "h2"
         // beats "h1". Emptiness is then a real change, and the command carries an empty markdown
         // text.
         for (AccountSnapshot* a : {&c, &f}) a->properties.push_back(restore_property("pd", "c1", "Body", PropertyKind::Document));
         c.documents.push_back({"e1", "pd", "text", "h1", 1});
         f.documents.push_back({"e1", "pd", "", "h2", 1});
       },
       "{\"op\":\"editDocument\",\"entryId\":\"e1\",\"propertyId\":\"pd\",\"edit\":{\"type\":\"replaceMarkdown\","
       "\"markdown\":\"\"}}\n"},
  };
  for (const Case& c : cases) {
    AccountSnapshot current = restore_base_account(), folder = restore_base_account();
    c.edit(current, folder);
    const RestorePlan plan = plan_for(current, folder);
    EXPECT_EQ(restore_plan_text(plan), c.want) << c.name;
    // Derives the expected update count from the text: 1 if commands are expected and none creates
    // a property. The children case plans a command without touching e1, so it expects 0. A new
    // case that creates a property and also sets contents would need its own number here.
    const bool touched = !c.want.empty() && c.want.find("createProperty") == std::string::npos;
    EXPECT_EQ(plan.summaries.at("c1").update, touched ? 1u : 0u) << c.name;
  }
}

// Attachments and settings do not get the exception for rows never changed since they were made.
// The higher clock decides, except that a row missing here is taken whatever its clock.
TEST(RestorePlanner, AttachmentsAndSettingsDecideByClockAlone) {
  {  // a lower folder clock keeps the description here, and the row here is still listed
    AccountSnapshot current = restore_base_account(), folder = restore_base_account();
    current.attachments[0].hlc = kNewerClock;
    // By folder_wins this row would lose, since its times are equal. The test expects the
    // description here to stay, which shows that the planner compares attachments by clock alone.
    current.attachments[0].updated_at = current.attachments[0].created_at;  // no exception for unchanged rows
    folder.attachments[0].description = "other";
    folder.attachments[0].path = "elsewhere.png";
    const RestorePlan plan = plan_for(current, folder);
    EXPECT_TRUE(plan.commands.empty()) << restore_plan_text(plan);
    EXPECT_EQ(plan.counts.kept_newer, 1u);
    ASSERT_EQ(plan.attachments.size(), 1u);
    // For an attachment known on both sides the list carries the row of this account. Its path
    // says where the file belongs here; the folder's "elsewhere.png" must not leak in.
    EXPECT_EQ(plan.attachments[0].path, current.attachments[0].path);
  }
  {  // a newer folder clock changes only the words, never the file
    // The folder wins with "h2", and just the words may change: the missing description becomes
    // null and the text is set. The other checksum is ignored, so the listed row still has the one
    // made of "a".
    AccountSnapshot current = restore_base_account(), folder = restore_base_account();
    folder.attachments[0].description.reset();
    folder.attachments[0].text = "OCR";
    folder.attachments[0].hlc = kNewerClock;
    folder.attachments[0].sha256 = std::string(64, 'b');
    const RestorePlan plan = plan_for(current, folder);
    EXPECT_EQ(restore_plan_text(plan), "{\"op\":\"updateAttachment\",\"id\":\"a1\",\"description\":null,\"text\":\"OCR\"}\n");
    EXPECT_EQ(plan.counts.files, 1u);
    EXPECT_EQ(plan.attachments.at(0).sha256, current.attachments[0].sha256);
  }
  {  // one in the folder's Trash is neither added nor listed
    AccountSnapshot folder;
    folder.attachments.push_back(restore_attachment("a9", std::nullopt));
    folder.attachments[0].deleted_at = 3;
    const RestorePlan plan = plan_for(AccountSnapshot{}, folder);
    EXPECT_TRUE(plan.commands.empty());
    EXPECT_TRUE(plan.attachments.empty());
  }
  {  // a new one whose path the write path refuses is neither added nor listed; a plain one is
    // Covers a climb out of the root, an absolute path, an empty one, a ".." in the middle, a
    // drive letter and a character not allowed in a name.
    const char* const refused[] = {"../../x", "/etc/passwd", "", "a/../b", "C:/x", "2026-01/bad|name.png"};
    for (const char* path : refused) {
      AccountSnapshot folder;
      // Two attachments go in and the bad path replaces that of a8. The plan must still bring a9,
      // so one refused row does not cost the others.
      folder.attachments.push_back(restore_attachment("a8", std::nullopt));
      folder.attachments.push_back(restore_attachment("a9", std::nullopt));
      folder.attachments[0].path = path;
      const RestorePlan plan = plan_for(AccountSnapshot{}, folder);
      EXPECT_EQ(restore_plan_ops(plan), std::vector<std::string>{"addAttachment"}) << path;
      ASSERT_EQ(plan.attachments.size(), 1u) << path;
      EXPECT_EQ(plan.attachments[0].id, "a9") << path;
    }
  }
  {  // settings: a newer one here is kept, a missing one always written, an equal one left alone
    // a/kept differs but "h2" here is higher, so it is kept and counted. b/new is missing here and
    // is written despite its old clock. c/same is newer in the folder, but an equal value needs no
    // write. d/won differs and the folder is newer, so "y" is written. That makes 2 settings and 1
    // kept.
    AccountSnapshot current, folder;
    current.settings.push_back(restore_setting("a/kept", json::Value("mine"), kNewerClock));
    folder.settings.push_back(restore_setting("a/kept", json::Value("old"), kOlderClock));
    folder.settings.push_back(restore_setting("b/new", json::Value(true), kOlderClock));
    current.settings.push_back(restore_setting("c/same", json::Value("x"), kOlderClock));
    folder.settings.push_back(restore_setting("c/same", json::Value("x"), kNewerClock));
    current.settings.push_back(restore_setting("d/won", json::Value("x"), kOlderClock));
    folder.settings.push_back(restore_setting("d/won", json::Value("y"), kNewerClock));
    const RestorePlan plan = plan_for(current, folder);
    EXPECT_EQ(restore_plan_text(plan),
              "{\"op\":\"setSetting\",\"key\":\"b/new\",\"json\":true}\n"
              "{\"op\":\"setSetting\",\"key\":\"d/won\",\"json\":\"y\"}\n");
    EXPECT_EQ(plan.counts.settings, 2u);
    EXPECT_EQ(plan.counts.kept_newer, 1u);
  }
}

// Each chat below stands for one rule, and the complete batch is compared at the end, so a chat or
// message that should be left out would show as an extra line.
TEST(RestorePlanner, ChatsAndMessagesArePlacedOnlyWhereTheyFit) {
  AccountSnapshot current = restore_base_account(), folder = restore_base_account();
  ChatRow open_here = restore_chat("same", "Talk");
  // The folder's row is newer, but being closed is the sole difference. An existing chat is not
  // closed by a restore, so no command is expected.
  ChatRow closed_there = restore_chat("same", "Talk", kNewerClock);
  closed_there.closed_at = 9;  // same title and summary: stays open
  current.chats.push_back(open_here);
  folder.chats.push_back(closed_there);

  // Its agent entry is in neither account, so the chat cannot be created. The message lm falls
  // with it, since it would have no chat to go into.
  ChatRow agentless = restore_chat("lost", "Agent gone");
  agentless.agent_entry_id = "nowhere";
  folder.chats.push_back(agentless);
  folder.chat_messages.push_back(restore_message("lm", "lost", 1));

  // A chat in the Trash here stays there even though the folder's row is newer, and its message bm
  // is not appended either. Entries and collections, by contrast, are brought back by a newer
  // folder row.
  ChatRow trashed = restore_chat("bin", "Binned");
  trashed.deleted_at = 4;
  current.chats.push_back(trashed);
  folder.chats.push_back(restore_chat("bin", "Binned", kNewerClock));
  folder.chat_messages.push_back(restore_message("bm", "bin", 1));

  ChatRow fresh = restore_chat("new", "Fresh");
  // The agent e1 and the earlier chat "same" are both here, so the create command may carry both
  // references.
  fresh.agent_entry_id = "e1";
  fresh.continued_from = "same";
  folder.chats.push_back(fresh);
  ChatRow renamed = restore_chat("same2", "Old");
  current.chats.push_back(renamed);
  ChatRow renamed_there = restore_chat("same2", "New", kNewerClock);
  // Names a chat that does not exist. The expected update holds the new title and nothing about
  // this field.
  renamed_there.continued_from = "unknown";
  folder.chats.push_back(renamed_there);

  // Listed out of order on purpose. The batch sorts by creation time and breaks ties by id: m1 and
  // m2 share time 10, then comes m3 at 20. m0 at 30 goes to the chat "same", which shows that an
  // existing chat also gains messages.
  folder.chat_messages.push_back(restore_message("m3", "new", 20));
  folder.chat_messages.push_back(restore_message("m2", "new", 10));
  folder.chat_messages.push_back(restore_message("m1", "new", 10));
  folder.chat_messages.push_back(restore_message("old", "same", 1));
  current.chat_messages.push_back(restore_message("old", "same", 1));  // on both sides: untouched
  folder.chat_messages.push_back(restore_message("m0", "same", 30));
  // Belongs to a chat that is created and has the earliest time in it, so if Trash marks were
  // ignored it would be the first message appended.
  ChatMessageRow binned_message = restore_message("mx", "new", 1);
  binned_message.deleted_at = 2;
  folder.chat_messages.push_back(binned_message);

  const RestorePlan plan = plan_for(current, folder);
  std::vector<std::string> lines;
  for (const Command& c : plan.commands) lines.push_back(command_to_json(c));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "{\"op\":\"createChat\",\"id\":\"new\",\"title\":\"Fresh\",\"agentEntryId\":\"e1\","
                       "\"continuedFrom\":\"same\"}",
                       "{\"op\":\"updateChat\",\"id\":\"same2\",\"title\":\"New\"}",
                       "{\"op\":\"appendMessage\",\"id\":\"m1\",\"chatId\":\"new\",\"role\":\"user\",\"parts\":[]}",
                       "{\"op\":\"appendMessage\",\"id\":\"m2\",\"chatId\":\"new\",\"role\":\"user\",\"parts\":[]}",
                       "{\"op\":\"appendMessage\",\"id\":\"m3\",\"chatId\":\"new\",\"role\":\"user\",\"parts\":[]}",
                       "{\"op\":\"appendMessage\",\"id\":\"m0\",\"chatId\":\"same\",\"role\":\"user\",\"parts\":[]}",
                   }));
  // The created chat "new" and the renamed "same2". The messages are m0 to m3; "old", on both
  // sides, is not counted.
  EXPECT_EQ(plan.counts.chats, 2u);
  EXPECT_EQ(plan.counts.messages, 4u);
}

TEST(RestorePlanner, TheReportFormsWriteTheirKeysInOrder) {
  std::string summary;
  // The struct has is_new last, but the report writes "new" straight after the name. The quote
  // inside the name checks that text is escaped.
  write_collection_restore_summary_json(summary, {"c1", "Bo\"oks", 1, 2, 3, true});
  EXPECT_EQ(summary, "{\"id\":\"c1\",\"name\":\"Bo\\\"oks\",\"new\":true,\"add\":1,\"update\":2,\"unchanged\":3}");
  std::string counts;
  // Nine different numbers, so two keys that were swapped would be noticed.
  write_restore_counts_json(counts, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(counts,
            "{\"collections\":1,\"properties\":2,\"tags\":3,\"globalCollections\":4,\"settings\":5,\"chats\":6,"
            "\"messages\":7,\"files\":8,\"keptNewer\":9}");
}

}  // namespace
}  // namespace tw::folder

namespace tw::folder {
namespace {

using namespace tw::core;

// Two accounts drawn from one small pool of ids, with random Trash marks, clocks, kinds and
// parents, so that every section meets matches, misses and conflicts.
struct RandomRestoreAccounts {
  // One generator serves both accounts of a pair: calling make twice goes on drawing from the same
  // sequence and so gives two different accounts.
  explicit RandomRestoreAccounts(uint32_t seed) : rng(seed) {}
  std::mt19937 rng;
  // Both bounds of the distribution are included, hence n - 1; n must be at least 1. The standard
  // does not fix how a distribution maps the raw numbers, so a seed may give other accounts with
  // another standard library.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool chance(int percent) { return below(100) < percent; }
  // Six ids per kind, such as "e0" to "e5". The pool is this small so that the two accounts share
  // many ids and references often hit a row, but may also miss.
  std::string id(char kind) { return std::string(1, kind) + std::to_string(below(6)); }
  // Replaces the builder's clock and times. Clocks run from "h0" to "h3", updated_at is 1 or 2, so
  // about half the rows count as never changed, and about one in five is in the Trash.
  template <class Row>
  void stamp(Row& row) {
    row.hlc = "h" + std::to_string(below(4));
    row.created_at = 1;
    row.updated_at = 1 + below(2);
    if (chance(20)) row.deleted_at = 5;
  }

  AccountSnapshot make() {
    AccountSnapshot a;
    std::unordered_set<std::string> used;
    // Gives no id if the draw is already taken in this account, so ids stay unique and the number
    // of rows varies. The set is local to make, which leaves the other account free to use the
    // same ids.
    auto fresh = [&](char kind) {
      std::string i = id(kind);
      return used.insert(i).second ? std::optional<std::string>(i) : std::nullopt;
    };
    for (int n = 0; n < 4; ++n) {
      if (auto i = fresh('t')) {
        a.tags.push_back(restore_tag(*i, "T" + std::to_string(below(3))));
        stamp(a.tags.back());
      }
      if (auto i = fresh('c')) {
        a.collections.push_back(restore_collection(*i, "C" + std::to_string(below(3))));
        stamp(a.collections.back());
      }
      if (auto i = fresh('p')) {
        // Includes a formula, whose values must not be planned, and kinds whose contents are
        // values, members or documents. As the kind is drawn anew for each account, the same id
        // can have different kinds on the two sides.
        const PropertyKind kinds[] = {PropertyKind::Text, PropertyKind::Tags, PropertyKind::Relation,
                                      PropertyKind::Document, PropertyKind::Formula};
        // The collection is a random id that may be missing or in the Trash. With three names to
        // draw from, two properties of one collection often clash by name.
        a.properties.push_back(restore_property(*i, id('c'), "P" + std::to_string(below(3)), kinds[below(5)]));
        stamp(a.properties.back());
      }
      if (auto i = fresh('a')) {
        a.attachments.push_back(restore_attachment(*i, chance(50) ? std::optional<std::string>("d") : std::nullopt));
        stamp(a.attachments.back());
      }
      if (auto i = fresh('h')) {
        a.chats.push_back(restore_chat(*i, "Chat" + std::to_string(below(2))));
        stamp(a.chats.back());
        // The agent may be an entry that does not exist in this account, which is the case where a
        // chat cannot be created.
        if (chance(30)) a.chats.back().agent_entry_id = id('e');
        if (chance(30)) a.chats.back().closed_at = 3;
      }
    }
    for (int n = 0; n < 8; ++n) {
      if (auto i = fresh('e')) {
        a.entries.push_back(restore_entry(*i, id('c'), "E" + std::to_string(below(3))));
        stamp(a.entries.back());
        // The parent may be missing, in another collection, or the entry itself, and two entries
        // may name each other. The planner has to cope with such links, not just with tidy trees.
        if (chance(40)) a.entries.back().parent_id = id('e');
      }
    }
    // Like a real read, one row per key: a value, a member and a document at most once each.
    for (int n = 0; n < 10; ++n) {
      std::string entry = id('e'), property = id('p');
      // Value and document keys share the set with the row ids. The leading "v" or "d" and the
      // colon keep them apart, since no row id is built that way.
      if (used.insert("v" + entry + ":" + property).second) {
        a.values.push_back(restore_text_value(entry, property, "v" + std::to_string(below(3))));
        a.values.back().hlc = "h" + std::to_string(below(4));
      }
      // The kind is cast from 0, 1 or 2, and the member is an entry or attachment id regardless of
      // it, so a file member may well name an entry. Braces evaluate the draws from left to right.
      ValueMemberRow member{id('e'), id('p'), MemberKind(below(3)), below(2) ? id('e') : id('a'), "a", "h1"};
      if (used.insert(value_member_key(member)).second) a.value_members.push_back(std::move(member));
      entry = id('e');
      property = id('p');
      if (used.insert("d" + entry + ":" + property).second) {
        a.documents.push_back({entry, property, chance(30) ? "" : "md" + std::to_string(below(2)),
                               "h" + std::to_string(below(4)), 1});
      }
      // The ids m0 to m9 are the same in both accounts while the chat is random, so a message can
      // stand in different chats on the two sides. Times 0 to 2 give many ties.
      a.chat_messages.push_back(restore_message("m" + std::to_string(n), id('h'), below(3)));
      if (chance(20)) a.chat_messages.back().deleted_at = 4;
    }
    // The keys k0 to k2 exist in both accounts, so settings meet by key and differ by value or
    // clock alone. A missing setting is left to the table tests.
    for (int n = 0; n < 3; ++n) a.settings.push_back(restore_setting("k" + std::to_string(n), json::Value(below(2)), "h" + std::to_string(below(4))));
    return a;
  }
};

// States what must hold for any two accounts: no command removes something, what is created or
// restored comes from a live folder row, entry creates precede parent moves, a second run gives
// the same result, and an account restored into itself gives an empty batch.
TEST(RestorePlannerProperty, APlanNeverTakesAnythingAwayAndNamesOnlyTheFoldersRows) {
  // Compared by op name. A new removing command has to be added to this list, or the test will not
  // notice it.
  const std::unordered_set<std::string_view> removing = {"deleteCollection", "deleteProperty", "deleteEntry",
                                                         "deleteTag", "deleteGlobalCollection", "purge",
                                                         "removeMember", "deleteChat"};
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    RandomRestoreAccounts gen(seed);
    const AccountSnapshot current = gen.make();
    const AccountSnapshot folder = gen.make();
    // The seed modulo 6 takes each of c0 to c5 in turn, so the excluded collection is sometimes
    // present, sometimes not.
    const std::unordered_set<std::string> excluded = {"c" + std::to_string(seed % 6)};
    const RestorePlan plan = plan_restore_commands(current, folder, excluded, schema::ActorKind::Twk);
    // Adds the seed and the batch to a failure message, so one bad pair can be run again on its
    // own.
    SCOPED_TRACE(::testing::Message() << "seed " << seed << "\n" << restore_plan_text(plan));

    // One set serves all kinds of rows, because the first letter of an id tells the kinds apart.
    std::unordered_set<std::string> live_folder_ids;
    auto note_live = [&](const auto& rows) {
      for (const auto& r : rows) {
        if (!r.deleted_at) live_folder_ids.insert(r.id);
      }
    };
    note_live(folder.tags);
    note_live(folder.collections);
    note_live(folder.properties);
    note_live(folder.entries);
    note_live(folder.attachments);
    note_live(folder.chats);
    for (const ChatMessageRow& m : folder.chat_messages) {
      if (!m.deleted_at) live_folder_ids.insert(m.id);
    }

    // Set by the first moveEntry and not cleared within a plan. A later createEntry fails then,
    // even in another collection.
    bool moves_started = false;
    for (const Command& c : plan.commands) {
      const std::string_view op = command_op_name(c);
      EXPECT_FALSE(removing.contains(op)) << op;
      if (const auto* e = std::get_if<CreateEntry>(&c)) {
        EXPECT_FALSE(moves_started) << "a create after a parent move";
        EXPECT_FALSE(excluded.contains(e->collection_id));
      }
      if (std::holds_alternative<MoveEntry>(c)) moves_started = true;
      auto expect_live = [&](const std::string& id) { EXPECT_TRUE(live_folder_ids.contains(id)) << op << " " << id; };
      // The cast shows std::visit the variant that Command derives from, so the lambda receives
      // the payload type itself.
      std::visit(
          [&](const auto& payload) {
            using P = std::decay_t<decltype(payload)>;
            // Limited to commands that bring a row into being or out of the Trash. Updates,
            // values, members and moves pass unchecked here.
            if constexpr (std::is_same_v<P, CreateTag> || std::is_same_v<P, CreateCollection> ||
                          std::is_same_v<P, CreateProperty> || std::is_same_v<P, CreateEntry> ||
                          std::is_same_v<P, AddAttachment> || std::is_same_v<P, CreateChat> ||
                          std::is_same_v<P, AppendMessage> || std::is_same_v<P, RestoreEntry> ||
                          std::is_same_v<P, RestoreCollection> || std::is_same_v<P, RestoreProperty>) {
              expect_live(payload.id);
            }
          },
          static_cast<const Command::Base&>(c));
    }
    // The same two accounts always give the same plan.
    const RestorePlan again = plan_restore_commands(current, folder, excluded, schema::ActorKind::Twk);
    // Commands are compared in order, so a plan that depended on anything besides its inputs could
    // fail here even with the same set of commands.
    EXPECT_EQ(again.commands, plan.commands);
    EXPECT_EQ(again.summaries, plan.summaries);
    // An account restored into itself needs nothing.
    EXPECT_TRUE(plan_restore_commands(folder, folder, {}, schema::ActorKind::Twk).commands.empty());
  }
}

}  // namespace
}  // namespace tw::folder
