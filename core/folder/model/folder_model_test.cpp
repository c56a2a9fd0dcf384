/*
 * Checks the folder model from two sides: that building it whole from a snapshot gives the same
 * result as applying the log bit by bit, and that a row change marks the expected work. For the
 * first, `RandomAccount` issues seeded random commands to a real engine, whose log is then
 * replayed into an empty model and compared with the built one after `comparable` has evened out
 * the permitted differences. For the second, a table of cases runs against a small hand-made
 * account, a fresh one per case. The remaining tests fix the seq boundary, the upkeep of the
 * derived maps and the order of the sorted lists.
 */
#include "core/folder/model/folder_model.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/folder/model/folder_model_test_support.h"
#include "core/folder/model/visibility.h"
#include "core/platform/environment.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/temp_dir.h"

namespace tw::folder {
namespace {

using namespace test_support;

// ---------------------------------------------------------------------------------------------
// A model built from a snapshot equals the model of the same account's log replayed.

// What the two ways of building may differ in without the model being wrong: members arrive in
// another order, a delete can leave a key with nothing under it, and the leave-out set is set
// only by the build.
FolderModel comparable(FolderModel m) {
  m.leave_out.clear();
  auto drop_empty = [](auto& map) { std::erase_if(map, [](const auto& kv) { return kv.second.empty(); }); };
  // `document_links` and `document_link_back_refs` are not in this list because they must not keep
  // an empty key: one left behind by the replay has to show up as a difference.
  drop_empty(m.values);
  drop_empty(m.members);
  drop_empty(m.relation_back_refs);
  drop_empty(m.documents);
  drop_empty(m.property_tags);
  drop_empty(m.chat_messages);
  drop_empty(m.children);
  // Members are the one list whose order is arrival order, so they alone are sorted here. Property
  // tags and chat messages have an order of their own to keep, and are compared as they stand so
  // that a wrong order fails.
  for (auto& [_, list] : m.members) {
    std::ranges::sort(list, [](const core::ValueMemberRow& a, const core::ValueMemberRow& b) {
      return core::value_member_key(a) < core::value_member_key(b);
    });
  }
  return m;
}

// Names one key on which two maps disagree, for a failure message. The keys of both go through a
// sorted set first, so the answer is the lowest such key and does not depend on the iteration
// order of an unordered map. Equal maps give an empty string.
template <class Map>
std::string first_difference(const Map& a, const Map& b) {
  std::set<std::string> keys;
  for (const auto& [k, _] : a) keys.insert(k);
  for (const auto& [k, _] : b) keys.insert(k);
  for (const std::string& k : keys) {
    auto x = a.find(k);
    auto y = b.find(k);
    // The wording relies on the build being passed as `a` and the replay as `b`: a key missing
    // from `a` is one that the replay alone holds.
    if (x == a.end() || y == b.end()) return fmt::format("key {} only in the {}", k, x == a.end() ? "replay" : "build");
    if (!(x->second == y->second)) return fmt::format("key {} differs", k);
  }
  return "";
}

// Compares map by map, not with the model's own `==`, so that a failure names the map and a key. A
// field added to `FolderModel` is therefore not compared until it gets a line here. The work is
// done on normalised copies, so the caller can go on using its models with their leave-out sets
// and member order intact.
void expect_same_model(const FolderModel& built, const FolderModel& replayed) {
  const FolderModel a = comparable(built);
  const FolderModel b = comparable(replayed);
  EXPECT_EQ(a.seq, b.seq);
  // The text after `<<` is evaluated only when the expectation fails, so the key search costs
  // nothing on a passing run.
  EXPECT_TRUE(a.collections == b.collections) << first_difference(a.collections, b.collections);
  EXPECT_TRUE(a.properties == b.properties) << first_difference(a.properties, b.properties);
  EXPECT_TRUE(a.entries == b.entries) << first_difference(a.entries, b.entries);
  EXPECT_TRUE(a.values == b.values) << first_difference(a.values, b.values);
  EXPECT_TRUE(a.members == b.members) << first_difference(a.members, b.members);
  EXPECT_TRUE(a.relation_back_refs == b.relation_back_refs)
      << first_difference(a.relation_back_refs, b.relation_back_refs);
  EXPECT_TRUE(a.documents == b.documents) << first_difference(a.documents, b.documents);
  EXPECT_TRUE(a.tags == b.tags) << first_difference(a.tags, b.tags);
  EXPECT_TRUE(a.property_tags == b.property_tags) << first_difference(a.property_tags, b.property_tags);
  EXPECT_TRUE(a.attachments == b.attachments) << first_difference(a.attachments, b.attachments);
  EXPECT_TRUE(a.chats == b.chats) << first_difference(a.chats, b.chats);
  EXPECT_TRUE(a.chat_messages == b.chat_messages) << first_difference(a.chat_messages, b.chat_messages);
  EXPECT_TRUE(a.children == b.children) << first_difference(a.children, b.children);
  EXPECT_TRUE(a.document_links == b.document_links) << first_difference(a.document_links, b.document_links);
  EXPECT_TRUE(a.document_link_back_refs == b.document_link_back_refs)
      << first_difference(a.document_link_back_refs, b.document_link_back_refs);
  EXPECT_TRUE(a.settings == b.settings) << first_difference(a.settings, b.settings);
}

// Random writes through the engine's own write path. Commands the engine refuses (a member of
// an entry that was just trashed, say) are simply not logged, which the property does not mind.
class RandomAccount {
 public:
  // The generator's number sequence is fixed by the C++ standard but the way
  // `uniform_int_distribution` uses it is not, so a seed repeats the same run only with the same
  // standard library.
  RandomAccount(core::Engine& engine, uint64_t seed) : engine_(engine), rng_(seed) {}

