#include "core/tarnwick-core/privacy/file_links.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core {
namespace {

using Kind = FileLinkItem::Kind;

constexpr std::string_view kHiddenFile = "f-hidden";
constexpr std::string_view kOpenFile = "f-open";

AttachmentRow attachment(std::string id) {
  AttachmentRow a;
  a.id = std::move(id);
  a.path = "2026-01/" + a.id + ".png";
  a.name = "pic.png";
  a.mime = "image/png";
  a.sha256 = std::string(64, 'a');
  a.hlc = "0000000000001-0000-dev-1";
  return a;
}

ValueMemberRow file_member(std::string entry, std::string attachment_id) {
  ValueMemberRow m;
  m.entry_id = std::move(entry);
  m.property_id = "files";
  m.kind = MemberKind::File;
  m.member_id = std::move(attachment_id);
  m.order_key = "a0";
  m.hlc = "0000000000001-0000-dev-1";
  return m;
}

DocumentRow document(std::string entry, std::string markdown) {
  DocumentRow d;
  d.entry_id = std::move(entry);
  d.property_id = "body";
  d.markdown = std::move(markdown);
  d.hlc = "0000000000001-0000-dev-1";
  return d;
}

// Collection "c1" holds the readable entry "mine" and the Hidden entry "secret"; "secret" holds
// the file f-hidden, "other" (readable) holds f-open.
class FileLinks : public case_test::CaseTest {
 protected:
  void SetUp() override {
    CaseTest::SetUp();
    seed_collection(case_test::collection_row("c1", "Notes"));
    seed_property(case_test::property_row("files", "c1", "Files", PropertyKind::Media));
    seed_property(case_test::property_row("body", "c1", "Body", PropertyKind::Document));
    seed_entry(case_test::entry_row("mine", "c1", "Mine"));
    seed_entry(case_test::entry_row("other", "c1", "Other"));
    EntryRow secret = case_test::entry_row("secret", "c1", "Secret");
    secret.hidden = true;
    seed_entry(secret);
    seed([](Connection& c) {
      for (auto id : {kHiddenFile, kOpenFile})
        ASSERT_TRUE(store_attachment_row(c, Side::Main, attachment(std::string(id))));
      ASSERT_TRUE(store_value_member_row(c, file_member("secret", std::string(kHiddenFile))));
      ASSERT_TRUE(store_value_member_row(c, file_member("other", std::string(kOpenFile))));
    });
  }

  // Runs `f` in a write that is then rolled back, and gives its result.
  template <class T>
  Result<T> rolled_back(const std::function<Result<T>(Connection&)>& f) {
    std::optional<Result<T>> out;
    (void)engine().write([&](Connection& c) -> Result<bool> {
      out.emplace(f(c));
      return fail(EngineError::make(ErrorCode::Internal, "roll back", ""));
    });
    return std::move(*out);
  }
  // Notes "mine", lets `change` link files into it as rows of a command would, then compares.
  Result<void> link_into_mine(FileLinkCheck& check, const std::function<void(Connection&)>& change) {
    return rolled_back<void>([&](Connection& c) -> Result<void> {
      if (auto r = note_item_files(check, c, {Kind::Entry, "mine"}); !r) return r;
      change(c);
      return check_new_file_links(check, c);
    });
  }

