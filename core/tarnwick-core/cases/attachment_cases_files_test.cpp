/*
 * Seeds one account in which files are held by entries, linked from collection descriptions or
 * left without a use, and checks who may see and who may change each record. The first three tests
 * share the rows SetUp stores and ask through two helpers, one for seeing and one for a refused
 * change. The last test drops those attachment rows and builds its own, with real files and a
 * symbolic link on disk, to check which records count as holding the same file.
 */
#include "core/tarnwick-core/cases/attachment_cases_files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/write/row_writes.h"

namespace tw::core {
namespace {

using case_test::CaseTest;
using schema::ActorKind;

// A small account in which each stored file is used in one telling way.
class AttachmentUsersTest : public CaseTest {
 protected:
  void SetUp() override {
    CaseTest::SetUp();
    seed_collection(case_test::collection_row("c-open", "Journal"));
    seed_property(case_test::property_row("p-files", "c-open", "Files", PropertyKind::Media));
    // Only this property is closed to AI; its collection and the entry e-open stay open. A refusal
    // for f-closed-prop can therefore come from nothing but the property.
    PropertyRow closed = case_test::property_row("p-closed", "c-open", "Private files", PropertyKind::Media);
    closed.config.no_ai = true;
    seed_property(closed);
    seed_property(case_test::property_row("p-notes", "c-open", "Notes", PropertyKind::Document));
    seed_entry(case_test::entry_row("e-open", "c-open", "Open"));
    EntryRow hidden = case_test::entry_row("e-hidden", "c-open", "Hidden");
    hidden.hidden = true;
    seed_entry(hidden);

    // f-entry-desc is linked here and also held by e-open, so leaving that entry out hands the
    // decision to this description.
    CollectionRow described = case_test::collection_row("c-desc-open", "Recipes");
    described.description = "The card: twk://attachment/f-desc-open, twk://attachment/f-entry-desc";
    seed_collection(described);
    // The closed counterpart, which also covers the second link form, "tarnwick-attachment:".
    // f-entry-closed is linked here and held by the Hidden entry, so both of its uses are closed
    // to the AI.
    CollectionRow kept_out = case_test::collection_row("c-desc-closed", "Diary");
    kept_out.ai = AiAccess::None;
    kept_out.description = "tarnwick-attachment:f-desc-closed and twk://attachment/f-entry-closed";
    seed_collection(kept_out);

    // f-unused gets a record and nothing more: no value below holds it and no text links it.
    for (const char* id : {"f-desc-open", "f-desc-closed", "f-both", "f-unused", "f-closed-prop", "f-plain",
                           "f-entry-desc", "f-entry-closed"}) {
      file(id);
    }
    hold("e-open", "p-files", "f-both");
    hold("e-hidden", "p-files", "f-both");
    hold("e-open", "p-closed", "f-closed-prop");
    hold("e-open", "p-files", "f-entry-desc");
    hold("e-hidden", "p-files", "f-entry-closed");
    // The document names f-plain as bare text, once as the start of a longer word. A search for
    // the id alone would take this for a use; only a link counts.
    seed([](Connection& c) {
      DocumentRow doc{.entry_id = "e-open", .property_id = "p-notes",
                      .markdown = "f-plain is named here but never linked; f-plainer neither", .hlc = "h", .updated_at = 1};
      ASSERT_TRUE(store_document_row(c, doc, {}));
    });
  }

  // The digest repeats one letter from a to f, so it stays hexadecimal. With eight files the
  // letters come round again: the first and the seventh both get 64 times "a". That does no harm
  // where a test asks by id.
  void file(std::string id) {
    seed([&](Connection& c) {
      AttachmentRow row;
      row.id = id;
      row.path = fmt::format("2026-03/{}.png", id);
      row.name = "pic.png";
      row.mime = "image/png";
      row.sha256 = std::string(64, static_cast<char>('a' + (n_++ % 6)));
      row.hlc = "0000000000001-0000-dev-1";
      ASSERT_TRUE(store_attachment_row(c, Side::Main, row));
    });
  }
  // Uses the same counter as the files, so the keys go on from "a8" after eight files and no two
  // are equal.
  void hold(std::string entry, std::string property, std::string attachment) {
    seed([&](Connection& c) {
      ValueMemberRow m;
      m.entry_id = entry;
      m.property_id = property;
      m.kind = MemberKind::File;
      m.member_id = attachment;
      m.order_key = fmt::format("a{}", n_++);
      m.hlc = "h";
      ASSERT_TRUE(store_value_member_row(c, m));
    });
  }

