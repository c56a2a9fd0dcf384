/*
 * Pins the JSON form of the folder's records: the exact text the writers give, what the readers
 * accept, and how their refusals begin. Two builders give a plain status and a sample report that
 * several tests start from, so changing either one moves expected text elsewhere. Larger tests run
 * a table of cases through one loop and print the case that failed. The readers that take a path
 * are given a read function backed by a map, so they need no real files.
 */
#include "core/folder/disk/records.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/folder/disk/records_import.h"
#include "core/json/codec.h"

namespace tw::folder {
namespace {

// The lock test below spells this value out again in its expected text, so the two have to change
// together.
constexpr std::string_view kRecordsToken = "01932c4e-8b7a-7c3d-9e1f-2a3b4c5d6e7f";

// Leaves `read_only`, `paused_deletes`, `last_copy_at`, `handled_request` and the last four keys'
// fields at their defaults. The exact text below and the table of optional keys rely on that, so a
// new value set here would break them.
FolderStatus records_plain_status() {
  FolderStatus s;
  s.folder = "/home/a/Tarnwick";
  s.owner = OwnerKind::Twk;
  s.pid = 4242;
  s.running = true;
  s.files = 12;
  s.problems = 1;
  s.seq = 901;
  s.last_sync_at = 1760000000000;
  return s;
}

// `failed` is not set by hand: add_row_error raises it to 1 and stores the row. One created, one
// updated and one failed make up the 3 rows.
ImportReport records_sample_report() {
  ImportReport r;
  r.source = "books.csv";
  r.rows = 3;
  r.created = 1;
  r.updated = 1;
  r.at = 1760000000123;
  add_row_error(r, "row 3", "`date` must be a date like 2026-10-11.");
  return r;
}

// `lastCopyAt` and `handledRequest` have no value either, yet they are written as null: the
// record's description has no rule for leaving them out, as it has for the last four keys.
// Comparing the whole text also fixes the key order, the two-space indent and the missing newline
// at the end.
TEST(FolderStatusJson, PrettyWithTheLastFourKeysLeftOutWhenEmpty) {
  EXPECT_EQ(write_folder_status_json(records_plain_status()),
            "{\n"
            "  \"folder\": \"/home/a/Tarnwick\",\n"
            "  \"owner\": \"twk\",\n"
            "  \"pid\": 4242,\n"
            "  \"running\": true,\n"
            "  \"readOnly\": false,\n"
            "  \"files\": 12,\n"
            "  \"problems\": 1,\n"
            "  \"pausedDeletes\": 0,\n"
            "  \"seq\": 901,\n"
            "  \"lastSyncAt\": 1760000000000,\n"
            "  \"lastCopyAt\": null,\n"
            "  \"handledRequest\": null\n"
            "}");
}

TEST(FolderStatusJson, EachOfTheLastFourKeysIsWrittenOnceItHasAValue) {
  struct Case {
    const char* key;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*fill)(FolderStatus&);
    std::string_view written;  // as it ends the file
  };
  // A default ImportReport still counts as a value: `lastImport` is left out when the optional is
  // empty, not when its report holds zeros. Inside it, `group` and `movedTo` are unset and so do
  // not appear.
  const Case cases[] = {
      {"tookOver", [](FolderStatus& s) { s.took_over = "Took the folder over from twk (pid 7)."; },
       "  \"tookOver\": \"Took the folder over from twk (pid 7).\"\n}"},
      {"cloudDrive", [](FolderStatus& s) { s.cloud_drive = "OneDrive"; }, "  \"cloudDrive\": \"OneDrive\"\n}"},
      {"pausedExamples", [](FolderStatus& s) { s.paused_examples = {"Collections/Books/Dune.md"}; },
       "  \"pausedExamples\": [\n    \"Collections/Books/Dune.md\"\n  ]\n}"},
      {"lastImport", [](FolderStatus& s) { s.last_import = ImportReport{}; },
       "  \"lastImport\": {\n    \"source\": \"\",\n    \"dryRun\": false,\n    \"rows\": 0,\n    \"created\": 0,\n"
       "    \"updated\": 0,\n    \"unchanged\": 0,\n    \"failed\": 0,\n    \"errors\": [],\n    \"at\": 0\n  }\n}"},
  };
  for (const Case& c : cases) {
    FolderStatus s = records_plain_status();
    c.fill(s);
    const std::string text = write_folder_status_json(s);
    // The expected ending begins at `handledRequest`, which shows both that the key follows it
    // directly and that nothing comes after the key's value.
    EXPECT_TRUE(text.ends_with(std::string("  \"handledRequest\": null,\n").append(c.written))) << c.key << "\n" << text;
    // Searching for the bare names works because no case's written value contains the key of
    // another case. A new case has to keep to that.
    for (const Case& other : cases) {
      if (&other != &c) {
        EXPECT_EQ(text.find(other.key), std::string::npos) << c.key << " brought " << other.key;
      }
    }
  }
}

// Follows 25 paused deletes through the listing, the writer and the reader: the count stays at 25
// while the examples stop at 20.
TEST(FolderStatusJson, PausedExamplesHoldTheTwentyLowestEntryIdsOfTwentyFive) {
  std::map<std::string, std::string> paused;
  // Inserted out of order: the listing follows the ids, not the order the deletes came in.
  for (int i : {24, 3, 17, 0, 9, 21, 12, 5, 19, 1, 14, 7, 22, 10, 2, 16, 6, 23, 11, 4, 18, 8, 20, 13, 15}) {
    // Padded to two digits so that text order is number order; without the zero, "10" would sort
    // before "2" and the lowest twenty would be other books.
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    paused.emplace("0193-entry-" + n, "Collections/Books/Book " + n + ".md");
  }
  FolderStatus s = records_plain_status();
  // The count is taken from the whole map and is independent of the shortened list set on the next
  // line.
  s.paused_deletes = paused.size();
  s.paused_examples = paused_examples(paused);
  const std::string text = write_folder_status_json(s);
  auto back = folder_status_from_json(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->paused_deletes, 25u);
  ASSERT_EQ(back->paused_examples.size(), 20u);
  for (size_t i = 0; i < 20; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    EXPECT_EQ(back->paused_examples[i], "Collections/Books/Book " + n + ".md");
  }
  EXPECT_NE(text.find("  \"pausedDeletes\": 25,\n"), std::string::npos);
  // Ids 00 to 19 fill the twenty places, so book 20 is the first one left out.
  EXPECT_EQ(text.find("Book 20.md"), std::string::npos);
  EXPECT_TRUE(paused_examples(std::map<std::string, std::string>{}).empty());
}

// The bytes 0xff and 0xfe never occur in UTF-8, so this path has no JSON string form. The writer
// then gives empty text, not a partial object, and the reader refuses empty text, so such a file
// cannot pass for a status.
TEST(FolderStatusJson, AFolderPathThatIsNotUtf8GivesAnEmptyFile) {
  FolderStatus s = records_plain_status();
  s.folder = "/home/a/\xff\xfe";
  EXPECT_EQ(write_folder_status_json(s), "");
  EXPECT_FALSE(folder_status_from_json(""));
}

TEST(OwnerLockJson, PrettyInKeyOrderWithProcStartLastOnlyWhenKnown) {
  // Filled by position: owner, pid, token, start, heartbeat, process start. The last is empty, so
  // the text ends at `heartbeatAt` with no `procStart` written as null.
  OwnerLock lock{OwnerKind::Desktop, 77, std::string(kRecordsToken), 1760000000000, 1760000015000, std::nullopt};
  EXPECT_EQ(write_owner_lock_json(lock),
            "{\n"
            "  \"owner\": \"desktop\",\n"
            "  \"pid\": 77,\n"
            "  \"token\": \"01932c4e-8b7a-7c3d-9e1f-2a3b4c5d6e7f\",\n"
            "  \"startedAt\": 1760000000000,\n"
            "  \"heartbeatAt\": 1760000015000\n"
            "}");
  // With a value the key appears, and the check on the ending shows that it comes after
  // `heartbeatAt` and closes the object.
  lock.proc_start = 123456789;
  EXPECT_TRUE(write_owner_lock_json(lock).ends_with("  \"heartbeatAt\": 1760000015000,\n  \"procStart\": 123456789\n}"));
}

TEST(ImportReportJson, GroupAndMovedToOnlyWhenPresent) {
  ImportReport r = records_sample_report();
  EXPECT_EQ(write_import_report_json(r),
            R"({"source":"books.csv","dryRun":false,"rows":3,"created":1,"updated":1,"unchanged":0,"failed":1,)"
            R"("errors":[{"row":"row 3","message":"`date` must be a date like 2026-10-11."}],"at":1760000000123})");
  r.group = "0193-group";
  r.moved_to = "_inbox/imported/books.csv";
  // The search text starts with the end of the "errors" list and runs to the closing brace, so it
  // proves the place of both keys, between "errors" and "at", as well as their presence.
  EXPECT_NE(write_import_report_json(r).find(
                R"(}],"group":"0193-group","movedTo":"_inbox/imported/books.csv","at":1760000000123})"),
            std::string::npos);
  const json::Value value = import_report_to_json(r);
  EXPECT_EQ(value.find("group")->as_string(), "0193-group");
  r.group.reset();
  // A null pointer means the key is absent from the document. A key holding null would give a
  // pointer to a null value, so this tells "left out" from "written as null".
  EXPECT_EQ(import_report_to_json(r).find("group"), nullptr);
}

TEST(ImportReportJson, TheReaderOfParsedValues) {
  // Holds no braces and no "at", so a case can add its own ending. The case that adds only the
  // closing brace is the one that misses `at`.
  constexpr std::string_view kBase =
      R"("source":"a.csv","dryRun":false,"rows":2,"created":1,"updated":0,"unchanged":0,"failed":1,)"
      R"("errors":[{"row":"row 2","message":"m"}])";
  struct Case {
    std::string text;
    std::string error;  // the start of the message; empty when the value reads
  };
  // The cases with an empty error share one set of checks below, so they must all carry the single
  // row error {"row 2", "m"} and have neither `group` nor `movedTo`. The refused ones cover
  // missing keys, a negative and a fractional count, and null where a text or a list belongs.
  const Case cases[] = {
      {"{" + std::string(kBase) + R"(,"at":-5})", ""},
      {"{" + std::string(kBase) + R"(,"at":5,"group":null,"movedTo":null,"note":"skipped"})", ""},
      // The array forms: eleven members in declaration order, and a row error of two.
      {R"(["a.csv",false,2,1,0,0,1,[["row 2","m"]],null,null,5])", ""},
      {"{" + std::string(kBase) + "}", "missing field `at`"},
      {R"({"source":"a.csv","dryRun":false,"created":1,"updated":0,"unchanged":0,"failed":1,"errors":[]})",
       "missing field `rows`"},
      {R"({"source":"a.csv","dryRun":false,"rows":2,"created":1,"updated":0,"unchanged":0,"failed":1,"at":5})",
       "missing field `errors`"},
      {R"({"source":"a.csv","dryRun":false,"rows":2,"created":1,"updated":0,"unchanged":0,"failed":-1,"errors":[],"at":5})",
       "invalid value: integer `-1`"},
      {R"({"source":"a.csv","dryRun":false,"rows":2,"created":1,"updated":0,"unchanged":0,"failed":1.5,"errors":[],"at":5})",
       "invalid type: floating point `1.5`"},
      {R"({"source":"a.csv","dryRun":false,"rows":2,"created":1,"updated":0,"unchanged":0,"failed":1,"errors":[{}],"at":5})",
       "missing field `row`"},
      {R"({"source":"a.csv","dryRun":false,"rows":2,"created":1,"updated":0,"unchanged":0,"failed":1,)"
       R"("errors":[{"row":"r","message":null}],"at":5})",
       "invalid type: null"},
      {R"({"source":"a.csv","dryRun":false,"rows":2,"created":1,"updated":0,"unchanged":0,"failed":1,"errors":null,"at":5})",
       "invalid type: null"},
  };
  for (const Case& c : cases) {
    // Parsed into a value first, because the list form of a record is accepted from a parsed
    // value; read straight from text, the same list would be refused.
    auto parsed = json::from_text<json::Value>(c.text);
    ASSERT_TRUE(parsed) << c.text;
    auto report = import_report_from_value(*parsed);
    if (c.error.empty()) {
      ASSERT_TRUE(report) << c.text << ": " << report.error().text();
      EXPECT_FALSE(report->group) << c.text;
      EXPECT_FALSE(report->moved_to) << c.text;
      EXPECT_EQ(report->errors, (std::vector<RowError>{{"row 2", "m"}})) << c.text;
    } else {
      ASSERT_FALSE(report) << c.text;
      // Compares the start of the message, as the reader goes on after it, for instance with what
      // it expected instead.
      EXPECT_TRUE(report.error().message.starts_with(c.error)) << c.text << ": " << report.error().message;
    }
  }
  // The table shows that a negative `at` is accepted, and this shows that it arrives unchanged:
  // the field is signed, unlike the row counts, where -1 is refused.
  auto negative_time = import_report_from_value(*json::from_text<json::Value>("{" + std::string(kBase) + R"(,"at":-5})"));
  ASSERT_TRUE(negative_time);
  EXPECT_EQ(negative_time->at, -5);
}

TEST(ImportReportJson, RowErrorsStopAtTwoHundredWhileTheCountGoesOn) {
  ImportReport r;
  // Labels run from "row 2" to "row 251". The 200th call has i = 199, so the last label kept is
  // "row 201", and the 50 calls after it only raise `failed`.
  for (int i = 0; i < 250; ++i) add_row_error(r, "row " + std::to_string(i + 2), "must be a number.");
  EXPECT_EQ(r.failed, 250u);
  ASSERT_EQ(r.errors.size(), kMaxRowErrors);
  EXPECT_EQ(r.errors.back().row, "row 201");
}

TEST(ImportRequestJson, CompactWithNullCollectionAndDefaultsWhenMissing) {
  const ImportRequest request{"k3y", ".twk/0193-req/books.csv", std::nullopt, true};
  // An absent collection is written as null while `group` in a report is left out: `collection`
  // carries no rule for leaving it out.
  EXPECT_EQ(write_import_request_json(request),
            R"({"key":"k3y","source":".twk/0193-req/books.csv","collection":null,"dryRun":true})");
  // The keys stand in the opposite order to the writer's, and both optional ones are missing, so
  // this covers order and defaults at once.
  auto bare = import_request_from_json(R"({"source":"a.csv","key":"k"})");
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_EQ(*bare, (ImportRequest{"k", "a.csv", std::nullopt, false}));
}

TEST(ImportResultJson, AnAnswerIsAReportOrARefusal) {
  // `std::unexpect` builds the error side, so the text is a refusal and not a report.
  const ImportResult refused(std::unexpect, "The import request could not be read.");
  EXPECT_EQ(write_import_result_json(refused), R"({"error":"The import request could not be read."})");
  // The outer result says whether the text could be read and the inner one what the owner
  // answered. A refusal that was read properly is therefore a success here, which is why
  // ASSERT_TRUE comes before the comparison.
  auto back = import_result_from_json(write_import_result_json(refused));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, refused);
  // A report read from the answer file keeps only the keys it knows.
  auto newer = import_result_from_json(
      R"({"ok":{"source":"a.csv","dryRun":true,"rows":0,"created":0,"updated":0,"unchanged":0,"failed":0,)"
      R"("errors":[],"at":5,"note":"from a newer program"}})");
  ASSERT_TRUE(newer) << newer.error().text();
  // Needed besides the check above, since the outer result would also hold for a refusal, and the
  // next line reads the report through the inner one.
  ASSERT_TRUE(newer->has_value());
  EXPECT_EQ((*newer)->source, "a.csv");
  EXPECT_TRUE(write_import_result_json(*newer).find("note") == std::string::npos);
  auto none = import_result_from_json("{}");
  ASSERT_FALSE(none);
  // `{}` has neither key, so the reader goes on as if "ok" were null, and the message names the
  // report and not a missing field.
  EXPECT_EQ(none.error().message, "invalid type: null, expected struct ImportReport");
}

