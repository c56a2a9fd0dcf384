/*
 * Checks how a hand-edited collection file is taken into the data, using real files under a test
 * folder. The fixture creates tags and properties and writes the folder once, so the file and the
 * stored base agree before a test begins. A test then changes the parsed document, puts its text
 * back on disk, calls `read_back`, and looks at the model, the problems, the path's record and the
 * pending work in `worker_`. Two tables hold the edits that must be taken in and those that must
 * be refused, and a third covers renamed folders. The last tests call the pure decision and
 * comparison functions directly, so they need no read from the worker.
 */
#include "core/folder/inbound/collection_read.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/collection_file.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/inbound/deletes.h"
#include "core/folder/inbound/intake.h"
#include "core/folder/outbound/write_pass.h"
#include "core/folder/outbound/write_pass_test_support.h"
#include "core/folder/worker/conflict_copies.h"
#include "core/folder/worker/problems.h"
#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::folder {
namespace {

using namespace test_support;

// The clock value, in milliseconds, handed to the reads and writes here. It is fixed so that a
// test can work out a name made from the time, such as that of the conflict copy.
constexpr int64_t kCollReadNow = 1'800'000'000'000;
// The path of the Books file as the fixture first writes it. It does not follow a rename, so use
// `books_path()` for the place where the file is now.
constexpr std::string_view kCollBooksFile = "Collections/Books/_collection.json";
// This id sorts before the one of Genre (211 before 212), and the batch test relies on that for
// the order of its deletes.
constexpr std::string_view kCollRating = "01890000-0000-7000-8000-000000000211";  // number
constexpr std::string_view kCollGenre = "01890000-0000-7000-8000-000000000212";   // tags
// Sci-fi is the one tag that Genre offers as an option; Fantasy exists only as a tag of the
// account.
constexpr std::string_view kCollSciFi = "01890000-0000-7000-8000-000000000301";
constexpr std::string_view kCollFantasy = "01890000-0000-7000-8000-000000000302";
// The fix expected when the file parses and its id is accepted but some value in it is refused.
// Broken JSON and a wrong id have fix texts of their own.
constexpr std::string_view kCollFixFile = "Fix it in _collection.json; nothing in it is read until then.";

// A text that does not parse marks the test as failed and gives null. The function returns a
// value, so it cannot use the ASSERT macros, which return without one.
json::Value coll_parse(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Finds the element of "properties" whose name is `name`, or null.
json::Value* coll_property_named(json::Value& doc, std::string_view name) {
  // The document is not const, so writing through the cast pointer is allowed. The returned
  // pointer goes into the array of `doc` and must not be used after elements are added or removed.
  json::Value* list = const_cast<json::Value*>(doc.find("properties"));
  // A missing or non-array list gives null. The edits in the tables use the result unchecked, so
  // the property they name has to be in the written file.
  if (!list || !list->is_array()) return nullptr;
  for (json::Value& p : list->as_array()) {
    const json::Value* n = p.find("name");
    // Elements whose name is missing or no text are passed over, and the first match wins.
    if (n && n->is_string() && n->as_string() == name) return &p;
  }
  return nullptr;
}

// Takes out the elements with this name and leaves the rest in their order. A name that is not
// there changes nothing and fails nothing.
void coll_remove_property(json::Value& doc, std::string_view name) {
  json::Value* list = const_cast<json::Value*>(doc.find("properties"));
  // A failed ASSERT in a helper returns from the helper only; the test that called it goes on,
  // though it is marked as failed.
  ASSERT_TRUE(list && list->is_array());
  std::erase_if(list->as_array(), [&](const json::Value& p) {
    const json::Value* n = p.find("name");
    return n && n->is_string() && n->as_string() == name;
  });
}

// Appends the element, so in file order it comes after the written properties. The batch test
// counts on that position.
void coll_add_property(json::Value& doc, std::string_view property_json) {
  json::Value* list = const_cast<json::Value*>(doc.find("properties"));
  ASSERT_TRUE(list && list->is_array());
  list->as_array().push_back(coll_parse(property_json));
}

// The account of the write pass tests with two tags and two properties added to Books and the
// folder written out. The helpers are public because the table rows are free lambdas that get the
// fixture as an argument.
class CollectionReadTest : public WritePassAccount {
 public:
  // The rows of the tables below drive the fixture from outside it.
  using WritePassAccount::apply_as_person;
  using WritePassAccount::worker_;

 protected:
  void SetUp() override {
    WritePassAccount::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here before the account is used.
    if (HasFatalFailure()) return;
    // The order matters: Genre names the Sci-fi tag among its options, so the tags are created
    // before the properties.
    apply_as_person({
        fmt::format(R"({{"op":"createTag","id":"{}","name":"Sci-fi"}})", kCollSciFi),
        fmt::format(R"({{"op":"createTag","id":"{}","name":"Fantasy"}})", kCollFantasy),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Rating","kind":"number"}})",
                    kCollRating, kPassBooks),
        fmt::format(
            R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Genre","kind":"tags","tagOptions":["{}"]}})",
            kCollGenre, kPassBooks, kCollSciFi),
    });
    // Writes the new properties into the file and makes that text the base. Without this step, a
    // test's edit would be compared with a base that lacks Rating and Genre.
    write_folder(worker_, kCollReadNow);
  }

 public:
  // Where the Books collection's folder is now: a rename written out moves it.
  std::string books_folder() {
    return collection_folder_name(worker_.names, worker_.model, kPassBooks).value_or("<none>");
  }
  std::string books_path() { return fmt::format("Collections/{}/_collection.json", books_folder()); }

  json::Value books_file() { return coll_parse(file_text(books_path())); }

  // Puts the document in the folder's own text form at the current path, so the content differs
  // from the written file only by the test's edit.
  void put_books(const json::Value& doc) { put_folder_text(visible_ / books_path(), pretty_json_file_text(doc)); }

  // Reads the file at `path` back as the dispatcher would hand it over.
  void read_back(std::string_view path, std::string_view folder) {
    // The state is taken from the disk at this moment, so the edited text has to be put there
    // before this call.
    auto state = read_file_state(worker_, worker_.files_opened, path);
    // Stops this helper only. Later checks in the test still run and may fail as a consequence.
    ASSERT_TRUE(state) << path;
    read_collection_file(worker_, path, folder, *state, kCollReadNow);
  }
  // For files still in their usual folder. Tests where the app or the person has renamed something
  // give the path and folder themselves.
  void read_back() { read_back(books_path(), books_folder()); }

  // Looked up again on each call, so a check made after a read sees the row as it is then. An id
  // that is not in the model throws and fails the test.
  const core::CollectionRow& books() const { return worker_.model.collections.at(std::string(kPassBooks)); }
  // Also finds deleted properties: a delete sets `deleted_at` and leaves the row in the model,
  // which the checks below depend on.
  const core::PropertyRow& property(std::string_view id) const { return worker_.model.properties.at(std::string(id)); }

  // Give it the model's seq from just before a read to get the log lines that the read added.
  std::vector<core::LogRow> coll_log_after(int64_t seq) { return test_support::log_lines_after(*engine_, seq); }

  // Gives a placeholder text when there is no such problem, so a comparison fails with something
  // readable instead of following a null pointer.
  std::string problem_message(std::string_view key) const {
    const FolderProblem* p = find_problem(worker_.problems, key);
    return p ? p->message : std::string("<none>");
  }
};

// One edit of the written file that must be taken in, with its effect on the data.
struct CollTakenRow {
  // Also the source of the test's name, which keeps letters and digits only. Two rows of one table
  // must still differ after that.
  std::string name;
  // GoogleTest finds this function by argument lookup and prints the row by its name instead of
  // dumping its bytes.
  friend void PrintTo(const CollTakenRow& row, std::ostream* os) { *os << row.name; }
  // May be left empty. What it does counts as the app's change, since the log position is taken
  // after it has run.
  std::function<void(CollectionReadTest&)> before;  // what the app does after the file was written
  // Changes the document that was parsed from the written file, so keys it leaves alone still
  // equal the base.
  std::function<void(json::Value&)> edit;
  // Runs after the read and looks only at the effect on the data; the test body checks what is
  // common to the rows.
  std::function<void(CollectionReadTest&)> check;
};

class CollectionTakenInTest : public CollectionReadTest, public ::testing::WithParamInterface<CollTakenRow> {};

// Each row runs with a fresh fixture, so rows do not see each other's changes. A row has to lead
// to at least one command, because the test expects log lines.
std::vector<CollTakenRow> coll_taken_rows() {
  return {
      {"a new name", {}, [](json::Value& d) { d.set("name", "Library"); },
       [](CollectionReadTest& t) { EXPECT_EQ(t.books().name, "Library"); }},
      {"icon as a number, description cleared",
       [](CollectionReadTest& t) {
         // The description has to be in the base before the file can clear it: with "Old" in both
         // base and data, the null in the file differs from both and counts as an edit.
         t.apply_as_person({fmt::format(R"({{"op":"updateCollection","id":"{}","description":"Old"}})", kPassBooks)});
         write_folder(t.worker_, kCollReadNow);
       },
       [](json::Value& d) {
         // A number is accepted for the icon and stored as its text, so 7 becomes "7".
         d.set("icon", 7);
         d.set("description", nullptr);
       },
       [](CollectionReadTest& t) {
         EXPECT_EQ(t.books().icon, std::optional<std::string>("7"));
         EXPECT_EQ(t.books().description, std::nullopt);
       }},
      {"collection tags by name in any case", {},
       [](json::Value& d) { d.set("tags", json::Array{json::Value("sci-FI"), json::Value(" Fantasy ")}); },
       [](CollectionReadTest& t) {
         // Names match whatever their case and with outer spaces dropped: "sci-FI" and " Fantasy "
         // become the two tag ids, kept in the order of the file.
         EXPECT_EQ(t.books().tags, (std::vector<std::string>{std::string(kCollSciFi), std::string(kCollFantasy)}));
       }},
      {"a removed property object is deleted", {}, [](json::Value& d) { coll_remove_property(d, "Rating"); },
       [](CollectionReadTest& t) { EXPECT_TRUE(t.property(kCollRating).deleted_at.has_value()); }},
      {"a new property with a name and a kind", {},
       [](json::Value& d) { coll_add_property(d, R"({"name":"Pages","kind":"number"})"); },
       [](CollectionReadTest& t) {
         // The id of the new property is generated, so the row is found by name, collection and
         // kind. Exactly one match also rules out a double create.
         int pages = 0;
         for (const auto& [id, p] : t.worker_.model.properties) {
           if (p.name == "Pages" && p.collection_id == kPassBooks && p.kind == core::PropertyKind::Number) ++pages;
         }
         EXPECT_EQ(pages, 1);
       }},
      {"a property renamed and its config changed", {},
       [](json::Value& d) {
         // This pointer goes into the document, so setting keys on it edits the file's content
         // directly.
         json::Value* rating = coll_property_named(d, "Rating");
         rating->set("name", "Stars");
         // The config is copied, changed and set again, which keeps the members that the edit does
         // not touch.
         json::Value config = *rating->find("config");
         config.set("unit", "stars");
         rating->set("config", config);
       },
       [](CollectionReadTest& t) {
         // Both changes land on the old id, so a renamed element is still the same property and
         // not a delete plus a new one.
         EXPECT_EQ(t.property(kCollRating).name, "Stars");
         EXPECT_EQ(t.property(kCollRating).config.unit, std::optional<std::string>("stars"));
       }},
      {"tag options emptied", {}, [](json::Value& d) { coll_property_named(d, "Genre")->set("tagOptions", json::Array{}); },
       [](CollectionReadTest& t) {
         // No entry in the map and an entry with an empty list both mean that no options are left.
         const auto options = t.worker_.model.property_tags.find(std::string(kCollGenre));
         EXPECT_TRUE(options == t.worker_.model.property_tags.end() || options->second.empty());
       }},
      {"a property the app added since the base is kept",
       [](CollectionReadTest& t) {
         // Created after the file was written, so neither the base nor the file has it. Only a
         // property that the base had and the file lacks may be deleted, otherwise any edit would
         // remove what the app just added.
         t.apply_as_person({fmt::format(
             R"({{"op":"createProperty","id":"01890000-0000-7000-8000-000000000219","collectionId":"{}","name":"Added","kind":"text"}})",
             kPassBooks)});
       },
       [](json::Value& d) { d.set("name", "Library"); },
       [](CollectionReadTest& t) {
         EXPECT_EQ(t.books().name, "Library");
         EXPECT_FALSE(t.property("01890000-0000-7000-8000-000000000219").deleted_at.has_value());
       }},
      {"a name the file left alone keeps the app's rename",
       [](CollectionReadTest& t) {
         // The data now says Shelf while file and base both say Books. The file's name equals its
         // base, so it is no edit and the app's name stands.
         t.apply_as_person({fmt::format(R"({{"op":"updateCollection","id":"{}","name":"Shelf"}})", kPassBooks)});
       },
       [](json::Value& d) { d.set("description", "Mine"); },
       [](CollectionReadTest& t) {
         EXPECT_EQ(t.books().name, "Shelf");
         EXPECT_EQ(t.books().description, std::optional<std::string>("Mine"));
       }},
      {"a property the app deleted meanwhile is made again from its object",
       [](CollectionReadTest& t) {
         // The element is still in the file although its property is now deleted in the data. The
         // person kept it, so it is created again.
         t.apply_as_person({fmt::format(R"({{"op":"deleteProperty","id":"{}"}})", kCollRating)});
       },
       [](json::Value& d) { d.set("name", "Library"); },
       [](CollectionReadTest& t) {
         int live = 0;
         for (const auto& [id, p] : t.worker_.model.properties) {
           // The old id is left out because its row stays deleted; the property made from the
           // element gets a new id.
           if (p.name == "Rating" && !p.deleted_at && id != kCollRating) ++live;
         }
         EXPECT_EQ(live, 1);
       }},
      {"a property the app deleted meanwhile and the file dropped is left alone",
       [](CollectionReadTest& t) {
         t.apply_as_person({fmt::format(R"({{"op":"deleteProperty","id":"{}"}})", kCollRating)});
       },
       [](json::Value& d) {
         coll_remove_property(d, "Rating");
         // With both sides having removed Rating there is nothing left to do for it. The new name
         // gives the read a command, which the test body requires.
         d.set("name", "Library");
       },
       [](CollectionReadTest& t) { EXPECT_EQ(t.books().name, "Library"); }},
      {"a file without its id line is still this collection's", {},
       [](json::Value& d) {
         // The folder alone says which collection this is when the id is missing. An id that
         // belongs to another collection is refused instead, as a row of the second table shows.
         d.erase("id");
         d.set("name", "Library");
       },
       [](CollectionReadTest& t) { EXPECT_EQ(t.books().name, "Library"); }},
      {"no properties key deletes the base's open properties only", {}, [](json::Value& d) { d.erase("properties"); },
       [](CollectionReadTest& t) {
         // A missing list reads like an empty one, so the open properties known to the base are
         // deleted.
         EXPECT_TRUE(t.property(kCollRating).deleted_at.has_value());
         EXPECT_TRUE(t.property(kCollGenre).deleted_at.has_value());
         EXPECT_TRUE(t.property(kPassNotes).deleted_at.has_value());
         // The closed properties stay: their absence from the file is not taken as a wish to
         // delete them.
         EXPECT_FALSE(t.property(kPassSecret).deleted_at.has_value());
         EXPECT_FALSE(t.property(kPassWhisper).deleted_at.has_value());
       }},
      {"an enumeration as an object whose one member is its name with null", {},
       [](json::Value& d) {
         json::Value* rating = coll_property_named(d, "Rating");
         json::Value config = *rating->find("config");
         // An object with the single member "plain" holding null reads the same as the plain text
         // "plain". The refused rows cover an empty object as the value, two members, and a
         // number.
         config.set("format", json::Value(json::Object{{"plain", nullptr}}));
         rating->set("config", config);
       },
       [](CollectionReadTest& t) {
         // The object form ends up as the same enumeration value in the data that the text form
         // stands for.
         EXPECT_EQ(t.property(kCollRating).config.format, std::optional<core::Format>(core::Format::Plain));
       }},
      {"settings replaced whole", {},
       [](json::Value& d) {
         // Works on a copy of the written settings, since the reader takes the value as a whole
         // and the other members have to stay in it.
         json::Value settings = *d.find("settings");
         settings.set("color", "red");
         settings.set("tree", true);
         d.set("settings", settings);
       },
       [](CollectionReadTest& t) {
         EXPECT_EQ(t.books().settings.color, std::optional<std::string>("red"));
         EXPECT_TRUE(t.books().settings.tree);
       }},
  };
}

// Turns a row's name into a valid test name by dropping everything but letters and digits: "a new
// name" becomes "anewname".
std::string coll_row_name(const std::string& name) {
  std::string out;
  for (char c : name) {
    // The cast is needed because `isalnum` is undefined for a negative value, which a plain char
    // may hold.
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

// Runs one row: the app's step, the edit, the read, then the checks common to the rows and the
// row's own.
TEST_P(CollectionTakenInTest, TheEditReachesTheDataInOneFolderBatch) {
  const CollTakenRow& row = GetParam();
  // The file as the folder wrote it, whatever the app renames meanwhile.
  json::Value doc = books_file();
  if (row.before) {
    row.before(*this);
    // The app's step may have written the folder again, so the document is parsed anew. The fixed
    // path is used because a rename that is not written out leaves the file where it was.
    doc = coll_parse(file_text(kCollBooksFile));
  }
  row.edit(doc);
  put_folder_text(visible_ / kCollBooksFile, pretty_json_file_text(doc));
  // Taken after the app's step, so that only the commands of the read are counted below.
  const int64_t seq_before = worker_.model.seq;
  read_back(kCollBooksFile, "Books");
  const std::vector<core::LogRow> lines = coll_log_after(seq_before);
  // An empty log means that the file was refused or held no edit; the message shows the problem if
  // there is one.
  ASSERT_FALSE(lines.empty()) << problem_message(fmt::format("file:{}", kCollBooksFile));
  for (const core::LogRow& line : lines) {
    // One shared group id proves that the commands went in as one batch and not one by one.
    EXPECT_EQ(line.group_id, lines.front().group_id);
    EXPECT_EQ(line.actor_kind, schema::ActorKind::Folder);
    // The folder is the actor and the reason names the file, so the log tells which file an edit
    // came from.
    ASSERT_TRUE(line.reason && line.reason->file);
    EXPECT_EQ(*line.reason->file, kCollBooksFile);
  }
  EXPECT_EQ(find_problem(worker_.problems, fmt::format("file:{}", kCollBooksFile)), nullptr);
  row.check(*this);
  const FileRec* rec = folder_index_record(worker_.manifest, kCollBooksFile);
  ASSERT_NE(rec, nullptr);
  // The base is the text exactly as the person left it, not the form the folder would write. The
  // next reading then sees only edits made after this one.
  EXPECT_EQ(rec->base, file_text(kCollBooksFile)) << "the file's text is the new base";
  EXPECT_TRUE(worker_.pending.collections.contains(std::string(kPassBooks)));
}

// The table is built when the tests are registered, before any fixture exists, which is why its
// rows hold functions and not fixture data.
INSTANTIATE_TEST_SUITE_P(Edits, CollectionTakenInTest, ::testing::ValuesIn(coll_taken_rows()),
                         [](const auto& info) { return coll_row_name(info.param.name); });

TEST_F(CollectionReadTest, AProtectedKeyIsReportedAndWrittenBackWhileTheRestIsApplied) {
  json::Value doc = books_file();
  // The data holds "any" for `ai` and "in" for `folder`, so both of these differ from base and
  // data, while `hidden` is left as it was.
  doc.set("ai", "none");
  doc.set("folder", "out");
  // An ordinary key in the same edit, to show that a protected one does not make the whole file
  // refused.
  doc.set("description", "Mine");
  put_books(doc);
  read_back();
  EXPECT_EQ(books().description, std::optional<std::string>("Mine"));
  EXPECT_EQ(books().ai, core::AiAccess::Any);
  // The protected keys have a problem key of their own, apart from the "file:" one that marks a
  // refused file.
  const std::string key = fmt::format("protected:{}", kCollBooksFile);
  const FolderProblem* p = find_problem(worker_.problems, key);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, ProblemKind::AppOnlyChange);
  // Only the keys that were changed are listed, so `hidden` does not appear.
  EXPECT_EQ(p->message, "`ai`, `folder` can only be changed in the app, so the change was undone in this file.");
  EXPECT_EQ(p->fix, "Change it in the app (collection settings).");
  // The reading itself leaves the file alone; it is this write pass that puts the app's values
  // back.
  write_folder(worker_, kCollReadNow);
  const json::Value rewritten = books_file();
  EXPECT_EQ(*rewritten.find("ai"), json::Value("any"));
  EXPECT_EQ(*rewritten.find("folder"), json::Value("in"));
  EXPECT_EQ(*rewritten.find("description"), json::Value("Mine"));

  // A later clean reading takes the protected problem away.
  doc = books_file();
  // The rewritten file and its base agree again, so this reading finds one ordinary edit and no
  // protected key.
  doc.set("description", "Yours");
  put_books(doc);
  read_back();
  EXPECT_EQ(find_problem(worker_.problems, key), nullptr);
}

// The person closes the collection to AI and renames it in one edit: the rename is the person's
// to make here, the AI access is not.
TEST_F(CollectionReadTest, ARenameIsAppliedWhileTheAiAccessIsWrittenBack) {
  json::Value doc = books_file();
  doc.set("ai", "none");
  doc.set("name", "Library");
  put_books(doc);
  read_back();
  EXPECT_EQ(books().name, "Library");
  EXPECT_EQ(books().ai, core::AiAccess::Any);
  // The problem is kept under the path the file had when it was read; the folder moves only with
  // the next write pass.
  EXPECT_EQ(problem_message(fmt::format("protected:{}", kCollBooksFile)),
            "`ai` can only be changed in the app, so the change was undone in this file.");
  write_folder(worker_, kCollReadNow);
  // The write pass moves the folder to the new name, so `books_file()` below already reads from
  // there.
  EXPECT_EQ(books_path(), "Collections/Library/_collection.json");
  EXPECT_EQ(*books_file().find("ai"), json::Value("any"));
}

// A hand-edited file may give a key twice: the file is parsed whole first, so the last one counts.
TEST_F(CollectionReadTest, AKeyGivenTwiceInTheSettingsTakesItsLastValue) {
  std::string text = pretty_json_file_text(books_file());
  // Searches for the form the folder writes, with one space after the colon.
  const size_t settings = text.find("\"settings\": {");
  ASSERT_NE(settings, std::string::npos) << text;
  // The searched text is 13 characters long, so the insertion lands right behind the opening
  // brace. The trailing comma joins the two new keys to the members that follow.
  text.insert(settings + 13, "\n    \"color\": \"red\",\n    \"color\": \"blue\",");
  put_folder_text(visible_ / kCollBooksFile, text);
  read_back();
  EXPECT_TRUE(worker_.problems.by_key.empty()) << problem_message(fmt::format("file:{}", kCollBooksFile));
  // The keys are read from the parsed document, where "blue" has replaced "red".
  EXPECT_EQ(books().settings.color, std::optional<std::string>("blue"));
}

// Spacing, key order and 1 written as 1.0 say nothing new.
TEST_F(CollectionReadTest, AReformattedFileGivesNoCommand) {
  const json::Value doc = books_file();
  std::string text = "{";
  const json::Object& members = doc.as_object();
  // Goes through the members backwards to give the file another key order, with uneven spacing
  // around the colons.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it != members.rbegin()) text += ",";
    text += fmt::format("\n    \"{}\" :  {}", it->first, json::to_text(it->second));
  }
  text += "\n}";
  // The nested values are written without spaces, so this form is found inside one of them; a top
  // key would have spaces around its colon.
  const size_t version = text.find("\"version\":1");
  ASSERT_NE(version, std::string::npos);
  // Replaces the 11 characters of the found text, which turns 1 into 1.0.
  text.replace(version, 11, "\"version\":1.0");
  put_folder_text(visible_ / kCollBooksFile, text);
  const int64_t seq_before = worker_.model.seq;
  read_back();
  EXPECT_EQ(worker_.model.seq, seq_before);
  EXPECT_TRUE(worker_.problems.by_key.empty());
  // Even a reading without commands stores the new text as the base, so the record matches the
  // file on disk.
  EXPECT_EQ(folder_index_record(worker_.manifest, kCollBooksFile)->base, text);
}

// A file that must be refused whole, and the problem it leaves.
struct CollRefusedRow {
  std::string name;
  friend void PrintTo(const CollRefusedRow& row, std::ostream* os) { *os << row.name; }
  // Makes the file's whole text, so a row can also give something that is no JSON at all. It gets
  // the fixture because most texts start from the written file.
  std::function<std::string(CollectionReadTest&)> text;
  std::string message;  // empty: checked by `message_check`
  // Compared exactly in each row, also where the message is checked by a function.
  std::string fix;
  // For messages that hold wording of the parser or reader which the row does not pin down. When
  // it is set, `message` is not looked at.
  std::function<void(const std::string&)> message_check;
};

class CollectionRefusedTest : public CollectionReadTest, public ::testing::WithParamInterface<CollRefusedRow> {};

// Turns an edit of the document into a function that makes the file's text, for rows whose file
// stays valid JSON.
std::function<std::string(CollectionReadTest&)> coll_edited(std::function<void(json::Value&)> edit) {
  // The edit is captured by value, because the returned function is called long after this one has
  // returned.
  return [edit](CollectionReadTest& t) {
    json::Value doc = t.books_file();
    edit(doc);
    return pretty_json_file_text(doc);
  };
}

// The expected messages are exact texts that a person gets to see, so a change of wording in the
// reader has to be made here too.
std::vector<CollRefusedRow> coll_refused_rows() {
  const auto edited = coll_edited;
  return {
      {"not JSON", [](CollectionReadTest&) { return std::string("{\n  \"name\": \"Books\",\n  oops\n}\n"); }, "",
       "Fix the JSON; nothing in it is read until then.",
       [](const std::string& m) {
         EXPECT_TRUE(m.starts_with("This is not valid JSON: ")) << m;
         EXPECT_NE(m.find("line 3 column"), std::string::npos) << m;
         EXPECT_TRUE(m.ends_with(".")) << m;
       }},
      // An editor that saved nothing, or an empty object, never clears the collection.
      {"an empty file", [](CollectionReadTest&) { return std::string(); }, "",
       "Fix the JSON; nothing in it is read until then.",
       [](const std::string& m) { EXPECT_TRUE(m.starts_with("This is not valid JSON: ")) << m; }},
      {"an empty object", [](CollectionReadTest&) { return std::string("{}\n"); }, "", std::string(kCollFixFile),
       [](const std::string& m) { EXPECT_TRUE(m.starts_with("`name` must be text. `settings`: ")) << m; }},
      {"another collection's id", edited([](json::Value& d) { d.set("id", std::string(kPassNovels)); }),
       "The `id` in this file is not this collection's id.", "Put the id back as it was.", {}},
      {"a name that is no text", edited([](json::Value& d) { d.set("name", 5); }), "`name` must be text.",
       std::string(kCollFixFile), {}},
      {"a blank name", edited([](json::Value& d) { d.set("name", "  "); }), "`name` must be text.",
       std::string(kCollFixFile), {}},
      {"an unknown tag", edited([](json::Value& d) { d.set("tags", "Nope"); }),
       "`tags`: There is no tag \"Nope\". Add it in the app first, or use a name from _schema.md.",
       std::string(kCollFixFile), {}},
      {"a tag that is no name", edited([](json::Value& d) { d.set("tags", json::Array{json::Value(json::Array{})}); }),
       "`tags` are names.", std::string(kCollFixFile), {}},
      {"a new unknown settings key", edited([](json::Value& d) {
         json::Value settings = *d.find("settings");
         // One unknown key is enough to refuse the file, whatever its value, and the message names
         // it.
         settings.set("bogus", 1);
         d.set("settings", settings);
       }),
       "`settings`: unknown field `bogus`", std::string(kCollFixFile), {}},
      {"a new unknown key in a view", edited([](json::Value& d) {
         json::Value settings = *d.find("settings");
         // The view's id becomes part of the reported path, so the key `zz` of the view `v1` is
         // named as `views[v1].zz`.
         settings.set("views", coll_parse(R"([{"id":"v1","kind":"table","name":"All","zz":true}])"));
         d.set("settings", settings);
       }),
       "`settings`: unknown field `views[v1].zz`", std::string(kCollFixFile), {}},
      {"an unknown settings key beside a known one", edited([](json::Value& d) {
         json::Value settings = *d.find("settings");
         settings.set("zzz", 1);
         // A good change next to the unknown key. It is not applied either, since the file is
         // refused as a whole.
         settings.set("color", "red");
         d.set("settings", settings);
       }),
       "`settings`: unknown field `zzz`", std::string(kCollFixFile), {}},
      // A parsed file meets its members in key order: of two bad ones, "color" sorts first.
      {"a bad views and a bad color", edited([](json::Value& d) {
         json::Value settings = *d.find("settings");
         // Set before the color on purpose: the error named first follows the key order and not
         // the order of the edits.
         settings.set("views", 5);
         settings.set("color", 5);
         d.set("settings", settings);
       }),
       "`settings`: invalid type: integer `5`, expected a string", std::string(kCollFixFile), {}},
      {"a settings member set to null", edited([](json::Value& d) { d.set("settings", nullptr); }),
       "`settings`: invalid type: null, expected struct CollectionSettings", std::string(kCollFixFile), {}},
      {"a sort direction in capitals", edited([](json::Value& d) {
         json::Value settings = *d.find("settings");
         // The direction has to match in case, so "ASC" is unknown although "asc" is accepted.
         settings.set("views", coll_parse(R"([{"id":"v1","kind":"table","name":"All","sorts":[{"field":"f","dir":"ASC"}]}])"));
         d.set("settings", settings);
       }),
       "`settings`: unknown variant `ASC`, expected `asc` or `desc`", std::string(kCollFixFile), {}},
      {"an enumeration object whose member holds an empty object", edited([](json::Value& d) {
         json::Value* rating = coll_property_named(d, "Rating");
         json::Value config = *rating->find("config");
         // Differs from the accepted object form only in the member's value, which is an empty
         // object here instead of null.
         config.set("format", json::Value(json::Object{{"plain", json::Value(json::Object{})}}));
         rating->set("config", config);
       }),
       "\"Rating\" `config`: invalid type: map, expected unit", std::string(kCollFixFile), {}},
      {"an enumeration object of two members", edited([](json::Value& d) {
         json::Value* rating = coll_property_named(d, "Rating");
         json::Value config = *rating->find("config");
         // Both members hold null as they should, yet two names cannot say which one is meant.
         config.set("format", json::Value(json::Object{{"email", nullptr}, {"url", nullptr}}));
         rating->set("config", config);
       }),
       "\"Rating\" `config`: invalid value: map, expected map with a single key", std::string(kCollFixFile), {}},
      {"an enumeration given as a number", edited([](json::Value& d) {
         json::Value* rating = coll_property_named(d, "Rating");
         json::Value config = *rating->find("config");
         config.set("format", 1);
         rating->set("config", config);
       }),
       "\"Rating\" `config`: invalid type: integer `1`, expected string or map", std::string(kCollFixFile), {}},
      {"a config with a bad decimals and a bad required", edited([](json::Value& d) {
         json::Value* rating = coll_property_named(d, "Rating");
         json::Value config = *rating->find("config");
         // Both values are bad, but the message speaks of the decimals only: "decimals" sorts
         // before "required", and the reader stops at its first error.
         config.set("required", "yes");
         config.set("decimals", "two");
         rating->set("config", config);
       }),
       "\"Rating\" `config`: invalid type: string \"two\", expected u32", std::string(kCollFixFile), {}},
      {"a display whose options are null", edited([](json::Value& d) {
         json::Value* rating = coll_property_named(d, "Rating");
         json::Value config = *rating->find("config");
         // Null is not read as an empty map here, so the options have to be an object or be left
         // out.
         config.set("display", json::Value(json::Object{{"options", nullptr}}));
         rating->set("config", config);
       }),
       "\"Rating\" `config`: invalid type: null, expected a map", std::string(kCollFixFile), {}},
      {"settings that do not read", edited([](json::Value& d) { d.set("settings", json::Value(json::Array{})); }), "",
       std::string(kCollFixFile), [](const std::string& m) { EXPECT_TRUE(m.starts_with("`settings`: ")) << m; }},
      {"a kind named with a capital", edited([](json::Value& d) { coll_property_named(d, "Rating")->set("kind", "Number"); }),
       "\"Rating\": unknown `kind`.", std::string(kCollFixFile), {}},
      {"a property name that is no text", edited([](json::Value& d) { coll_property_named(d, "Rating")->set("name", 3); }),
       "a property `name` must be text.", std::string(kCollFixFile), {}},
      {"a config that is no object", edited([](json::Value& d) { coll_property_named(d, "Rating")->set("config", 3); }),
       "", std::string(kCollFixFile),
       [](const std::string& m) { EXPECT_TRUE(m.starts_with("\"Rating\" `config`: ")) << m; }},
      {"a config with a new unknown key", edited([](json::Value& d) {
         json::Value* rating = coll_property_named(d, "Rating");
         json::Value config = *rating->find("config");
         // The message names the property first and then the config, so the person can find the
         // element in a long list.
         config.set("sparkle", true);
         rating->set("config", config);
       }),
       "\"Rating\" `config`: unknown field `sparkle`", std::string(kCollFixFile), {}},
      {"tag options naming no tag",
       edited([](json::Value& d) { coll_property_named(d, "Genre")->set("tagOptions", json::Array{json::Value("Nope")}); }),
       "\"Genre\": There is no tag \"Nope\". Add it in the app first, or use a name from _schema.md.",
       std::string(kCollFixFile), {}},
      {"a new property without a kind", edited([](json::Value& d) { coll_add_property(d, R"({"name":"Pages"})"); }),
       "\"Pages\": a new property needs a `name` and a `kind` (see _schema.md).", std::string(kCollFixFile), {}},
      {"a new property without a name", edited([](json::Value& d) { coll_add_property(d, R"({"kind":"number"})"); }),
       "\"a property\": a new property needs a `name` and a `kind` (see _schema.md).", std::string(kCollFixFile), {}},
      {"two errors and a good change", edited([](json::Value& d) {
         // This change alone would be taken in. The two errors after it keep it out, and both are
         // reported in one message, in the order found and joined by a space.
         d.set("description", "Fine");
         d.set("name", 5);
         coll_add_property(d, R"({"name":"Pages"})");
       }),
       "`name` must be text. \"Pages\": a new property needs a `name` and a `kind` (see _schema.md).",
       std::string(kCollFixFile), {}},
  };
}

// Every refusal leaves the data and the path's record as they were, the file as written, and one
// problem under "file:" + path.
TEST_P(CollectionRefusedTest, NothingOfTheFileIsTakenIn) {
  const CollRefusedRow& row = GetParam();
  {
    // A copy, because the read works on the manifest and a pointer would show the record after any
    // change.
    const FileRec record_before = *folder_index_record(worker_.manifest, kCollBooksFile);
    const std::string text = row.text(*this);
    put_folder_text(visible_ / kCollBooksFile, text);
    const int64_t seq_before = worker_.model.seq;
    read_back();
    EXPECT_EQ(worker_.model.seq, seq_before) << "nothing applied";
    // The old base has to survive a refusal. Once the person has fixed the file, the edits are
    // still compared with the text from before them.
    EXPECT_EQ(*folder_index_record(worker_.manifest, kCollBooksFile), record_before);
    EXPECT_EQ(file_text(kCollBooksFile), text);
    const FolderProblem* p = find_problem(worker_.problems, fmt::format("file:{}", kCollBooksFile));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, ProblemKind::FixThese);
    EXPECT_EQ(p->fix, row.fix);
    // A row with its own check leaves `message` empty, so comparing the two would fail.
    if (row.message_check) {
      row.message_check(p->message);
    } else {
      EXPECT_EQ(p->message, row.message);
    }
    // Pending work would let the next write pass put the app's form over the person's text before
    // it could be corrected.
    EXPECT_FALSE(worker_.pending.collections.contains(std::string(kPassBooks)));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CollectionRefusedTest, ::testing::ValuesIn(coll_refused_rows()),
                         [](const auto& info) { return coll_row_name(info.param.name); });

// A value the file shares with the data now is no change of the file's, even when the base had
// another: both sides made the same edit.
TEST_F(CollectionReadTest, AnEditThatMatchesTheAppsOwnChangeAsksForNothing) {
  // Parsed before the app's change, so the file is built on the old written text.
  json::Value doc = books_file();
  apply_as_person(
      {fmt::format(R"({{"op":"updateCollection","id":"{}","name":"Shelf","description":"Mine"}})", kPassBooks)});
  // Shelf differs from the base but equals the data, and an edit has to differ from both to become
  // a command.
  doc.set("name", "Shelf");
  doc.set("description", "Mine");
  put_folder_text(visible_ / kCollBooksFile, pretty_json_file_text(doc));
  const int64_t seq_before = worker_.model.seq;
  read_back(kCollBooksFile, "Books");
  EXPECT_EQ(worker_.model.seq, seq_before);
  // The streamed part runs only when the check fails, so `begin()` is not followed while there are
  // no problems.
  EXPECT_TRUE(worker_.problems.by_key.empty()) << worker_.problems.by_key.begin()->second.message;
  // Nothing was applied, yet the base moves on to the new text. Otherwise the old name would stay
  // the one to compare with.
  EXPECT_EQ(folder_index_record(worker_.manifest, kCollBooksFile)->base, file_text(kCollBooksFile));
}

TEST_F(CollectionReadTest, AClosedPropertyIsNeverChangedOrDeletedFromTheFile) {
  json::Value doc = books_file();
  // Whisper appears in the file, so its element can be edited there, but the new name must not
  // reach the data.
  coll_property_named(doc, "Whisper")->set("name", "Loud");
  coll_remove_property(doc, "Secret");
  put_books(doc);
  const int64_t seq_before = worker_.model.seq;
  read_back();
  EXPECT_EQ(worker_.model.seq, seq_before);
  EXPECT_EQ(property(kPassWhisper).name, "Whisper");
  EXPECT_FALSE(property(kPassSecret).deleted_at.has_value());
  // The edits of closed properties are passed over without refusing the file.
  EXPECT_EQ(find_problem(worker_.problems, fmt::format("file:{}", kCollBooksFile)), nullptr);
}

TEST_F(CollectionReadTest, WithoutABaseAFileThatDiffersIsKeptAsAConflictCopyAndNothingIsApplied) {
  // As after a lost manifest: the path is known, but nothing tells the person's edits apart.
  worker_.manifest.files.find(kCollBooksFile)->second.base.clear();
  json::Value doc = books_file();
  doc.set("name", "Library");
  put_books(doc);
  // Kept for the comparison with the copy, since the write pass at the end replaces the file.
  const std::string text = file_text(kCollBooksFile);
  const int64_t seq_before = worker_.model.seq;
  read_back();
  EXPECT_EQ(worker_.model.seq, seq_before);
  EXPECT_EQ(books().name, "Books");
  // A conflict has its own problem key, as the file is neither refused for its content nor read.
  const std::string key = fmt::format("conflict:{}", kCollBooksFile);
  const FolderProblem* p = find_problem(worker_.problems, key);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, ProblemKind::Conflict);
  // The copy's name follows from the path, the label and the time, so the test can work it out
  // from the same clock value.
  const std::string copy = conflict_copy_path(kCollBooksFile, "conflict", kCollReadNow);
  EXPECT_EQ(file_text(copy), text);
  const FileRec* rec = folder_index_record(worker_.manifest, kCollBooksFile);
  // The base stays empty, because the person's text was not taken in and must not count as read.
  EXPECT_EQ(rec->base, "");
  // The pending entry makes the next write pass put the data's version back, which the end of the
  // test confirms.
  EXPECT_TRUE(worker_.pending.collections.contains(std::string(kPassBooks)));
  write_folder(worker_, kCollReadNow);
  EXPECT_EQ(*books_file().find("name"), json::Value("Books")) << "the app's version is written back";
}