  // Steps are attempts, not writes: a step does nothing when the rows it needs do not exist yet,
  // and the engine may refuse its command. `applied()` counts the commands that went through, at
  // most one per step.
  void run(int steps) {
    for (int i = 0; i < steps; ++i) step();
  }
  int applied() const { return applied_; }

 private:
  // One counter serves all kinds of row. The callers also put `counter_` into names right after
  // calling this, so a row's name carries the number its id was made from.
  std::string next_id() { return uid(++counter_); }
  // Gives 0 to n - 1. `n` must not be 0: the subtraction would wrap to the largest `size_t` and
  // `pick` would then index far outside its vector, which is why callers test for an empty list
  // first.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  // `below(100)` gives 0 to 99, so `chance(30)` is true for the thirty values 0 to 29.
  bool chance(int percent) { return static_cast<int>(below(100)) < percent; }
  // Returns a reference into the vector, which a later `push_back` to the same vector can leave
  // dangling. Callers that append to a list must be done with what they picked from it.
  template <class V>
  const typename V::value_type& pick(const V& v) {
    return v[below(v.size())];
  }

  // Sends one command as a batch of its own, so a refusal takes no other write with it. Text that
  // does not parse is a mistake in this writer and fails the test, while a refusal by the engine
  // just returns false. Callers use that result where a later step relies on the row being there.
  bool apply(const std::string& text) {
    auto c = core::command_from_text(text);
    EXPECT_TRUE(c) << text << ": " << c.error().text();
    if (!c) return false;
    std::vector<core::Command> batch;
    batch.push_back(std::move(*c));
    auto r = core::apply_commands(engine_, core::Actor::user("dev-folder"), std::nullopt, std::move(batch));
    if (r) ++applied_;
    return r.has_value();
  }

  // An entry of the collection, or none when it has none (as far as this writer knows).
  std::optional<std::string> entry_of(const std::string& collection) {
    std::vector<std::string> in;
    for (const auto& [entry, c] : entry_collection_) {
      if (c == collection) in.push_back(entry);
    }
    if (in.empty()) return std::nullopt;
    // `in` is a local vector, but the picked string is copied into the returned optional before
    // the vector goes away.
    return pick(in);
  }

  // Makes document text with up to two attachment links, one in each of the two spellings, and
  // sometimes a link to an entry, which names no attachment. The two picks are independent, so
  // both links may name the same attachment. The result is put into a JSON string without
  // escaping, so it must not contain a quote, a backslash or a line break.
  std::string some_text() {
    std::string out = fmt::format("Note {}", below(1000));
    if (!attachments_.empty() && chance(60)) out += fmt::format(" ![](twk://attachment/{})", pick(attachments_));
    if (!attachments_.empty() && chance(20)) out += fmt::format(" ![](tarnwick-attachment:{})", pick(attachments_));
    if (!entries_.empty() && chance(30)) out += fmt::format(" [x](twk://entry/{})", pick(entries_));
    return out;
  }

  std::string ai_word() {
    static constexpr std::array<std::string_view, 4> kWords = {"any", "ask", "local", "none"};
    return std::string(kWords[below(kWords.size())]);
  }

