/*
 * Checks the commands that record a file and change its description and text, from the path and
 * white-space rules up to undo. Some tests call the path and text functions directly. The others
 * put rows straight into the attachment table, send JSON commands as the person, an AI, the
 * importer or a locked browser, and then read the row back or compare the refusal word for word.
 * Seeded rows carry a fixed old time, so a test can tell a kept time from one the engine has just
 * stamped.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/platform/clock.h"
#include "core/tarnwick-core/attachments/attachment_paths.h"
#include "core/tarnwick-core/cases/attachment_cases.h"
#include "core/tarnwick-core/cases/attachment_cases_files.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core {
namespace {

using case_test::CaseTest;
using schema::ActorKind;

// In milliseconds and far behind the wall clock, so a time stamped during a test is larger than
// this one. Tests add small offsets to tell the stored times apart.
constexpr int64_t kAttachmentCasesOld = 1'600'000'000'000;
constexpr std::string_view kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Rows made without a digest share one, which differs from the digest add_command sends. An AI's
// add is therefore not refused as a file already recorded just because such a row exists.
AttachmentRow attachment_row(std::string id, std::string path, std::string sha256 = std::string(kSha)) {
  AttachmentRow r;
  r.id = std::move(id);
  r.path = std::move(path);
  r.name = "pancakes.jpg";
  r.mime = "image/jpeg";
  r.size = 10;
  r.sha256 = std::move(sha256);
  r.hlc = "0000000000001-0000-dev-1";
  r.created_at = r.updated_at = kAttachmentCasesOld;
  return r;
}

// The arguments go into the JSON as they are. `extra` must begin with its own comma, as in
// `,"width":4`, and a backslash in a path must arrive already escaped for JSON.
std::string add_command(std::string_view id, std::string_view path, std::string_view extra = "") {
  return fmt::format(
      R"({{"op":"addAttachment","id":"{}","path":"{}","name":"p.jpg","mime":"image/jpeg","size":10,"sha256":"{}"{}}})",
      id, path, "0000000000000000000000000000000000000000000000000000000000000001", extra);
}

void expect_error(const EngineError& e, ErrorCode code, std::string_view message, std::string_view fix) {
  EXPECT_EQ(e.code, code) << e.text();
  EXPECT_EQ(e.message, message);
  EXPECT_EQ(e.fix, fix);
}

class AttachmentCases : public CaseTest {
 protected:
  // Writes the row without going through a command, so a test can store what a command might
  // refuse or change, such as a path with backslashes or a record already in the Trash.
  void seed_attachment(const AttachmentRow& row) {
    seed([&](Connection& c) { ASSERT_TRUE(store_attachment_row(c, Side::Main, row)); });
  }
  // An id without a record gives an empty result and no failure; only a read that fails does.
  std::optional<AttachmentRow> attachment(std::string_view id) {
    auto v = engine().read([&](Connection& c) { return read_attachment_row(c, id); });
    EXPECT_TRUE(v) << v.error().text();
    return v ? *v : std::nullopt;
  }
  // Every record as stored, clocks left out (an undo stamps its own). Without `updated_at` the records'
  // updatedAt is left out too: an undo that puts a record back keeps the time the command stored.
  std::string records(bool updated_at = true) {
    // The inner query sorts by id so that two snapshots can be compared as text. Records in the
    // Trash are included with their deletion time. When the updatedAt is left out, NULL takes its
    // place and the other values keep their positions.
    return one<std::string>(fmt::format(
        "SELECT coalesce(json_group_array(json_array(id, path, name, mime, size, sha256, width, height, description, "
        "text, created_at, {}, deleted_at)), '') FROM (SELECT * FROM attachment ORDER BY id)",
        updated_at ? "updated_at" : "NULL"));
  }
  // The updatedAt of the records that `where` picks, by id.
  std::string record_times(std::string_view where = "1") {
    // `where` becomes part of the SQL text; the default "1" picks every record.
    return one<std::string>(fmt::format(
        "SELECT coalesce(json_group_array(json_array(id, updated_at)), '') FROM (SELECT * FROM attachment WHERE {} "
        "ORDER BY id)",
        where));
  }

  const Actor importer_ = Actor::make(ActorKind::Import, "import", "dev-1");
  const Actor ai_ = Actor::make(ActorKind::Ai, "claude", "dev-1");
};

TEST(AttachmentPaths, CheckFilePath) {
  struct Case {
    std::string path;
    std::optional<std::string> bad_part;  // as the message shows it
  };
  // The message names the offending part, not the whole path: "a/COM1.txt" is refused for
  // "COM1.txt". A reserved name counts in any case and with anything after its first full stop, so
  // "con" and "nul.tar.gz" fail, while "CONSOLE.txt" and "COM10.txt" are longer names and pass. An
  // empty part, from a doubled or a trailing slash, is reported as "".
  const Case cases[] = {
      {"2026-10/pancakes.jpg", std::nullopt},
      {"a/b.c/d e.txt", std::nullopt},
      {"con/x", "con"},
      {"a/COM1.txt", "COM1.txt"},
      {"LPT9", "LPT9"},
      {"COM10.txt", std::nullopt},  // one digit only
      {"nul.tar.gz", "nul.tar.gz"},
      {"CONSOLE.txt", std::nullopt},
      {"a//b", ""},
      {"a/", ""},
      {"./a", "."},
      {"a\\..\\b", ".."},  // backslashes count as slashes
      {"a/ b", " b"},
      {"a/b ", "b "},
      {"a/b.", "b."},
      {"a/b~c", "b~c"},
      {"x*y", "x*y"},
      {"x?y", "x?y"},
      {"x\"y", "x\"y"},
      {"x<y", "x<y"},
      {"x|y", "x|y"},
      {"x:y", "x:y"},
      {"a\tb", "a\\tb"},         // the message shows control characters escaped
      {"a\u0090b", "a\\u{90}b"},  // a C1 control character
      {"\u00e9t\u00e9/caf\u00e9.png", std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    auto problem = file_path_problem(k.path);
    if (!k.bad_part) {
      EXPECT_EQ(problem, std::nullopt);
    } else {
      EXPECT_EQ(problem, fmt::format("\"{}\" cannot be part of a file path.", *k.bad_part));
    }
  }
}

TEST(AttachmentPaths, AppStoragePath) {
  struct Case {
    std::string path;
    bool app;
  };
  // The accepted form is four digits, a hyphen, two digits, one forward slash, the record's id and
  // a known extension. With the id "abc", "2026-10/abd.jpg" fails on the name, "2026-1/abc.jpg" on
  // the folder and "2026-10/abc.exe" on the extension alone. Backslashes do not count as slashes
  // here, unlike in the check for bad parts.
  const Case cases[] = {
      {"2026-10/abc.jpg", true},
      {"2026-10/abc.woff2", true},
      {"2026-10/abc.7z", true},
      {"2026-10/abc.JPG", false},  // extensions compare exactly
      {"2026-10/abc.exe", false},
      {"2026-10/abc", false},
      {"2026-10/abc.", false},
      {"2026-10/abd.jpg", false},
      {"2026-10/abc.x.jpg", false},  // the name before the last full stop must be the id
      {"2026-1/abc.jpg", false},
      {"2026_10/abc.jpg", false},
      {"20a6-10/abc.jpg", false},
      {"x/2026-10/abc.jpg", false},
      {"2026-10/x/abc.jpg", false},
      {"2026-10\\abc.jpg", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    EXPECT_EQ(is_app_attachment_path(k.path, "abc"), k.app);
  }
}

TEST(AttachmentTexts, CollapseWhiteSpace) {
  // Each run of white space becomes one space and both ends are trimmed. The em space and the
  // no-break space count too, so a text of nothing but white space comes out empty.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"   ", ""},
      {"\n\n", ""},
      {"  two \n words ", "two words"},
      {"a\u2003\u00a0b", "a b"},
      {"one", "one"},
  };
  for (const auto& [text, collapsed] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(collapse_white_space(text), collapsed);
  }
}

TEST_F(AttachmentCases, AddAttachmentRecordsTheFileAsSent) {
  // Taken before the command, so the engine's own time cannot be smaller. The description keeps
  // its outer spaces here, whereas an update would collapse them.
  const int64_t start = platform::wall_clock_ms();
  apply_ok({add_command("f1", "2026-10/Pancakes Recipe.jpg", R"(,"width":4,"height":3,"description":" d ","text":"t")")});
  auto a = attachment("f1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->path, "2026-10/Pancakes Recipe.jpg");  // a person's path need not be the app's form
  EXPECT_EQ(a->name, "p.jpg");
  EXPECT_EQ(a->mime, "image/jpeg");
  EXPECT_EQ(a->size, 10);
  EXPECT_EQ(a->width, 4);
  EXPECT_EQ(a->height, 3);
  EXPECT_EQ(a->description, " d ");  // stored as sent
  EXPECT_EQ(a->text, "t");
  EXPECT_GE(a->created_at, start);
  // A new record gets one time for both fields, not two readings of the clock.
  EXPECT_EQ(a->updated_at, a->created_at);
  EXPECT_EQ(a->deleted_at, std::nullopt);
}

TEST_F(AttachmentCases, AnAiRecordsOnlyTheAppsOwnPlaceForANewFile) {
  seed_attachment(attachment_row("other", "2026-09/other.png"));
  // The path has the app's form because the file name is the record's own id, f1. Neither path nor
  // digest matches the seeded record, so the rule against recording a file twice does not apply
  // either. The .png path goes with the type image/jpeg, and the command accepts the pair.
  auto r = apply_as(ai_, {add_command("f1", "2026-10/f1.png")});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(attachment("f1"));
}

TEST_F(AttachmentCases, TheImporterReAddsARecord) {
  AttachmentRow stored = attachment_row("f1", "2026-10/f1.jpg");
  // The three times differ, so the checks below can tell which of them was kept.
  stored.deleted_at = kAttachmentCasesOld + 5;
  stored.updated_at = kAttachmentCasesOld + 9;
  stored.description = "old";
  seed_attachment(stored);
  // For the importer an id in use is no error: the record is written anew. The description the
  // command leaves out is cleared, not kept, and the record comes out of the Trash. Its creation
  // time stays and also becomes the updatedAt, which falls from the old time plus 9 to the old
  // time itself.
  auto r = apply_as(importer_, {add_command("f1", "CON/old name.jpg")});
  ASSERT_TRUE(r) << r.error().text();
  auto a = attachment("f1");
  EXPECT_EQ(a->path, "CON/old name.jpg");  // the importer is not held to plain names
  EXPECT_EQ(a->description, std::nullopt);
  EXPECT_EQ(a->deleted_at, std::nullopt);
  EXPECT_EQ(a->created_at, kAttachmentCasesOld);
  EXPECT_EQ(a->updated_at, kAttachmentCasesOld);

  // A createdAt sent by the importer replaces the stored one, and the updatedAt follows it.
  r = apply_as(importer_, {add_command("f1", "2026-10/f1.jpg", R"(,"createdAt":77)")});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(attachment("f1")->created_at, 77);
  EXPECT_EQ(attachment("f1")->updated_at, 77);
}

TEST_F(AttachmentCases, AddAttachmentRefusals) {
  // The path and the digest of this record are not what the add is refused for: the id is. The
  // command for it below also repeats its path, so two rules apply at once.
  seed_attachment(attachment_row("taken", "2026-10/taken.jpg"));
  // Records that hold the file an AI tries to record again under a new id.
  seed_attachment(attachment_row("same-path", "Attachments\\2026-10\\bypath.jpg",
                                 "1111111111111111111111111111111111111111111111111111111111111111"));
  // Stored in capitals and sent in small letters below, so the refusal depends on comparing
  // digests without regard to case.
  seed_attachment(attachment_row("same-sha", "2026-01/x.jpg", "ABCDEF0000000000000000000000000000000000000000000000000000000000"));

  // A person's browser that is not unlocked is held to the app's own file places, as the AI
  // callers are.
  Actor browser = Actor::user("dev-1");
  browser.not_unlocked = true;
  constexpr std::string_view kInsideFix = R"(Send a relative path such as "2026-10/pancakes.jpg".)";
  constexpr std::string_view kPlainFix = R"(Send a plain path such as "2026-10/pancakes.jpg".)";
  const std::string app_only = "Only the app chooses where a file is kept.";
  const std::string app_fix = "Add the file with the app's own add-a-file call.";
  const std::string recorded = "That file is already recorded.";
  const std::string recorded_fix = "Use the file's own record, or add it from the app.";
  // Takes the path as the engine sees it after reading the JSON: the doubled backslashes sent for
  // the server path come back single in the message.
  auto not_inside = [](std::string_view path) { return fmt::format("\"{}\" is not a path inside Attachments/.", path); };

  struct Case {
    const char* name;
    Actor actor;
    std::string command;
    ErrorCode code;
    std::string message, fix;
  };
  // Rows that break two rules fix which one is told. An id in use comes before a file already
  // recorded, and a bad name comes before the rule that the app chooses the place, as
  // "2026-10/f1?.jpg" from an AI shows. The row for a recorded path uses the id "bypath" so that
  // its path has the app's form and gets as far as the comparison with the stored records. The
  // importer is free of the name rules but not of the rule that a path stays inside the folder.
  const Case cases[] = {
      {"createdAt from the person", actor_, add_command("f1", "2026-10/f1.jpg", R"(,"createdAt":1)"),
       ErrorCode::NotAllowed, "createdAt, updatedAt, deletedAt and closedAt on a create are for the importer only.",
       "Leave them out; the engine sets the times."},
      {"id in use", actor_, add_command("taken", "2026-10/taken.jpg"), ErrorCode::AlreadyExists,
       "An attachment with id taken exists already.", "Make a new id (UUIDv7) for a new item, or use the update command."},
      {"id in use, AI, before the file check", ai_, add_command("taken", "2026-10/taken.jpg"),
       ErrorCode::AlreadyExists, "An attachment with id taken exists already.",
       "Make a new id (UUIDv7) for a new item, or use the update command."},
      {"empty path", actor_, add_command("f1", ""), ErrorCode::Invalid, not_inside(""), std::string(kInsideFix)},
      {"climbing out", actor_, add_command("f1", "../secret"), ErrorCode::Invalid, not_inside("../secret"),
       std::string(kInsideFix)},
      {"two dots anywhere", actor_, add_command("f1", "2026-10/a..b.jpg"), ErrorCode::Invalid,
       not_inside("2026-10/a..b.jpg"), std::string(kInsideFix)},
      {"rooted", actor_, add_command("f1", "/etc/passwd"), ErrorCode::Invalid, not_inside("/etc/passwd"),
       std::string(kInsideFix)},
      {"rooted with a backslash", actor_, add_command("f1", R"(\\server\\share)"), ErrorCode::Invalid,
       not_inside(R"(\server\share)"), std::string(kInsideFix)},
      {"a drive", actor_, add_command("f1", "C:/x.jpg"), ErrorCode::Invalid, not_inside("C:/x.jpg"),
       std::string(kInsideFix)},
      {"the importer cannot leave the folder either", importer_, add_command("f1", "a/../../x"), ErrorCode::Invalid,
       not_inside("a/../../x"), std::string(kInsideFix)},
      {"negative size", actor_,
       R"({"op":"addAttachment","id":"f1","path":"a.jpg","name":"a","mime":"m","size":-1,"sha256":"s"})",
       ErrorCode::Invalid, "size cannot be negative.", "Send the file size in bytes."},
      {"a reserved name", actor_, add_command("f1", "2026-10/aux.jpg"), ErrorCode::Invalid,
       R"("aux.jpg" cannot be part of a file path.)", std::string(kPlainFix)},
      {"a part ending in a space", actor_, add_command("f1", "2026-10 /a.jpg"), ErrorCode::Invalid,
       R"("2026-10 " cannot be part of a file path.)", std::string(kPlainFix)},
      {"a bad name from an AI too", ai_, add_command("f1", "2026-10/f1?.jpg"), ErrorCode::Invalid,
       R"("f1?.jpg" cannot be part of a file path.)", std::string(kPlainFix)},
      {"an AI choosing the name", ai_, add_command("f1", "2026-10/pancakes.jpg"), ErrorCode::NotAllowed, app_only,
       app_fix},
      {"an AI choosing the folder", Actor::make(ActorKind::Twk, "twk", "dev-1"), add_command("f1", "photos/f1.jpg"),
       ErrorCode::NotAllowed, app_only, app_fix},
      {"a locked browser choosing the name", browser, add_command("f1", "2026-10/mine.jpg"), ErrorCode::NotAllowed,
       app_only, app_fix},
      {"an AI recording a recorded path", ai_, add_command("bypath", "2026-10/bypath.jpg"), ErrorCode::NotAllowed,
       recorded, recorded_fix},
      {"an AI recording a recorded digest", Actor::make(ActorKind::Mcp, "desk", "dev-1"),
       R"({"op":"addAttachment","id":"f2","path":"2026-10/f2.jpg","name":"a","mime":"m","size":1,)"
       R"("sha256":"abcdef0000000000000000000000000000000000000000000000000000000000"})",
       ErrorCode::NotAllowed, recorded, recorded_fix},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    expect_error(apply_error_as(k.actor, {k.command}), k.code, k.message, k.fix);
  }
  // The three seeded records are still the only ones, so no refused command left a row behind.
  EXPECT_EQ(count("attachment"), 3);
}

TEST_F(AttachmentCases, ADigestThatIsNoDigestMatchesNothing) {
  // The stored and the sent digest are the same text, but only 64 hexadecimal digits are compared.
  // The AI's record is therefore accepted, where an equal real digest would be refused.
  seed_attachment(attachment_row("a", "2026-01/a.jpg", "not-a-digest"));
  auto r = apply_as(ai_, {R"({"op":"addAttachment","id":"f1","path":"2026-10/f1.jpg","name":"a","mime":"m","size":1,)"
                          R"("sha256":"not-a-digest"})"});
  ASSERT_TRUE(r) << r.error().text();
}

TEST_F(AttachmentCases, UpdateAttachmentTexts) {
  struct Case {
    const char* name;
    std::string fields;
    std::optional<std::string> description, text;
  };
  const std::string limit_description(2000, 'd');
  const std::string limit_text(200000, 't');
  // A field left out stays as it was, and null clears it. The two fields treat white space
  // differently: a description is collapsed and cleared when nothing remains, while a text of two
  // spaces is kept and only an empty one is cleared. The limit applies after collapsing: the 2000
  // letters are sent with four spaces around them, 2004 characters in all, and still fit.
  const Case cases[] = {
      {"neither field", "", "old description", "old text"},
      {"blank description", R"(,"description":"   ")", std::nullopt, "old text"},
      {"line breaks only", R"(,"description":"\n\r\n")", std::nullopt, "old text"},
      {"collapsed", R"(,"description":"  two \n  words ")", "two words", "old text"},
      {"null clears both", R"(,"description":null,"text":null)", std::nullopt, std::nullopt},
      {"an empty text clears it", R"(,"text":"")", "old description", std::nullopt},
      {"a text is kept as sent", R"(,"text":"  ")", "old description", "  "},
      {"description at its limit after collapsing", fmt::format(R"(,"description":"  {}  ")", limit_description),
       limit_description, "old text"},
      {"text at its limit", fmt::format(R"(,"text":"{}")", limit_text), "old description", limit_text},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case starts from the same stored record, so no change carries over from the case
    // before.
    exec("DELETE FROM main.attachment");
    AttachmentRow stored = attachment_row("f1", "2026-10/f1.jpg");
    stored.description = "old description";
    stored.text = "old text";
    seed_attachment(stored);
    const int64_t start = platform::wall_clock_ms();
    apply_ok({fmt::format(R"({{"op":"updateAttachment","id":"f1"{}}})", k.fields)});
    auto a = attachment("f1");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->description, k.description);
    EXPECT_EQ(a->text, k.text);
    // The updatedAt moves with each update a person sends, even the first case, which names no
    // field.
    EXPECT_GE(a->updated_at, start);
    EXPECT_EQ(a->created_at, kAttachmentCasesOld);
  }
}

TEST_F(AttachmentCases, UpdateAttachmentRefusals) {
  AttachmentRow trashed = attachment_row("f1", "2026-10/f1.jpg");
  trashed.name = "Old scan.pdf";
  trashed.deleted_at = kAttachmentCasesOld;
  seed_attachment(trashed);
  seed_attachment(attachment_row("f2", "2026-10/f2.jpg"));
  // The expected words come from the engine's own constructor, so this row checks that the command
  // gives the standard error and does not repeat its text.
  const EngineError missing = EngineError::not_found("file", "nofile");
  struct Case {
    const char* name;
    std::string command;
    ErrorCode code;
    std::string message, fix;
  };
  // The first command names no field to change and is still refused, so the record is looked up
  // regardless. The long description is 1999 letters, one space and an "x": 2001 characters, with
  // nothing that collapsing could take away. The Trash message shows the record's name and id, not
  // its path.
  const Case cases[] = {
      {"no such record", R"({"op":"updateAttachment","id":"nofile"})", missing.code, missing.message, missing.fix},
      {"in the Trash", R"({"op":"updateAttachment","id":"f1","text":"x"})", ErrorCode::InTrash,
       R"(The file "Old scan.pdf" (f1) is in the Trash.)", "Restore it first."},
      {"description too long", fmt::format(R"({{"op":"updateAttachment","id":"f2","description":"{} x"}})",
                                           std::string(1999, 'd')),
       ErrorCode::Invalid, "A file description is at most 2000 characters.", "Send a shorter description."},
      {"text too long", fmt::format(R"({{"op":"updateAttachment","id":"f2","text":"{}"}})", std::string(200001, 't')),
       ErrorCode::Invalid, "The text of a file is at most 200000 characters.", "Send a shorter text."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    expect_error(apply_error({k.command}), k.code, k.message, k.fix);
  }
}

TEST_F(AttachmentCases, TheImporterUpdatesARecordInTheTrashAndKeepsItsTime) {
  // The updatedAt is set 3 above the creation time, so the check below can tell that it was kept
  // and not reset to the createdAt. The importer is let past the Trash rule that stops the person,
  // and the record stays in the Trash.
  AttachmentRow trashed = attachment_row("f1", "2026-10/f1.jpg");
  trashed.deleted_at = kAttachmentCasesOld;
  trashed.updated_at = kAttachmentCasesOld + 3;
  seed_attachment(trashed);
  auto r = apply_as(importer_, {R"({"op":"updateAttachment","id":"f1","description":"d"})"});
  ASSERT_TRUE(r) << r.error().text();
  auto a = attachment("f1");
  EXPECT_EQ(a->description, "d");
  EXPECT_EQ(a->updated_at, kAttachmentCasesOld + 3);
  EXPECT_EQ(a->deleted_at, kAttachmentCasesOld);
}

TEST_F(AttachmentCases, AnAiCannotChangeARecordThatAClosedItemUses) {
  CollectionRow closed = case_test::collection_row("closed", "Diary");
  closed.ai = AiAccess::None;
  seed_collection(closed);
  seed_property(case_test::property_row("files", "closed", "Files", PropertyKind::Media));
  seed_property(case_test::property_row("notes", "closed", "Notes", PropertyKind::Document));
  seed_entry(case_test::entry_row("e1", "closed", "Day one"));
  // A collection of its own, without entries, so by-description is closed through the description
  // alone.
  CollectionRow described = case_test::collection_row("described", "Recipes");
  described.ai = AiAccess::None;
  described.description = "See twk://attachment/by-description for the card.";
  seed_collection(described);
  CollectionRow open = case_test::collection_row("open", "Open");
  open.description = "twk://attachment/free";
  seed_collection(open);
  // "loose" is used by nothing, and "free" is linked only from the open collection's description.
  for (const char* id : {"by-value", "by-document", "by-description", "free", "loose"}) {
    seed_attachment(attachment_row(id, fmt::format("2026-10/{}.jpg", id)));
  }
  // The entry's rows go into the file that holds the entry.
  const bool locked = count("sqlite_temp_master WHERE name = 'entry'") > 0 && count("locked.entry WHERE id = 'e1'") > 0;
  const std::string_view side = locked ? "locked" : "main";
  exec(fmt::format("INSERT INTO {}.value_member (entry_id, property_id, kind, member_id, order_key, hlc) "
                   "VALUES ('e1', 'files', 'file', 'by-value', 'a0', 'h')",
                   side));
  // The text links by-document and also holds a word that merely begins with the id by-value; that
  // record is used through the file value above.
  exec(fmt::format("INSERT INTO {}.document (entry_id, property_id, markdown, hlc, updated_at) "
                   "VALUES ('e1', 'notes', '![x](twk://attachment/by-document) by-value-not-a-link', 'h', 1)",
                   side));

  const std::string refusal = "This file belongs to an entry you cannot change here.";
  // The AI's refused command and the person's accepted one are the same text, so the caller alone
  // makes the difference.
  for (const char* id : {"by-value", "by-document", "by-description"}) {
    SCOPED_TRACE(id);
    expect_error(apply_error_as(ai_, {fmt::format(R"({{"op":"updateAttachment","id":"{}","text":"x"}})", id)}),
                 ErrorCode::Refused, refusal, "Change it in the desktop app.");
    // The person is not held to the privacy gate.
    auto r = apply({fmt::format(R"({{"op":"updateAttachment","id":"{}","text":"x"}})", id)});
    EXPECT_TRUE(r) << r.error().text();
  }
  // An open collection's description is the only use, and that is enough for the AI to change the
  // record.
  auto r = apply_as(ai_, {R"({"op":"updateAttachment","id":"free","text":"x"})"});
  EXPECT_TRUE(r) << r.error().text();
  // A file nothing uses is the person's: the AI cannot even see it.
  expect_error(apply_error_as(ai_, {R"({"op":"updateAttachment","id":"loose","text":"x"})"}), ErrorCode::Refused,
               refusal, "Change it in the desktop app.");
}

TEST_F(AttachmentCases, EachCommandIsTakenBackByTheUndoOfItsGroup) {
  struct Case {
    const char* name;
    std::string command;
    std::optional<Actor> actor;
    bool only_time = false;  // the command changed nothing but a time, which an undo never takes back
  };
  // An empty actor stands for the person. The importer's row goes over the existing record, so its
  // undo has to bring back the old path and text, not remove a row.
  const Case cases[] = {
      {"addAttachment", add_command("new", "2026-10/new.jpg", R"(,"description":"d")"), {}},
      {"addAttachment by the importer over a record", add_command("live", "2026-10/moved.jpg"),
       Actor::make(ActorKind::Import, "import", "dev-1")},
      {"updateAttachment", R"({"op":"updateAttachment","id":"live","description":"new","text":null})", {}},
      {"updateAttachment that moves only the time", R"({"op":"updateAttachment","id":"live"})", {}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The undone cases leave a newer updatedAt behind, so each case begins with a fresh record.
    exec("DELETE FROM main.attachment");
    AttachmentRow live = attachment_row("live", "2026-10/live.jpg");
    live.text = "old";
    live.deleted_at = std::nullopt;
    seed_attachment(live);
    // Two snapshots are needed. The one without updatedAt is what the undo must restore; the one
    // with it proves that the command did something, which for the update without fields shows in
    // the time alone.
    const std::string before = records(false);
    const std::string before_with_times = records();
    auto r = apply_as(k.actor.value_or(actor_), {k.command});
    ASSERT_TRUE(r) << r.error().text();
    const std::string after = records();
    EXPECT_NE(after, before_with_times);
    // Read after the command and before the undo, because the undo is expected to leave this time
    // alone. When a new record is added, "live" is not touched and still has its seeded time.
    const std::string times = record_times("id = 'live'");
    if (k.only_time) {
      // The undo logs its line and puts nothing back: the time stays.
      auto undone = undo(r->group);
      ASSERT_TRUE(undone) << undone.error().text();
      EXPECT_NE(undone->first_seq, 0);
      EXPECT_TRUE(undone->notice.rows.empty());
      EXPECT_EQ(records(), after);
      continue;
    }
    undo_ok(r->group);
    // The snapshot includes records in the Trash, so an added record must be gone from the table
    // altogether; moving it to the Trash would not be enough.
    EXPECT_EQ(records(false), before);
    // A record that is put back keeps the updatedAt its command stored.
    EXPECT_EQ(record_times("id = 'live'"), times);
  }
}

}  // namespace
}  // namespace tw::core