TEST_F(CollectionReadTest, WithoutABaseAFileEqualToTheDataIsOnlyRecorded) {
  worker_.manifest.files.find(kCollBooksFile)->second.base.clear();
  // The same values without the usual spacing, so the texts differ and only a comparison by value
  // finds them equal.
  put_folder_text(visible_ / kCollBooksFile, json::to_text(books_file()));
  read_back();
  EXPECT_TRUE(worker_.problems.by_key.empty());
  // The record now carries the hash of the compact text, which shows that the file was noted as it
  // stands on disk.
  EXPECT_EQ(folder_index_record(worker_.manifest, kCollBooksFile)->sha256,
            read_file_state(worker_, worker_.files_opened, kCollBooksFile)->sha256);
}

struct CollRenameRow {
  std::string name;
  friend void PrintTo(const CollRenameRow& row, std::ostream* os) { *os << row.name; }
  // The name the person gives the folder on disk; the test hands it to the read as the folder name
  // too.
  std::string folder;
  std::optional<std::string> file_name;  // a name the file sets as well
  std::string expected;
};

class CollectionFolderRenamedTest : public CollectionReadTest, public ::testing::WithParamInterface<CollRenameRow> {};

// The id tail in these names is what remains of the collection's id from its 29th character on.
// The reader takes it off again, so "Reading" plus the tail gives the name "Reading".
std::vector<CollRenameRow> coll_rename_rows() {
  return {
      {"the folder's name", "My Books", std::nullopt, "My Books"},
      {"without the id tail", fmt::format("Reading {}", std::string(kPassBooks).substr(28)), std::nullopt, "Reading"},
      {"the file's own name wins", "My Books", "Library", "Library"},
      // Only the id tail was added: the name stays, and the reading is no refusal.
      {"the same name with the id tail", fmt::format("Books {}", std::string(kPassBooks).substr(28)), std::nullopt,
       "Books"},
  };
}