  void step() {
    // The first step lands here because there is no collection yet. The id is stored whatever the
    // engine answers, so from then on `pick(collections_)` has something to choose from and the
    // branches below need no check for it. Later steps add a collection three times in a hundred
    // until there are six.
    if (collections_.empty() || (collections_.size() < 6 && chance(3))) {
      const std::string id = next_id();
      std::string extra;
      if (chance(20)) extra += fmt::format(R"(,"ai":"{}")", ai_word());
      if (chance(10)) extra += R"(,"hidden":true)";
      if (chance(10)) extra += R"(,"folder":"database")";
      // The delimiter `j` is needed because the text itself contains a `)"`, which would end a
      // plain raw string. While no attachment exists the link carries the collection's own id, so
      // it points at no attachment.
      if (chance(30)) extra += fmt::format(R"j(,"description":"See ![](twk://attachment/{})")j",
                                           attachments_.empty() ? id : pick(attachments_));
      // `{{` and `}}` are fmt's escapes for single braces, and `extra` starts with a comma when it
      // is not empty. With counter 1 and no extras the text ends in `"name":"C1"}`.
      apply(fmt::format(R"({{"op":"createCollection","id":"{}","name":"C{}"{}}})", id, counter_, extra));
      collections_.push_back(id);
      return;
    }
    // The number of labels a case has is its weight: with values 0 to 24, creating entries and
    // writing values get four chances in 25 each, creating a property three, and a chat deletion
    // one.
    switch (below(25)) {
      case 0:
      case 19:
      case 20: {
        const std::string id = next_id();
        const std::string& c = pick(collections_);
        static constexpr std::array<std::string_view, 5> kKinds = {"text", "relation", "tags", "media", "document"};
        const std::string_view kind = kKinds[below(kKinds.size())];
        std::string extra;
        // Picked for all kinds, though only a relation writes it into its config. It is remembered
        // with the property so that relation members can later be taken from the collection the
        // relation points at.
        std::string target = pick(collections_);
        if (kind == "relation") extra = fmt::format(R"(,"config":{{"version":1,"targets":["{}"]}})", target);
        if (kind == "tags" && !tags_.empty()) extra = fmt::format(R"(,"tagOptions":["{}"])", pick(tags_));
        // A relation already has a `config` in `extra`, and a second one would give the JSON
        // object the same key twice, so the flag is added only where there is none yet.
        if (chance(15)) extra += extra.find("config") == std::string::npos ? R"(,"config":{"version":1,"noAi":true})" : "";
        if (apply(fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"P{}","kind":"{}"{}}})",
                              id, c, counter_, kind, extra))) {
          properties_.push_back({id, std::string(kind), c, target});
        }
        return;
      }
      case 1:
      case 2:
      case 23:
      case 24: {
        const std::string id = next_id();
        std::string extra;
        // The parent can be any entry created so far, including one of another collection or one
        // now in the Trash.
        if (!entries_.empty() && chance(30)) extra += fmt::format(R"(,"parentId":"{}")", pick(entries_));
        if (chance(15)) extra += fmt::format(R"(,"ai":"{}")", ai_word());
        if (chance(8)) extra += R"(,"hidden":true)";
        const std::string& collection = pick(collections_);
        // The entry is remembered only when the engine took it, together with its collection,
        // which `entry_of` needs to find entries that a given property can apply to.
        if (apply(fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"E{}"{}}})", id,
                              collection, counter_, extra))) {
          entries_.push_back(id);
          entry_collection_[id] = collection;
        }
        return;
      }
      case 3:
        if (entries_.empty()) return;
        // Half of these updates change the title, a quarter the icon and a quarter the `ai`
        // setting.
        if (chance(50)) {
          apply(fmt::format(R"({{"op":"updateEntry","id":"{}","title":"Renamed {}"}})", pick(entries_), below(100)));
        } else if (chance(50)) {
          apply(fmt::format(R"({{"op":"updateEntry","id":"{}","icon":"x{}"}})", pick(entries_), below(9)));
        } else {
          // The quotes are part of the argument, not of the template, so that `null` goes out as a
          // bare JSON null and a word as a string.
          apply(fmt::format(R"({{"op":"updateEntry","id":"{}","ai":{}}})", pick(entries_),
                            chance(50) ? "null" : "\"" + ai_word() + "\""));
        }
        return;
      case 4:
        if (entries_.empty()) return;
        // The two picks are independent, so an entry may be offered itself or one of its own
        // descendants as parent. Whatever the engine makes of it, both models have to agree on
        // what was logged.
        apply(fmt::format(R"({{"op":"moveEntry","id":"{}","parentId":{}}})", pick(entries_),
                          chance(30) ? "null" : "\"" + pick(entries_) + "\""));
        return;
      case 5: {
        if (entries_.empty()) return;
        const std::string& entry = pick(entries_);
        const std::string& collection = pick(collections_);
        // The record follows the entry only when the move was accepted; otherwise `entry_of` would
        // offer it for properties of a collection it is not in.
        if (apply(fmt::format(R"({{"op":"moveToCollection","ids":["{}"],"collectionId":"{}"}})", entry, collection))) {
          entry_collection_[entry] = collection;
        }
        return;
      }
      case 6:
        if (entries_.empty()) return;
        apply(fmt::format(R"({{"op":"{}","id":"{}"}})", chance(35) ? "deleteEntry" : "restoreEntry", pick(entries_)));
        return;
      case 7:
      case 8:
      case 21:
      case 22: {
        if (entries_.empty() || properties_.empty()) return;
        const auto& [property, kind, collection, target] = pick(properties_);
        // The entry comes from the property's own collection, not from the whole account. When
        // that collection has no known entry the step ends without a write.
        const auto found = entry_of(collection);
        if (!found) return;
        const std::string& entry = *found;
        const bool add = chance(70);
        const std::string op = add ? "addMember" : "removeMember";
        if (kind == "text") {
          // The value `"{}"` is an argument here, not a format string, so fmt copies it as it is
          // and one write in five sends an empty JSON object.
          apply(fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{}}})", entry, property,
                            chance(80) ? fmt::format(R"({{"text":"v{}"}})", below(50)) : "{}"));
        } else if (kind == "relation") {
          // When the relation's target collection has no known entry, the entry is used as its own
          // target.
          apply(fmt::format(R"({{"op":"{}","entryId":"{}","propertyId":"{}","kind":"relation","memberId":"{}"}})", op,
                            entry, property, entry_of(target).value_or(entry)));
        } else if (kind == "tags" && !tags_.empty()) {
          apply(fmt::format(R"({{"op":"{}","entryId":"{}","propertyId":"{}","kind":"tag","memberId":"{}"}})", op, entry,
                            property, pick(tags_)));
        } else if (kind == "media" && !attachments_.empty()) {
          apply(fmt::format(R"({{"op":"{}","entryId":"{}","propertyId":"{}","kind":"file","memberId":"{}"}})", op,
                            entry, property, pick(attachments_)));
        } else if (kind == "document") {
          // About one document in seven is replaced by empty markdown, which makes links that
          // earlier text put into the link maps go away again.
          apply(fmt::format(
              R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"{}"}}}})",
              entry, property, chance(85) ? some_text() : ""));
        }
        return;
      }
      case 9: {
        const std::string id = next_id();
        apply(fmt::format(R"({{"op":"createTag","id":"{}","name":"T{}"}})", id, counter_));
        tags_.push_back(id);
        return;
      }
      case 10:
        if (tags_.empty()) return;
        // Out of a hundred, 40 change the colour, 36 (60 percent of the other 60) the name, and 24
        // delete the tag.
        if (chance(40)) {
          apply(fmt::format(R"({{"op":"updateTag","id":"{}","color":"#00{}"}})", pick(tags_), below(10)));
        } else if (chance(60)) {
          apply(fmt::format(R"({{"op":"updateTag","id":"{}","name":"Tag {}"}})", pick(tags_), below(100)));
        } else {
          apply(fmt::format(R"({{"op":"deleteTag","id":"{}"}})", pick(tags_)));
        }
        return;
      case 11:
        // There are just five keys, `ui/s0` to `ui/s4`, so that later writes hit settings that
        // already exist. One write in five sends null in place of an object.
        apply(fmt::format(R"({{"op":"setSetting","key":"ui/s{}","json":{}}})", below(5),
                          chance(80) ? fmt::format(R"({{"version":1,"n":{}}})", below(100)) : "null"));
        return;
      case 12: {
        const std::string id = next_id();
        std::string extra;
        if (!chats_.empty() && chance(40)) extra += fmt::format(R"(,"continuedFrom":"{}")", pick(chats_));
        if (!entries_.empty() && chance(20)) extra += fmt::format(R"(,"agentEntryId":"{}")", pick(entries_));
        apply(fmt::format(R"({{"op":"createChat","id":"{}","title":"Chat {}"{}}})", id, counter_, extra));
        chats_.push_back(id);
        return;
      }
      case 13:
      case 14: {
        if (chats_.empty()) return;
        std::string text = fmt::format("see {}", entries_.empty() ? std::string("nothing") : pick(entries_));
        if (!attachments_.empty() && chance(50)) text += " and " + pick(attachments_);
        apply(fmt::format(R"({{"op":"appendMessage","id":"{}","chatId":"{}","role":"user","parts":[{{"type":"text","text":"{}"}}]}})",
                          next_id(), pick(chats_), text));
        return;
      }
      case 15:
        if (chats_.empty()) return;
        apply(fmt::format(R"({{"op":"deleteChat","id":"{}"}})", pick(chats_)));
        return;
      case 16:
      case 17: {
        const std::string id = next_id();
        // The hash is the counter in hexadecimal, padded with zeros to the 64 digits of a SHA-256:
        // counter 10 gives 63 zeros and an `a`. Path, name and hash thus differ between
        // attachments.
        apply(fmt::format(
            R"({{"op":"addAttachment","id":"{}","path":"2026-10/f{}.png","name":"f{}.png","mime":"image/png","size":10,"sha256":"{:064x}"}})",
            id, counter_, counter_, counter_));
        attachments_.push_back(id);
        return;
      }
      case 18:
        // The template already writes the opening quote of the key, so the inserted piece starts
        // in the middle of it: `name":"Renamed 7"` becomes `"name":"Renamed 7"` in the object.
        apply(fmt::format(R"({{"op":"updateCollection","id":"{}","{}}})", pick(collections_),
                          chance(50) ? fmt::format(R"(name":"Renamed {}")", below(100))
                                     : fmt::format(R"(ai":"{}")", ai_word())));
        return;
      default:
        if (properties_.empty() || tags_.empty()) return;
        for (const auto& [property, kind, collection, target] : properties_) {
          if (kind != "tags") continue;
          apply(fmt::format(R"({{"op":"updateProperty","id":"{}","tagOptions":["{}","{}"]}})", property, pick(tags_),
                            pick(tags_)));
          return;
        }
        return;
    }
  }

  // Borrowed, so the engine must outlive the writer.
  core::Engine& engine_;
  std::mt19937_64 rng_;
  int counter_ = 0;
  int applied_ = 0;
  // Ids are not taken out on a delete, so later picks may name rows that are in the Trash or gone.
  // Entries, like properties, are added only when the engine accepted them, while the ids in the
  // other four lists are added whatever it answered.
  std::vector<std::string> collections_, entries_, tags_, chats_, attachments_;
  struct Property {
    std::string id, kind, collection, target;
  };
  std::vector<Property> properties_;
  // An ordered map, so that `entry_of` collects its candidates in id order and the same seed picks
  // the same entry; the order of an unordered map is not specified.
  std::map<std::string, std::string> entry_collection_;
};