// Sends records through their writer and reader and compares them whole, so a field left out of
// the JSON description would show as soon as a value here differs from its default. When a record
// gains a field, give it such a value here.
TEST(FolderRecords, EveryRecordWrittenReadsBackEqual) {
  FolderStatus full = records_plain_status();
  full.owner.reset();
  full.last_copy_at = -1;
  // The line break and the quotes must be escaped in JSON, so this text comes back equal only if
  // writer and reader agree on escapes.
  full.handled_request = "0193-sync\n\"quoted\"";
  full.took_over = "Took the folder over from the Tarnwick desktop app (pid 9), which had stopped without letting go of it.";
  full.cloud_drive = "a network drive";
  full.paused_examples = {"Collections/Books/A.md", "Collections/Books/B.md"};
  full.last_import = records_sample_report();
  full.last_import->group = "g";
  // The limits of the integer types. UINT64_MAX has no exact form as a double, so a number that
  // passed through floating point on the way would not come back equal.
  full.files = UINT64_MAX;
  full.seq = INT64_MIN;
  full.pid = UINT32_MAX;
  for (const FolderStatus& s : {records_plain_status(), full}) {
    auto back = folder_status_from_json(write_folder_status_json(s));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, s);
  }
  // The two locks differ in `proc_start`, set in one and empty in the other, so both the written
  // and the left-out key are read back. The first also uses a negative time and both ends of the
  // signed 64-bit range.
  for (const OwnerLock& lock : {OwnerLock{OwnerKind::Other, 1, "t", -5, INT64_MAX, INT64_MIN},
                                OwnerLock{OwnerKind::Twk, 0, std::string(kRecordsToken), 0, 0, std::nullopt}}) {
    auto back = owner_lock_from_json(write_owner_lock_json(lock));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, lock);
  }
  Manifest manifest;
  // The base text has line breaks, a tab, the control character 0x01 and a letter outside ASCII,
  // so it tests escaping and UTF-8 together. `version` keeps the record's own default.
  manifest.files["Collections/Books/Dune.md"] = FileRec{"0193-e", FileKind::Entry, std::string(64, 'a'), 17, 9,
                                                         "---\ntitle: Dune\n---\nä \t\x01 text\n"};
  manifest.files["Attachments/p.jpg"] = FileRec{"0193-a", FileKind::Attachment, std::string(64, 'b'), 0, 0, ""};
  auto manifest_back = manifest_from_json(write_manifest_json(manifest));
  ASSERT_TRUE(manifest_back) << manifest_back.error().text();
  EXPECT_EQ(*manifest_back, manifest);
  const FilesHere here{"some", {"ab", "cd"}, true};
  auto here_back = files_here_from_json(write_files_here_json(here));
  ASSERT_TRUE(here_back) << here_back.error().text();
  EXPECT_EQ(*here_back, here);
  for (const ImportRequest& request : {ImportRequest{"k", "s", "Books", false}, ImportRequest{"", "", std::nullopt, true}}) {
    auto back = import_request_from_json(write_import_request_json(request));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, request);
  }
  // Goes through a parsed document and not through text, so it covers the pair of functions that
  // the status tests do not call directly. The report has a `group` but no `movedTo`, and the
  // absent one must come back empty.
  auto report_back = import_report_from_value(import_report_to_json(*full.last_import));
  ASSERT_TRUE(report_back) << report_back.error().text();
  EXPECT_EQ(*report_back, *full.last_import);
  auto result_back = import_result_from_json(write_import_result_json(ImportResult(records_sample_report())));
  ASSERT_TRUE(result_back) << result_back.error().text();
  EXPECT_EQ(*result_back, ImportResult(records_sample_report()));
}