TEST_P(CollectionFolderRenamedTest, TheCollectionTakesTheFolderName) {
  const CollRenameRow& row = GetParam();
  {
    // The name is put into the file while the folder still has its old name; the move below then
    // carries the edited file along.
    if (row.file_name) {
      json::Value doc = books_file();
      doc.set("name", *row.file_name);
      put_books(doc);
    }
    std::filesystem::rename(visible_ / "Collections/Books", visible_ / "Collections" / row.folder);
    const std::string path = fmt::format("Collections/{}/_collection.json", row.folder);
    read_back(path, row.folder);
    EXPECT_EQ(books().name, row.expected);
    // Expected in each row, also where the collection's name stays the same and only the folder on
    // disk changed.
    EXPECT_TRUE(worker_.pending.full_rewrite);
    EXPECT_TRUE(worker_.problems.by_key.empty()) << worker_.problems.by_key.begin()->first;
    const FileRec* rec = folder_index_record(worker_.manifest, path);
    ASSERT_NE(rec, nullptr);
    // The record is now found under the new path with the same id, and the lookup by id leads
    // there too, so the old path no longer stands for the collection.
    EXPECT_EQ(rec->id, kPassBooks);
    EXPECT_EQ(folder_index_lookup(worker_.manifest, FileKind::Collection, kPassBooks), path);
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, CollectionFolderRenamedTest, ::testing::ValuesIn(coll_rename_rows()),
                         [](const auto& info) { return coll_row_name(info.param.name); });

// A whole round after the person renamed the collection's folder: the watcher reports the old
// paths gone and the new ones there. The collection takes the name, its entries stay out of the
// Trash, and the folder is written under the new name only.
TEST_F(CollectionReadTest, ARoundAfterAFolderRenameKeepsEveryEntry) {
  // Only the folder on disk is moved. The model and the manifest still hold the old name until the
  // changed paths are taken in.
  std::filesystem::rename(visible_ / "Collections/Books", visible_ / "Collections/Reading");
  std::vector<std::string> changed;
  // Each file is reported twice, first at its old path, which is gone, and then at its new one.
  for (const std::string name : {"_collection.json", "_schema.md", "Dune.md", "Reader.md"}) {
    changed.push_back("Collections/Books/" + name);
    changed.push_back("Collections/Reading/" + name);
  }
  take_in_changed_paths(worker_, changed, kCollReadNow);
  // Ten minutes after the intake. The gone paths are looked at with this later time, before the
  // folder is written.
  const int64_t later = kCollReadNow + 600'000;
  handle_deleted_paths(worker_, deleted_candidates(worker_, later, true), later);
  write_folder(worker_, later);
  EXPECT_EQ(books().name, "Reading");
  // Their old paths are gone, but the same entries were found again under the new folder, so they
  // must not count as deleted.
  for (const std::string_view id : {kPassDune, kPassReader}) {
    EXPECT_FALSE(worker_.model.entries.at(std::string(id)).deleted_at.has_value()) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(visible_ / "Collections/Books"));
  for (const std::string name : {"_collection.json", "Dune.md", "Reader.md"}) {
    EXPECT_TRUE(std::filesystem::exists(visible_ / "Collections/Reading" / name)) << name;
  }
  // Links other files hold under the old folder name still find their entries; the private
  // entry's link never did.
  for (const auto& [key, p] : worker_.problems.by_key) {
    // A problem that speaks of the old path would mean that a link written under the old folder
    // name had lost its entry.
    EXPECT_EQ(p.message.find("Books/Dune"), std::string::npos) << key << ": " << p.message;
  }
}

TEST_F(CollectionReadTest, ACopyInAFolderOfItsOwnIsNotACollection) {
  std::filesystem::create_directories(visible_ / "Collections/Copy");
  // The copy carries the Books id, just as the file of a renamed folder does. Here the Books
  // folder is still in place, so the id alone must not make the copy the collection.
  std::filesystem::copy_file(visible_ / kCollBooksFile, visible_ / "Collections/Copy/_collection.json");
  const int64_t seq_before = worker_.model.seq;
  read_back("Collections/Copy/_collection.json", "Copy");
  EXPECT_EQ(worker_.model.seq, seq_before);
  // The problem is kept under the path of the copy, so the record of the real Books file has no
  // part in it.
  EXPECT_EQ(problem_message("file:Collections/Copy/_collection.json"),
            "This folder is not a collection, so its _collection.json is not read.");
}

TEST_F(CollectionReadTest, WhileReadOnlyTheEditIsNotRead) {
  worker_.read_only = true;
  json::Value doc = books_file();
  doc.set("name", "Library");
  put_books(doc);
  const int64_t seq_before = worker_.model.seq;
  read_back();
  EXPECT_EQ(worker_.model.seq, seq_before);
  // The edit is not dropped silently: a problem under its own "ignored:" key tells the person that
  // it was not read.
  EXPECT_NE(find_problem(worker_.problems, fmt::format("ignored:{}", kCollBooksFile)), nullptr);
}

// The batch's order: the collection's own update, one command per element in file order, then the
// deletes by id; new properties take the ids they are given.
TEST_F(CollectionReadTest, TheBatchListsTheCollectionThenEachElementThenTheDeletes) {
  // Serves as base and as current below, so each difference in `file` counts as the person's edit.
  const json::Value base = books_file();
  json::Value file = base;
  file.set("name", "Library");
  coll_add_property(file, R"({"name":"Pages","kind":"number"})");
  // Edited after Pages was added, yet its command comes first, because the order follows the list
  // and not the edits.
  coll_property_named(file, "Notes")->set("name", "Thoughts");
  coll_remove_property(file, "Rating");
  coll_remove_property(file, "Genre");
  const CollectionFileChanges changes = collection_file_changes(
      worker_.model, kPassBooks, file, base, base, std::nullopt, [] { return std::string("new-id"); });
  ASSERT_TRUE(changes.errors.empty()) << changes.errors.front();
  // One update of the collection, one for Notes, one create for Pages and two deletes make five.
  ASSERT_EQ(changes.commands.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<core::UpdateCollection>(changes.commands[0]));
  ASSERT_TRUE(std::holds_alternative<core::UpdateProperty>(changes.commands[1]));
  EXPECT_EQ(std::get<core::UpdateProperty>(changes.commands[1]).id, kPassNotes);
  ASSERT_TRUE(std::holds_alternative<core::CreateProperty>(changes.commands[2]));
  EXPECT_EQ(std::get<core::CreateProperty>(changes.commands[2]).id, "new-id");
  // The element has no `config` key, and the command passes that on as no value instead of an
  // empty config.
  EXPECT_EQ(std::get<core::CreateProperty>(changes.commands[2]).config, std::nullopt);
  // `std::get` throws if the command is of another kind, so these lines check the kind as well.
  // The id ending in 211 comes before the one ending in 212.
  EXPECT_EQ(std::get<core::DeleteProperty>(changes.commands[3]).id, kCollRating);
  EXPECT_EQ(std::get<core::DeleteProperty>(changes.commands[4]).id, kCollGenre);
}

// Pins down what counts as the same value, since that decides whether a difference in a file is an
// edit at all.
TEST(CollectionJsonCompare, NumbersCompareAsFloatsAndKeyOrderNeverCounts) {
  struct Row {
    std::string a;
    std::string b;
    bool equal;
  };
  // The last row has 2^64 - 1, which no 64-bit float can hold; it rounds to 2^64, the same float
  // as the other side. A null member and a missing one differ here, though not for a key looked up
  // by `changed_in_file`.
  const std::vector<Row> rows = {
      {"1", "1.0", true},
      {"-0", "0", true},
      {"1e2", "100", true},
      {R"({"a":1,"b":[true,null]})", R"({"b":[true,null],"a":1.0})", true},
      {"[1,2]", "[2,1]", false},
      {"\"1\"", "1", false},
      {R"({"a":null})", "{}", false},
      {"18446744073709551615", "1.8446744073709552e19", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(json_values_equal(coll_parse(row.a), coll_parse(row.b)), row.equal) << row.a << " vs " << row.b;
  }
  // Infinity cannot be written in JSON text, so the value is built directly; it counts as null.
  EXPECT_TRUE(json_values_equal(json::Value(std::numeric_limits<double>::infinity()), json::Value()));
  // A missing key and a non-object side read as null.
  const json::Value file = coll_parse(R"({"icon":null})");
  // The file has null, the base is no object and the current lacks the key. The three sides all
  // read as null, so nothing was changed.
  EXPECT_FALSE(changed_in_file("icon", file, json::Value(), coll_parse("{}")));
  // The base is the number 3 and reads as null, so "x" differs from it and from the "y" of the
  // current.
  EXPECT_TRUE(changed_in_file("icon", coll_parse(R"({"icon":"x"})"), json::Value(3), coll_parse(R"({"icon":"y"})")));
}

}  // namespace
}  // namespace tw::folder