Result<std::vector<core::LogRow>> every_log_line(core::Engine& engine) {
  return engine.read([](core::Connection& conn) -> Result<std::vector<core::LogRow>> {
    auto st = core::mapped(core::prepare_sql(conn, fmt::format("SELECT {} FROM log ORDER BY seq", core::kLogColumns)));
    if (!st) return std::unexpected(std::move(st.error()));
    return core::mapped(core::query_rows(*st, {}, core::map_log_row));
  });
}

TEST(FolderModelBuild, EqualsTheReplayOfTheAccountsLogOverSeededRandomWrites) {
  // What the runs built between them, so that a change to the writer that stops making some kind
  // of row cannot leave the property proving nothing about it.
  struct Seen {
    size_t document_links = 0, relations = 0, messages = 0, left_out = 0, private_entries = 0;
  } seen;
  for (uint64_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    // Each seed gets an account of its own in a new directory. Locals are destroyed in reverse
    // order, so the engine goes first, then the environment guard, then the directory that the
    // engine's data lies in.
    tw::testing::TempDir dir;
    platform::ScopedEnvVar xdg{"XDG_DATA_HOME", (dir / "xdg").string()};
    auto engine = core::Engine::open_at({dir / "data", std::string("dev-folder")});
    ASSERT_TRUE(engine) << engine.error().text();
    RandomAccount account(*engine, seed);
    account.run(300);
    // More than half of the 300 steps must have been accepted; an account that is almost empty
    // would make the two models agree without showing much.
    ASSERT_GT(account.applied(), 150);

    auto snapshot = core::host_snapshot(*engine, core::Actor::user("dev-folder"));
    ASSERT_TRUE(snapshot) << snapshot.error().text();
    auto lines = every_log_line(*engine);
    ASSERT_TRUE(lines) << lines.error().text();
    ASSERT_FALSE(lines->empty());
    // The snapshot has to end where the log ends, or the two models would cover different states.
    // This must be read before the snapshot is moved into the build below.
    EXPECT_EQ(lines->back().seq, snapshot->seq);

    const FolderModel built = build_folder_model(std::move(*snapshot));
    // The replay starts from an empty account. Each line must report that it was applied, because
    // a false would mean the model took it as already covered.
    FolderModel replayed = build_folder_model(core::AccountSnapshot{});
    PendingWork pending;
    for (const core::LogRow& line : *lines) EXPECT_TRUE(apply_log_line_to_model(replayed, line, pending));
    expect_same_model(built, replayed);
    // These are counts of map keys: entries whose documents have links, entries that relations
    // point at, and chats that have messages.
    seen.document_links += built.document_links.size();
    seen.relations += built.relation_back_refs.size();
    seen.messages += built.chat_messages.size();
    seen.left_out += built.leave_out.size();
    for (const auto& [_, e] : built.entries) seen.private_entries += entry_is_private(built, e.id) ? 1 : 0;

    // The feed's change groups bring the model to the same place.
    auto changes = engine->read([](core::Connection& conn) { return core::read_new_log_lines(conn, 0); });
    ASSERT_TRUE(changes) << changes.error().text();
    FolderModel fed = build_folder_model(core::AccountSnapshot{});
    // The results are not checked here; a group wrongly skipped shows in the comparison that
    // follows. `pending` just collects marks from both runs and is not looked at.
    for (const core::LogChange& change : changes->changes) apply_log_change_to_model(fed, change, pending);
    expect_same_model(built, fed);
  }
  // The totals are over the four seeds together, so a single seed may lack one of these kinds.
  EXPECT_GT(seen.document_links, 0u);
  EXPECT_GT(seen.relations, 0u);
  EXPECT_GT(seen.messages, 0u);
  EXPECT_GT(seen.left_out, 0u);
  EXPECT_GT(seen.private_entries, 0u);
}