TEST(ManifestJson, CompactWithPathsInByteOrderWhateverTheOrderOfWriting) {
  Manifest manifest;
  // Listed out of order on purpose. The map sorts by bytes, which puts capitals before small
  // letters: A is 0x41, S is 0x53, a is 0x61, b is 0x62, and Ä begins with 0xC3 in UTF-8 and so
  // comes last.
  for (const char* path : {"b.md", "Settings/x.json", "AGENTS.md", "Ä.md", "a.md"}) {
    manifest.files.emplace(path, FileRec{"i", FileKind::Entry, "s", 1, 2, ""});
  }
  const std::string text = write_manifest_json(manifest);
  EXPECT_TRUE(text.starts_with(R"({"version":1,"files":{"AGENTS.md":{"id":"i","kind":"entry","sha256":"s","mtime":1,"len":2,"base":""},)"))
      << text;
  std::vector<size_t> at;
  // Lists the paths in the expected order, quotes included, so that the collected positions have
  // to rise from one to the next.
  for (const char* path : {"\"AGENTS.md\"", "\"Settings/x.json\"", "\"a.md\"", "\"b.md\"", "\"Ä.md\""}) at.push_back(text.find(path));
  for (size_t i = 1; i < at.size(); ++i) EXPECT_LT(at[i - 1], at[i]) << i;
  // No path or field above holds a space or a line break, so one found here could come only from
  // the layout.
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
}