  FileLinkCheck ai_check() { return FileLinkCheck{Actor::make(schema::ActorKind::Mcp, "Claude", "dev-1"), {}, {}}; }
};

TEST_F(FileLinks, LinkingAFileOnlyAHiddenEntryUsesIsRefused) {
  struct Case {
    std::string_view name;
    std::function<void(Connection&)> change;
  };
  const Case cases[] = {
      {"file value", [](Connection& c) { ASSERT_TRUE(store_value_member_row(c, file_member("mine", "f-hidden"))); }},
      {"document link",
       [](Connection& c) {
         ASSERT_TRUE(store_document_row(c, document("mine", "see twk://attachment/f-hidden"), {}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileLinkCheck check = ai_check();
    auto r = link_into_mine(check, c.change);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Refused);
    EXPECT_EQ(r.error().message, "This links a file that you may not read here, so the change was not made.");
    EXPECT_EQ(r.error().fix, "Leave the file out. The person can add it in the app.");
    EXPECT_TRUE(check.items.empty());
  }
  // The person may link it: the Hidden entry is open to her.
  FileLinkCheck person{Actor::user("dev-1"), {}, {}};
  EXPECT_TRUE(link_into_mine(person, cases[0].change));
}

TEST_F(FileLinks, FilesReadableElsewhereOrAddedByTheBatchMayBeLinked) {
  FileLinkCheck open = ai_check();
  EXPECT_TRUE(link_into_mine(
      open, [](Connection& c) { ASSERT_TRUE(store_value_member_row(c, file_member("mine", "f-open"))); }));

  // Added and linked in one batch: nothing else uses the new file yet.
  FileLinkCheck added = ai_check();
  auto r = rolled_back<void>([&](Connection& c) -> Result<void> {
    if (auto n = note_item_files(added, c, {Kind::Entry, "mine"}); !n) return n;
    const std::vector<RowChange> rows = {
        RowChange(TableChange<AttachmentRow>{RowOp::Put, "f-new", attachment("f-new")}),
        RowChange(TableChange<ValueMemberRow>{RowOp::Put, "mine:files:file:f-new", file_member("mine", "f-new")})};
    EXPECT_TRUE(store_attachment_row(c, Side::Main, attachment("f-new")));
    EXPECT_TRUE(store_value_member_row(c, file_member("mine", "f-new")));
    return check_command_file_links(added, c, rows);
  });
  EXPECT_TRUE(r) << r.error().text();
  EXPECT_TRUE(added.added.contains("f-new"));

  // A file nothing uses is readable through no place.
  auto unused = engine().read([&](Connection& c) { return may_use_attachment(ai_check(), c, "f-unused"); });
  ASSERT_TRUE(unused);
  EXPECT_FALSE(*unused);
  auto mine = engine().read([&](Connection& c) { return may_use_attachment(added, c, "f-new"); });
  EXPECT_TRUE(mine && *mine);
}

TEST_F(FileLinks, RemovingALinkOrKeepingOneIsNeverRefused) {
  seed([](Connection& c) { ASSERT_TRUE(store_value_member_row(c, file_member("mine", "f-hidden"))); });
  FileLinkCheck check = ai_check();
  // The entry linked the file before the batch: changing it twice compares with that first state.
  EXPECT_TRUE(link_into_mine(check, [](Connection& c) {
    ASSERT_TRUE(store_document_row(c, document("mine", "twk://attachment/f-hidden"), {}));
  }));
  FileLinkCheck removal = ai_check();
  EXPECT_TRUE(link_into_mine(removal, [](Connection& c) {
    ASSERT_TRUE(c.execute_batch("DELETE FROM main.value_member WHERE entry_id = 'mine'"));
  }));
}

TEST(FileLinkItems, RowChangesNameTheItemWhoseLinksTheyChange) {
  EXPECT_EQ(row_change_item(RowChange(TableChange<ValueMemberRow>{RowOp::Delete, "e1:p:file:f", std::nullopt})),
            (FileLinkItem{Kind::Entry, "e1"}));
  EXPECT_EQ(row_change_item(RowChange(TableChange<DocumentRow>{RowOp::Put, "e2:p", document("e2", "")})),
            (FileLinkItem{Kind::Entry, "e2"}));
  EXPECT_EQ(row_change_item(RowChange(TableChange<CollectionRow>{RowOp::Put, "c1", std::nullopt})),
            (FileLinkItem{Kind::Collection, "c1"}));
  EXPECT_EQ(row_change_item(RowChange(TableChange<TagRow>{RowOp::Put, "t", std::nullopt})), std::nullopt);
}

// The file-link checks wired into the Writer's guard hooks as the installed services wire them:
// each item noted when its first change is checked, the comparison in the line check.
struct FileLinkGuard : WriteChecks {
  std::optional<std::string> subject_of(const RowChange& change) const override {
    const auto item = row_change_item(change);
    if (!item) return std::nullopt;
    return (item->kind == Kind::Entry ? "entry:" : "collection:") + item->id;
  }
  std::string entry_subject(std::string_view id) const override { return "entry:" + std::string(id); }
  Result<void> check_subject(Connection& conn, const Actor& actor, std::string_view subject) override {
    check.caller = actor;
    const bool entry = subject.starts_with("entry:");
    const std::string id(subject.substr(subject.find(':') + 1));
    return note_item_files(check, conn, {entry ? Kind::Entry : Kind::Collection, id});
  }
  Result<void> check_line(Connection& conn, const Actor& actor, const Command&,
                          const std::vector<RowChange>& rows) override {
    check.caller = actor;
    return check_command_file_links(check, conn, rows);
  }
  FileLinkCheck check;
};

class GuardedServices : public case_test::AiBatchesUnchecked {
 public:
  WriteChecks* write_checks() override { return &guard; }
  FileLinkGuard guard;
};

TEST_F(FileLinks, AnAisBatchThroughTheWriterIsCheckedLineByLine) {
  auto services = std::make_shared<GuardedServices>();
  engine().set_write_services(services);
  const Actor mcp = Actor::make(schema::ActorKind::Mcp, "Claude", "dev-1");

  auto hidden = apply_as(mcp, {R"({"op":"editDocument","entryId":"mine","propertyId":"body",)"
                               R"("edit":{"type":"replaceMarkdown","markdown":"twk://attachment/f-hidden"}})"});
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message, "This links a file that you may not read here, so the change was not made.");
  EXPECT_EQ(count("document"), 0);

  services->guard.check = {};
  auto added = apply_as(
      mcp, {R"({"op":"addAttachment","id":"f-new","path":"2026-01/f-new.png","name":"p.png","mime":"image/png",)"
            R"("size":1,"sha256":")" +
                std::string(64, 'b') + R"("})",
            R"({"op":"editDocument","entryId":"mine","propertyId":"body",)"
            R"("edit":{"type":"replaceMarkdown","markdown":"twk://attachment/f-new and twk://attachment/f-open"}})"});
  ASSERT_TRUE(added) << added.error().text();
}

}  // namespace
}  // namespace tw::core