TEST(FolderModelBuild, DropsGlobalCollectionsAndTakesTheSnapshotsSeq) {
  core::AccountSnapshot snapshot;
  snapshot.seq = 41;
  snapshot.collections.push_back(collection_row(uid(1)));
  core::GlobalCollectionRow global;
  global.id = uid(2);
  snapshot.global_collections.push_back(global);
  const FolderModel m = build_folder_model(std::move(snapshot));
  EXPECT_EQ(m.seq, 41);
  EXPECT_EQ(m.collections.size(), 1u);
  FolderModel copy = m;
  PendingWork pending;
  // A change to a global collection must be a no-op too, or the log would bring in what the build
  // leaves out. The unchanged copy is compared with the model's full `==`, so no field is exempt.
  apply_row_change_to_model(copy, core::put_global_collection_change(global), pending);
  EXPECT_EQ(pending, PendingWork{});
  EXPECT_TRUE(copy == m);
}

TEST(FolderModelBuild, StoresTheLeftOutAttachments) {
  core::AccountSnapshot snapshot;
  snapshot.collections.push_back(collection_row(uid(1)));
  core::EntryRow secret = entry_row(uid(10), uid(1));
  // The hidden entry holds attachment 30 as a file value, while nothing refers to attachment 31.
  // The exact set expected below shows that being unreferenced is not a reason to be left out.
  secret.hidden = true;
  snapshot.entries.push_back(secret);
  snapshot.properties.push_back(property_row(uid(20), uid(1), core::PropertyKind::Media));
  snapshot.value_members.push_back(member_row(uid(10), uid(20), core::MemberKind::File, uid(30)));
  snapshot.attachments.push_back(attachment_row(uid(30)));
  snapshot.attachments.push_back(attachment_row(uid(31)));
  EXPECT_EQ(build_folder_model(std::move(snapshot)).leave_out, IdSet({uid(30)}));
}

// ---------------------------------------------------------------------------------------------
// Log lines.

core::LogRow log_line(int64_t seq, std::vector<core::RowChange> rows) {
  core::LogRow line;
  line.seq = seq;
  line.op.rows = std::move(rows);
  return line;
}

TEST(FolderModelLogLine, ALineAtOrBelowTheModelsSeqIsSkipped) {
  core::AccountSnapshot snapshot;
  snapshot.seq = 7;
  FolderModel m = build_folder_model(std::move(snapshot));
  PendingWork pending;
  // One seq below the model's and one equal to it: the equal one matters because a line delivered
  // again must not be applied a second time. A skipped line must not raise `line_applied` either,
  // which the comparison with a fresh record covers.
  for (int64_t seq : {6, 7}) {
    EXPECT_FALSE(apply_log_line_to_model(m, log_line(seq, {core::put_tag_change(tag_row(uid(1), "Old"))}), pending));
  }
  EXPECT_TRUE(m.tags.empty());
  EXPECT_EQ(m.seq, 7);
  EXPECT_EQ(pending, PendingWork{});

  EXPECT_TRUE(apply_log_line_to_model(m, log_line(8, {core::put_chat_change(chat_row(uid(2)))}), pending));
  EXPECT_EQ(m.seq, 8);
  EXPECT_TRUE(pending.line_applied);
  EXPECT_EQ(pending.chats, IdSet({uid(2)}));
}