// Input that follows the rules reads without a message: unknown keys skipped, optional keys
// absent or null, the one-member object form of an enumeration.
TEST(FolderRecords, ReadersTakeGoodInputWithoutAMessage) {
  // The owner is given as an object with the variant's name as its key and null as its value,
  // `procStart` as null, and `x` is unknown with a list inside that must be skipped whole.
  const char* lock = R"({"owner":{"twk":null},"pid":3,"token":"t","startedAt":1,"heartbeatAt":2,"procStart":null,"x":[1]})";
  auto read_lock = owner_lock_from_json(lock);
  ASSERT_TRUE(read_lock) << read_lock.error().text();
  EXPECT_EQ(*read_lock, (OwnerLock{OwnerKind::Twk, 3, "t", 1, 2, std::nullopt}));

  // Leaves out `owner`, `lastSyncAt`, `lastCopyAt` and the last four keys. The optional ones must
  // read as empty and the texts as empty strings, while an unknown object is passed over.
  const char* status = R"({"folder":"f","pid":1,"running":false,"readOnly":true,"files":0,"problems":0,)"
                       R"("pausedDeletes":0,"seq":-4,"handledRequest":null,"later":{"a":1}})";
  auto read_status = folder_status_from_json(status);
  ASSERT_TRUE(read_status) << read_status.error().text();
  EXPECT_FALSE(read_status->owner);
  EXPECT_FALSE(read_status->last_sync_at);
  EXPECT_EQ(read_status->seq, -4);
  EXPECT_TRUE(read_status->took_over.empty());

  // Here "files" comes before "version" and the record has no "base", which is defaulted. The
  // version 7 is kept as read: the reader does not compare it with the 1 that a new manifest gets.
  auto read_manifest_text = manifest_from_json(R"({"files":{"a.md":{"id":"i","kind":"sealedFile","sha256":"s","mtime":-1,"len":0}},"version":7})");
  ASSERT_TRUE(read_manifest_text) << read_manifest_text.error().text();
  EXPECT_EQ(read_manifest_text->version, 7u);
  EXPECT_EQ(read_manifest_text->files.at("a.md"), (FileRec{"i", FileKind::SealedFile, "s", -1, 0, ""}));

  for (const char* here : {"{}", " {\"away\":[]} \n", R"({"mode":"all","sweep":false,"other":1})"}) {
    auto read_here = files_here_from_json(here);
    ASSERT_TRUE(read_here) << here << ": " << read_here.error().text();
    // An empty "away" list gives no count at all, not a count of zero, the same as a missing list.
    EXPECT_FALSE(files_here_count(*read_here)) << here;
  }
}