  // A failed read fails the test and then counts as "not seen", so a storage error cannot pass for
  // an expected false.
  bool sees(const Actor& caller, std::string_view id, const std::vector<FileLinkItem>& leave_out = {}) {
    auto r = engine().read([&](Connection& c) { return find_attachment_users(c, caller, id, leave_out); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(false);
  }
  // Nothing when the change is allowed, else the refusal's message.
  std::optional<std::string> change_refused(const Actor& caller, std::string_view id) {
    // A refusal travels as the value of a successful read, so the read itself fails only on a
    // storage error. Each refusal must also carry the code Refused and the same advice.
    auto r = engine().read([&](Connection& c) -> Result<std::optional<std::string>> {
      auto checked = check_attachment_change(c, caller, id);
      if (checked) return std::optional<std::string>();
      if (checked.error().code == ErrorCode::Storage) return fail(std::move(checked.error()));
      EXPECT_EQ(checked.error().code, ErrorCode::Refused);
      EXPECT_EQ(checked.error().fix, "Change it in the desktop app.");
      return std::optional<std::string>(checked.error().message);
    });
    EXPECT_TRUE(r) << r.error().text();
    // After a failed read this looks like "allowed", but the check above has already failed the
    // test.
    return r.value_or(std::nullopt);
  }

  int n_ = 0;
  const Actor ai_ = Actor::make(ActorKind::Ai, "claude", "dev-1");
  const Actor person_ = Actor::user("dev-1");
};

// Seeing and changing follow different rules, and f-both shows it: one open use is enough to see
// the file, while one Hidden user is enough to refuse the change. The person passes both for each
// row of the table, f-unused included.
TEST_F(AttachmentUsersTest, AFileIsAsOpenAsThePlacesThatUseIt) {
  struct Case {
    std::string_view id;
    bool ai_sees;
    bool ai_may_change;
    std::string_view why;
  };
  const Case cases[] = {
      {"f-desc-open", true, true, "only an open collection's description links it"},
      {"f-desc-closed", false, false, "only a description the AI is kept out of links it"},
      {"f-both", true, false, "one open use lets it be seen; the Hidden one keeps it from being changed"},
      {"f-unused", false, false, "nothing uses it"},
      {"f-closed-prop", false, false, "its only use is in a property closed to AI"},
      {"f-plain", false, false, "a document naming the id without a link does not use it"},
      {"f-entry-desc", true, true, "the open entry decides, with the open description"},
      {"f-entry-closed", false, false, "the Hidden entry decides alone; the description is not asked"},
  };
  const std::string refusal = "This file belongs to an entry you cannot change here.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(sees(ai_, c.id), c.ai_sees) << c.id;
    EXPECT_EQ(change_refused(ai_, c.id), c.ai_may_change ? std::nullopt : std::optional<std::string>(refusal))
        << c.id;
    EXPECT_TRUE(sees(person_, c.id)) << c.id;
    EXPECT_EQ(change_refused(person_, c.id), std::nullopt) << c.id;
  }
}

TEST_F(AttachmentUsersTest, WhileAnAutomationRunsNobodySeesAFileNothingUses) {
  {
    // The braces matter: the automation lasts as long as this object, and the check after the
    // block needs it to be over. f-desc-open stays visible meanwhile because it has a use; only
    // the rule for unused files changes.
    InAutomationScope automation;
    EXPECT_FALSE(sees(person_, "f-unused"));
    EXPECT_TRUE(sees(person_, "f-desc-open"));
  }
  EXPECT_TRUE(sees(person_, "f-unused"));
  // A browser that is not unlocked may describe a file nothing uses, but not one a Hidden entry
  // holds.
  Actor browser = Actor::user("dev-1");
  // The mark alone brings a person under the change check. Unlike the AI, this caller may still
  // change a file without users.
  browser.not_unlocked = true;
  EXPECT_EQ(change_refused(browser, "f-unused"), std::nullopt);
  EXPECT_TRUE(change_refused(browser, "f-entry-closed"));
}

TEST_F(AttachmentUsersTest, LeftOutPlacesHandTheAnswerOn) {
  using Kind = FileLinkItem::Kind;
  struct Case {
    std::string_view id;
    std::vector<FileLinkItem> leave_out;
    bool ai_sees, person_sees;
    std::string_view why;
  };
  // f-entry-desc shows the steps. Without e-open the open description decides and the AI still
  // sees the file; without that collection too, no use is left, so the AI is turned away and the
  // person is not. The last row gives a collection's id with the kind Entry, which must leave the
  // collection in place.
  const Case cases[] = {
      {"f-both", {{Kind::Entry, "e-open"}}, false, true, "only the Hidden entry is left"},
      {"f-entry-desc", {{Kind::Entry, "e-open"}}, true, true, "the open description decides"},
      {"f-entry-closed", {{Kind::Entry, "e-hidden"}}, false, true, "the closed description decides"},
      {"f-entry-desc", {{Kind::Entry, "e-open"}, {Kind::Collection, "c-desc-open"}}, false, true,
       "nothing is left: the no-use rule decides"},
      {"f-desc-closed", {{Kind::Collection, "c-desc-closed"}}, false, true, "nothing is left"},
      {"f-desc-open", {{Kind::Entry, "c-desc-open"}}, true, true, "an entry of that id is another place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(sees(ai_, c.id, c.leave_out), c.ai_sees) << c.id;
    EXPECT_EQ(sees(person_, c.id, c.leave_out), c.person_sees) << c.id;
  }
}

TEST_F(AttachmentUsersTest, RecordsSharingAFile) {
  namespace fs = std::filesystem;
  // The seeded rows would disturb the answer: f-both is the third file stored, so its digest is 64
  // times "c", the very digest asked for below.
  exec("DELETE FROM main.attachment");
  const std::string digest(64, 'c');
  AttachmentRow trashed;
  trashed.id = "t-upper";
  trashed.path = "2026-01/old.png";
  trashed.sha256 = std::string(64, 'C');
  trashed.hlc = "h";
  trashed.deleted_at = 5;
  // Copied from the record in the Trash, so its deletion time has to be taken off. The two rows
  // after it are copied from this one and so are not in the Trash either.
  AttachmentRow by_path = trashed;
  by_path.id = "p-backslash";
  by_path.path = "Attachments\\2026-02\\same.png";
  by_path.sha256 = std::string(64, '1');
  by_path.deleted_at.reset();
  AttachmentRow by_link = by_path;
  by_link.id = "l-link";
  by_link.path = "2026-02/link.png";
  by_link.sha256 = std::string(64, '2');
  AttachmentRow other = by_path;
  other.id = "o-other";
  other.path = "2026-02/other.png";
  other.sha256 = std::string(64, '3');
  seed([&](Connection& c) {
    for (const AttachmentRow* row : {&trashed, &by_path, &by_link, &other}) {
      ASSERT_TRUE(store_attachment_row(c, Side::Main, *row));
    }
  });

  // Without a folder: the normal form of the path, and the digest without regard to case.
  auto plain = engine().read([&](Connection& c) { return attachments_sharing_file(c, "2026-02/same.png", digest); });
  ASSERT_TRUE(plain) << plain.error().text();
  std::vector<std::string> ids = *plain;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"p-backslash", "t-upper"}));

  // With the folder and the file in question: a record whose path leads to that same file.
  const fs::path app = folder().parent_path() / "app-share";
  fs::create_directories(app / "Attachments" / "2026-02");
  // Each stream is a temporary that closes at the end of its statement, so the files exist before
  // the link and the canonical path are made. Both hold the same bytes, yet o-other must not
  // match: its path leads to another file and its stored digest differs.
  std::ofstream(app / "Attachments" / "2026-02" / "same.png") << "png";
  std::ofstream(app / "Attachments" / "2026-02" / "other.png") << "png";
  fs::create_symlink(app / "Attachments" / "2026-02" / "same.png", app / "Attachments" / "2026-02" / "link.png");
  // The digests of nines and eights belong to no record, so t-upper drops out and l-link can be
  // found only by following its path on disk.
  const FileInQuestion same{fs::canonical(app / "Attachments" / "2026-02" / "same.png"), std::string(64, '9')};
  auto placed = engine().read(
      [&](Connection& c) { return attachments_sharing_file(c, app, "2026-02/same.png", std::string(64, '8'), same); });
  ASSERT_TRUE(placed) << placed.error().text();
  ids = *placed;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"l-link", "p-backslash"}));
}

}  // namespace
}  // namespace tw::core