// ---------------------------------------------------------------------------------------------
// What each change marks.

// Collections C1 and C2; entries P (top), E (child of P), K (child of E); S relates to E and E
// to T through relation property R; M holds attachment A as a file value and L links it from a
// document.
struct Ids {
  // The tests take numbers outside this list, such as 41 to 43, 58 to 60 and 90 to 99, for rows
  // the fixture must not contain. A new id here has to keep clear of them.
  std::string c1 = uid(1), c2 = uid(2), p = uid(10), e = uid(11), k = uid(12), s = uid(13), t = uid(14),
              m = uid(15), l = uid(16), r = uid(20), media = uid(21), doc = uid(22), a = uid(30), tag = uid(40),
              chat = uid(50), msg = uid(51);
};

// E is placed so that one change to it can reach in four directions: up to P, down to K, back to S
// and on to T. A case that expects fewer marks than these shows which of them a change leaves
// alone.
FolderModel marks_fixture() {
  const Ids i;
  FolderModel m;
  put_rows(m, collection_row(i.c1, "Work"), collection_row(i.c2, "Home"),
           property_row(i.r, i.c1, core::PropertyKind::Relation), property_row(i.media, i.c1, core::PropertyKind::Media),
           property_row(i.doc, i.c1, core::PropertyKind::Document), entry_row(i.p, i.c1, "Parent"),
           entry_row(i.e, i.c1, "Plan", i.p), entry_row(i.k, i.c1, "Kid", i.e), entry_row(i.s, i.c1, "Source"),
           entry_row(i.t, i.c1, "Target"), entry_row(i.m, i.c1, "Holder"), entry_row(i.l, i.c1, "Linker"),
           member_row(i.s, i.r, core::MemberKind::Relation, i.e), member_row(i.e, i.r, core::MemberKind::Relation, i.t),
           member_row(i.m, i.media, core::MemberKind::File, i.a),
           document_row(i.l, i.doc, "![](twk://attachment/" + i.a + ")"), attachment_row(i.a), tag_row(i.tag, "Work"),
           chat_row(i.chat), message_row(i.msg, i.chat, 5, "hi"));
  return m;
}

// Turns a record into one line of text so that a failed case shows both sides in readable form.
// The ids are sorted because a hash set has no fixed order. `sealed_attachments` is not part of
// the text, so the cases say nothing about it.
std::string marks_text(const PendingWork& p) {
  auto sorted = [](const IdSet& s) {
    std::vector<std::string> v(s.begin(), s.end());
    std::ranges::sort(v);
    return fmt::format("{}", fmt::join(v, ","));
  };
  return fmt::format("entries [{}] collections [{}] settings [{}] chats [{}] moved [{}] full {} applied {}",
                     sorted(p.entries), sorted(p.collections), sorted(p.settings), sorted(p.chats), sorted(p.moved),
                     p.full_rewrite, p.line_applied);
}

// Spells out an expected record field by field.
struct Marks {
  PendingWork p;
  // The comma operator assigns the set first and then returns the object, so calls can be chained.
  // A setter replaces its whole set, and fields not named stay as in a fresh record.
  Marks& entries(IdSet s) { return p.entries = std::move(s), *this; }
  Marks& collections(IdSet s) { return p.collections = std::move(s), *this; }
  Marks& settings(IdSet s) { return p.settings = std::move(s), *this; }
  Marks& chats(IdSet s) { return p.chats = std::move(s), *this; }
  Marks& moved(IdSet s) { return p.moved = std::move(s), *this; }
  Marks& full_rewrite(bool b) { return p.full_rewrite = b, *this; }
  // Lets a case write a chain of setters where a `PendingWork` is expected. The lambdas return a
  // copy of the `Marks`, made before the temporary dies, and `std::function` converts that copy.
  operator PendingWork() const { return p; }
};

struct MarkCase {
  std::string name;
  // A function, not a finished change, because most edits start from the row the model holds and
  // the model is made anew for each case.
  std::function<core::RowChange(const FolderModel&, const Ids&)> change;
  std::function<PendingWork(const Ids&)> marks;
  bool leaves_model = false;  // the change must leave the model as it was
};