// The reader's message for input it refused; nothing when it read the input.
template <class T>
std::optional<std::string> records_refusal_of(const json::JsonResult<T>& read) {
  if (read) return std::nullopt;
  return read.error().message;
}

TEST(FolderRecords, ReadersRefuseBadInputWithTheReadersMessage) {
  struct Case {
    const char* what;
    // One pointer type serves readers of six different record types, because the lambdas below
    // reduce their results to an optional message and capture nothing.
    std::optional<std::string> (*refusal)(std::string_view);
    const char* text;
    std::string_view message_starts;
  };
  auto lock = [](std::string_view t) { return records_refusal_of(owner_lock_from_json(t)); };
  auto status = [](std::string_view t) { return records_refusal_of(folder_status_from_json(t)); };
  auto manifest = [](std::string_view t) { return records_refusal_of(manifest_from_json(t)); };
  auto here = [](std::string_view t) { return records_refusal_of(files_here_from_json(t)); };
  auto request = [](std::string_view t) { return records_refusal_of(import_request_from_json(t)); };
  auto report = [](std::string_view t) { return records_refusal_of(import_report_from_json(t)); };
  // Each text is meant to break one rule, so the message can be tied to it. The numbers sit just
  // past a limit: 4294967296 is 2^32, one more than a 32-bit pid can hold, and 9223372036854775808
  // is 2^63, one more than a signed 64-bit time can hold. The list cases show that a record read
  // from text must be an object, also when it is nested in a status or a manifest.
  const Case cases[] = {
      {"lock without owner", lock, R"({"pid":3,"token":"t","startedAt":1,"heartbeatAt":2})", "missing field `owner`"},
      {"lock without heartbeat", lock, R"({"owner":"twk","pid":3,"token":"t","startedAt":1})", "missing field `heartbeatAt`"},
      {"lock owner capitalised", lock, R"({"owner":"Twk","pid":3,"token":"t","startedAt":1,"heartbeatAt":2})",
       "unknown variant `Twk`, expected one of `desktop`, `twk`, `other`"},
      {"lock pid negative", lock, R"({"owner":"twk","pid":-3,"token":"t","startedAt":1,"heartbeatAt":2})", "invalid"},
      {"lock pid past 32 bits", lock, R"({"owner":"twk","pid":4294967296,"token":"t","startedAt":1,"heartbeatAt":2})",
       "invalid value"},
      {"lock time fractional", lock, R"({"owner":"twk","pid":3,"token":"t","startedAt":1.5,"heartbeatAt":2})", "invalid type"},
      {"lock time past 64 bits", lock, R"({"owner":"twk","pid":3,"token":"t","startedAt":9223372036854775808,"heartbeatAt":2})",
       "invalid value"},
      {"lock token twice", lock, R"({"owner":"twk","pid":3,"token":"t","token":"u","startedAt":1,"heartbeatAt":2})",
       "duplicate field `token`"},
      {"lock as a list", lock, R"(["twk",3,"t",1,2])", "invalid type: sequence, expected struct OwnerLock"},
      {"lock trailing text", lock, R"({"owner":"twk","pid":3,"token":"t","startedAt":1,"heartbeatAt":2} x)", "trailing"},
      {"status without seq", status, R"({"folder":"f","pid":1,"running":false,"readOnly":true,"files":0,"problems":0,"pausedDeletes":0})",
       "missing field `seq`"},
      {"status paused examples null", status,
       R"({"folder":"f","pid":1,"running":false,"readOnly":true,"files":0,"problems":0,"pausedDeletes":0,"seq":1,"pausedExamples":null})",
       "invalid type: null"},
      {"status files negative", status,
       R"({"folder":"f","pid":1,"running":false,"readOnly":true,"files":-1,"problems":0,"pausedDeletes":0,"seq":1})", "invalid"},
      {"status import as a list", status,
       R"({"folder":"f","pid":1,"running":false,"readOnly":true,"files":0,"problems":0,"pausedDeletes":0,"seq":1,"lastImport":[]})",
       "invalid type: sequence, expected struct ImportReport"},
      {"manifest unknown kind", manifest, R"({"version":1,"files":{"a.md":{"id":"i","kind":"Entry","sha256":"s","mtime":0,"len":0}}})",
       "unknown variant `Entry`"},
      {"manifest path twice", manifest,
       R"({"version":1,"files":{"a.md":{"id":"i","kind":"entry","sha256":"s","mtime":0,"len":0},"a.md":{"id":"j","kind":"entry","sha256":"s","mtime":0,"len":0}}})",
       "duplicate path `a.md`"},
      {"manifest without version", manifest, R"({"files":{}})", "missing field `version`"},
      {"manifest without files", manifest, R"({"version":1})", "missing field `files`"},
      {"manifest version twice", manifest, R"({"version":1,"files":{},"version":1})", "duplicate field `version`"},
      {"manifest files a list", manifest, R"({"version":1,"files":[]})", "invalid type: sequence, expected a map"},
      {"manifest record a list", manifest, R"({"version":1,"files":{"a.md":["i","entry","s",0,0]}})",
       "invalid type: sequence, expected struct FileRec"},
      {"manifest len fractional", manifest, R"({"version":1,"files":{"a.md":{"id":"i","kind":"entry","sha256":"s","mtime":0,"len":0.5}}})",
       "invalid type"},
      {"manifest not json", manifest, "{\"version\":1,", "EOF"},
      {"files-here away not a list", here, R"({"away":"ab"})", "invalid type"},
      {"files-here away twice", here, R"({"away":[],"away":[]})", "duplicate field `away`"},
      {"files-here a list", here, R"([])", "invalid type: sequence, expected struct FilesHere"},
      {"request without key", request, R"({"source":"a.csv"})", "missing field `key`"},
      {"request dry run text", request, R"({"key":"k","source":"a","dryRun":"yes"})", "invalid type"},
      {"report without at", report,
       R"({"source":"a","dryRun":false,"rows":0,"created":0,"updated":0,"unchanged":0,"failed":0,"errors":[]})",
       "missing field `at`"},
      {"report row error without message", report,
       R"({"source":"a","dryRun":false,"rows":0,"created":0,"updated":0,"unchanged":0,"failed":0,"errors":[{"row":"r"}],"at":0})",
       "missing field `message`"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> message = c.refusal(c.text);
    // Has to stop the test on failure, because the next line reads through the optional. An empty
    // message means that the bad input was accepted.
    ASSERT_TRUE(message) << c.what << " was read";
    EXPECT_TRUE(message->starts_with(c.message_starts)) << c.what << ": " << *message;
  }
}

// Follows the set from the file's text to the count and on to the sentences shown, including the
// inputs that give no count.
TEST(FilesHereRecord, AwayIsASetAndItsCountDrivesTheSignOutText) {
  auto here = files_here_from_json(R"({"away":["cd","ab","cd","AB"],"mode":"some"})");
  ASSERT_TRUE(here) << here.error().text();
  // Repeats collapse; case is kept as written, so an upper-case digest is an entry of its own.
  EXPECT_EQ(here->away, (std::set<std::string>{"AB", "ab", "cd"}));
  // Four digests were given and one was a repeat, so three are counted.
  EXPECT_EQ(files_here_count(*here), 3u);
  auto two = files_here_or_empty(R"({"away":["x","x","y"]})");
  ASSERT_EQ(files_here_count(two), 2u);
  EXPECT_TRUE(files_not_here_text(2).starts_with("2 files of this computer are kept only in the cloud"));
  // The single-file text is compared whole because its first sentence changes its wording with the
  // number, while the second stays in the plural.
  EXPECT_EQ(files_not_here_text(1),
            "1 file of this computer is kept only in the cloud and could not come back here, so sync stays on. They "
            "must be on this computer before it leaves the account.");
  // No bytes at all, text that breaks off, and a list holding a number instead of a text: all
  // three give the default record, so the caller sees no error and no count.
  for (std::optional<std::string_view> bytes : {std::optional<std::string_view>(), std::optional<std::string_view>("{"),
                                                std::optional<std::string_view>(R"({"away":[1]})")}) {
    EXPECT_EQ(files_here_or_empty(bytes), FilesHere{});
    EXPECT_FALSE(files_here_count(files_here_or_empty(bytes)));
  }
  EXPECT_FALSE(files_here_count(files_here_or_empty(R"({"mode":"all"})")));
}

TEST(FolderRecords, FileReadersTreatMissingAndUnreadableAsNone) {
  // Stands in for the disk, keyed by the full path that the readers are expected to ask for.
  // "/none" has no entry, so reading below it fails as a missing file would.
  std::map<std::string, std::string> disk = {
      {"/v/.tarnwick/status.json", write_folder_status_json(records_plain_status())},
      {"/bad/.tarnwick/status.json", R"({"folder":"f"})"},
      {"/data/files-here.json", R"({"away":["ab"]})"},
      {"/bad/files-here.json", "not json"},
  };
  const ReadWholeFile read = [&](const std::filesystem::path& p) -> std::expected<std::string, std::error_code> {
    auto at = disk.find(p.string());
    if (at == disk.end()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    return at->second;
  };
  EXPECT_EQ(read_folder_status("/v", read), records_plain_status());
  // The file exists but lacks required keys, and the answer is the same as for the missing file on
  // the next line: no status. A caller cannot tell the two apart.
  EXPECT_FALSE(read_folder_status("/bad", read));
  EXPECT_FALSE(read_folder_status("/none", read));
  EXPECT_EQ(read_files_here("/data", read).away, (std::set<std::string>{"ab"}));
  // Here an unreadable or missing file gives a default record and not an empty optional, unlike
  // the status reader.
  EXPECT_EQ(read_files_here("/bad", read), FilesHere{});
  EXPECT_EQ(read_files_here("/none", read), FilesHere{});
}

TEST(OwnerKindNames, NamesAndBack) {
  // Going from kind to name and back catches a name that is out of step with the order of the
  // kinds.
  for (OwnerKind kind : {OwnerKind::Desktop, OwnerKind::Twk, OwnerKind::Other}) {
    EXPECT_EQ(owner_kind_from_name(owner_kind_name(kind)), kind);
  }
  EXPECT_EQ(owner_kind_name(OwnerKind::Desktop), "desktop");
  // Names match by exact case, as the JSON reader also demands for a lock's owner.
  EXPECT_FALSE(owner_kind_from_name("Desktop"));
}

}  // namespace
}  // namespace tw::folder