TEST(FolderModelMarks, EachChangeMarksWhatItTouches) {
  // Returns a copy, so a case can edit the row without touching the model before the change is
  // applied.
  auto entry = [](const FolderModel& m, const std::string& id) { return m.entries.at(id); };
  const std::vector<MarkCase> cases = {
      {"a rename marks the entry, moved, parent, children and both relation directions, not the collection",
       [&](const FolderModel& m, const Ids& i) {
         auto e = entry(m, i.e);
         e.title = "Renamed";
         return core::put_entry_change(e);
       },
       [](const Ids& i) { return Marks().entries({i.e, i.p, i.k, i.s, i.t}).moved({i.e}); }},
      {"a move to another collection also marks both collections",
       [&](const FolderModel& m, const Ids& i) {
         auto e = entry(m, i.e);
         // The new row names just C2; C1 is known only from the row the model held before, so the
         // old row has to be consulted before it is replaced.
         e.collection_id = i.c2;
         return core::put_entry_change(e);
       },
       [](const Ids& i) {
         return Marks().entries({i.e, i.p, i.k, i.s, i.t}).collections({i.c1, i.c2}).moved({i.e});
       }},
      {"an icon or date change marks the entry and its parent, nothing moved",
       [&](const FolderModel& m, const Ids& i) {
         auto e = entry(m, i.e);
         e.icon = "x";
         e.date_start = 99;
         return core::put_entry_change(e);
       },
       [](const Ids& i) { return Marks().entries({i.e, i.p}); }},
      {"a child of an unknown parent marks that parent",
       [](const FolderModel&, const Ids& i) { return core::put_entry_change(entry_row(uid(90), i.c1, "New", uid(91))); },
       [](const Ids& i) { return Marks().entries({uid(90), uid(91)}).collections({i.c1}).moved({uid(90)}); }},
      {"an entry delete marks like a move away",
       [&](const FolderModel& m, const Ids& i) { return core::delete_entry_change(entry(m, i.k)); },
       [](const Ids& i) { return Marks().entries({i.k, i.e}).collections({i.c1}).moved({i.k}); }},
      {"a value id without a colon changes nothing",
       [](const FolderModel&, const Ids& i) {
         // The row is complete, but its id lacks the `entry:property` form. The change must be
         // dropped on account of the id, even though the row names both parts.
         core::TableChange<core::ValueRow> c{core::RowOp::Put, i.e, value_row(i.e, i.r)};
         return core::RowChange(c);
       },
       [](const Ids&) { return PendingWork{}; }, true},
      {"a member id with three parts changes nothing",
       [](const FolderModel&, const Ids& i) {
         // A member id has four parts, the last being the member. Here that one is missing, so
         // there is nothing to say which member to delete.
         return core::RowChange(core::TableChange<core::ValueMemberRow>{core::RowOp::Delete, i.s + ":" + i.r + ":relation", {}});
       },
       [](const Ids&) { return PendingWork{}; }, true},
      {"a value marks its entry",
       [](const FolderModel&, const Ids& i) { return core::put_value_change(value_row(i.m, i.r)); },
       [](const Ids& i) { return Marks().entries({i.m}); }},
      {"deleting a relation member marks the holder and the target",
       [](const FolderModel&, const Ids& i) {
         return core::delete_value_member_change(member_row(i.s, i.r, core::MemberKind::Relation, i.e));
       },
       [](const Ids& i) { return Marks().entries({i.s, i.e}); }},
      {"a tag colour marks nothing",
       [](const FolderModel& m, const Ids& i) {
         auto t = m.tags.at(i.tag);
         t.color = "#fff";
         return core::put_tag_change(t);
       },
       [](const Ids&) { return PendingWork{}; }},
      {"a tag rename raises full rewrite",
       [](const FolderModel& m, const Ids& i) {
         auto t = m.tags.at(i.tag);
         t.name = "Job";
         return core::put_tag_change(t);
       },
       [](const Ids&) { return Marks().full_rewrite(true); }},
      {"a tag moved to the Trash raises full rewrite",
       [](const FolderModel& m, const Ids& i) {
         auto t = m.tags.at(i.tag);
         t.deleted_at = 1;
         return core::put_tag_change(t);
       },
       [](const Ids&) { return Marks().full_rewrite(true); }},
      {"a brand-new tag raises nothing",
       [](const FolderModel&, const Ids&) { return core::put_tag_change(tag_row(uid(99), "New")); },
       [](const Ids&) { return PendingWork{}; }},
      {"a tag delete raises full rewrite",
       [](const FolderModel& m, const Ids& i) { return core::delete_tag_change(m.tags.at(i.tag)); },
       [](const Ids&) { return Marks().full_rewrite(true); }},
      {"a chat message delete of an id no chat holds marks nothing",
       [](const FolderModel&, const Ids&) {
         return core::RowChange(core::TableChange<core::ChatMessageRow>{core::RowOp::Delete, uid(98), {}});
       },
       [](const Ids&) { return PendingWork{}; }, true},
      {"a chat message delete without a row finds its chat",
       [](const FolderModel&, const Ids& i) {
         // The change carries just the message id, so the chat to mark has to come from the
         // messages the model holds.
         return core::RowChange(core::TableChange<core::ChatMessageRow>{core::RowOp::Delete, i.msg, {}});
       },
       [](const Ids& i) { return Marks().chats({i.chat}); }},
      {"a property tag of an unknown property marks no collection",
       [](const FolderModel&, const Ids& i) { return core::put_property_tag_change(property_tag_row(uid(97), i.tag, "a0")); },
       [](const Ids&) { return PendingWork{}; }},
      {"a property tag marks the property's collection",
       [](const FolderModel&, const Ids& i) { return core::put_property_tag_change(property_tag_row(i.r, i.tag, "a0")); },
       [](const Ids& i) { return Marks().collections({i.c1}); }},
      {"a collection's icon marks its files only",
       [](const FolderModel& m, const Ids& i) {
         auto c = m.collections.at(i.c1);
         c.icon = "x";
         return core::put_collection_change(c);
       },
       [](const Ids& i) { return Marks().collections({i.c1}); }},
      {"a collection rename raises full rewrite",
       [](const FolderModel& m, const Ids& i) {
         auto c = m.collections.at(i.c1);
         c.name = "Job";
         return core::put_collection_change(c);
       },
       [](const Ids& i) { return Marks().collections({i.c1}).full_rewrite(true); }},
      {"a new collection raises full rewrite",
       [](const FolderModel&, const Ids&) { return core::put_collection_change(collection_row(uid(96))); },
       [](const Ids&) { return Marks().collections({uid(96)}).full_rewrite(true); }},
      {"a property always raises full rewrite",
       [](const FolderModel& m, const Ids& i) { return core::put_property_change(m.properties.at(i.r)); },
       [](const Ids&) { return Marks().full_rewrite(true); }},
      {"an attachment marks its file-value holders and its linkers",
       [](const FolderModel&, const Ids& i) { return core::put_attachment_change(attachment_row(i.a, "ab")); },
       [](const Ids& i) { return Marks().entries({i.m, i.l}); }},
      {"a setting marks its key",
       [](const FolderModel&, const Ids&) { return core::put_setting_change(setting_row("ui/x")); },
       [](const Ids&) { return Marks().settings({"ui/x"}); }},
      {"a document marks its entry",
       [](const FolderModel&, const Ids& i) { return core::put_document_change(document_row(i.e, i.doc, "text")); },
       [](const Ids& i) { return Marks().entries({i.e}); }},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Ids ids;
    // A new fixture and a new record per case keep the marks and edits of one case out of the
    // next.
    FolderModel m = marks_fixture();
    const FolderModel before = m;
    PendingWork pending;
    apply_row_change_to_model(m, c.change(m, ids), pending);
    EXPECT_EQ(marks_text(pending), marks_text(c.marks(ids)));
    if (c.leaves_model) {
      EXPECT_TRUE(m == before);
    }
  }
}

TEST(FolderModelMarks, DerivedMapsFollowTheChanges) {
  const Ids i;
  FolderModel m = marks_fixture();
  PendingWork pending;
  // The relation from S to E is recorded at E and goes with its member.
  EXPECT_TRUE(m.relation_back_refs.at(i.e).contains(RelationSource{i.s, i.r}));
  apply_row_change_to_model(m, core::delete_value_member_change(member_row(i.s, i.r, core::MemberKind::Relation, i.e)),
                            pending);
  // `at` relies on the key still being there: S was the only source, so E now has an empty set,
  // which this map may keep.
  EXPECT_FALSE(m.relation_back_refs.at(i.e).contains(RelationSource{i.s, i.r}));

  // A child of an unknown parent is recorded under that parent.
  apply_row_change_to_model(m, core::put_entry_change(entry_row(uid(90), i.c1, "New", uid(91))), pending);
  EXPECT_EQ(m.children.at(uid(91)), IdSet({uid(90)}));
  // Moving it to the top level takes it out there.
  apply_row_change_to_model(m, core::put_entry_change(entry_row(uid(90), i.c1, "New")), pending);
  // The parent's key stays with an empty set here as well, unlike in the document-link maps
  // further down, where the key itself must go.
  EXPECT_TRUE(m.children.at(uid(91)).empty());

  // A document link puts the entry under the attachment; a second entry linking it keeps the
  // key when the first lets go, and the key goes with the last link.
  EXPECT_EQ(m.document_link_back_refs.at(i.a), IdSet({i.l}));
  EXPECT_EQ(m.document_links.at(i.l), std::set<std::string>({i.a}));
  apply_row_change_to_model(m, core::put_document_change(document_row(i.k, i.doc, "![](tarnwick-attachment:" + i.a + ")")),
                            pending);
  EXPECT_EQ(m.document_link_back_refs.at(i.a), IdSet({i.l, i.k}));
  // L's document is replaced by one without links, so L loses its key in `document_links`, while
  // the attachment's key stays because K still links it.
  apply_row_change_to_model(m, core::put_document_change(document_row(i.l, i.doc, "no links")), pending);
  EXPECT_EQ(m.document_link_back_refs.at(i.a), IdSet({i.k}));
  EXPECT_FALSE(m.document_links.contains(i.l));
  apply_row_change_to_model(m, core::delete_document_change(document_row(i.k, i.doc, "")), pending);
  EXPECT_FALSE(m.document_link_back_refs.contains(i.a));
  EXPECT_FALSE(m.document_links.contains(i.k));
}

TEST(FolderModelMarks, OrderedListsKeepTheirOrder) {
  const Ids i;
  FolderModel m = marks_fixture();
  // Tag options sort by order key; equal keys keep the order they came in.
  put_rows(m, property_tag_row(i.r, uid(41), "b0"), property_tag_row(i.r, uid(42), "a0"),
           property_tag_row(i.r, uid(43), "b0"), property_tag_row(i.r, uid(42), "c0"));
  // After the first three puts the order is 42 (a0), 41 (b0), 43 (b0), the last two in arrival
  // order. The fourth is for a tag already in the list, so it moves 42 to c0 at the end and adds
  // no second row.
  std::vector<std::string> tags;
  for (const auto& r : m.property_tags.at(i.r)) tags.push_back(r.tag_id);
  EXPECT_EQ(tags, (std::vector<std::string>{uid(41), uid(43), uid(42)}));

  // Messages sort by time, then id; a put of a known id replaces it.
  put_rows(m, message_row(uid(60), i.chat, 3, "b"), message_row(uid(59), i.chat, 5, "c"),
           message_row(uid(58), i.chat, 9, "d"), message_row(uid(58), i.chat, 1, "e"));
  // Message 58 arrives at time 9 and is put again at time 1, so it moves from last place to first
  // and appears once. The fixture's message and 59 share time 5 and are ordered by id.
  std::vector<std::string> messages;
  for (const auto& r : m.chat_messages.at(i.chat)) messages.push_back(r.id);
  EXPECT_EQ(messages, (std::vector<std::string>{uid(58), uid(60), i.msg, uid(59)}));
}

}  // namespace
}  // namespace tw::folder
