/*
 * Tests that a change may not bring in a link to a file its caller cannot read, first by calling
 * the check functions directly and then through the writer. The direct tests note the entry
 * "mine", change it and compare, inside a write that is rolled back, so the seeded data stays the
 * same from one case to the next. A separate table test maps row changes to items without a
 * database. The last test plugs the checks into the writer's hooks and sends JSON commands, which
 * shows that the order of calls holds there as well.
 */
#include "core/tarnwick-core/privacy/file_links.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core {

// gtest finds this by argument-dependent lookup, which does not look into the unnamed namespace
// below, so it has to stand outside. A failed comparison then prints text such as "entry e1".
void PrintTo(const FileLinkItem& item, std::ostream* os) {
  *os << (item.kind == FileLinkItem::Kind::Entry ? "entry " : "collection ") << item.id;
}

namespace {

using Kind = FileLinkItem::Kind;

// The tests also write both ids out in links and JSON, so a new value here has to be carried over
// there.
constexpr std::string_view kHiddenFile = "f-hidden";
constexpr std::string_view kOpenFile = "f-open";

AttachmentRow attachment(std::string id) {
  AttachmentRow a;
  a.id = std::move(id);
  // Reads a.id because the parameter has already been moved from. "f-new" gives the path
  // "2026-01/f-new.png".
  a.path = "2026-01/" + a.id + ".png";
  a.name = "pic.png";
  a.mime = "image/png";
  a.sha256 = std::string(64, 'a');
  a.hlc = "0000000000001-0000-dev-1";
  return a;
}

// The property id is the "files" property that SetUp seeds on the collection, just as document
// uses "body".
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
  // The base SetUp comes first, since the seeding helpers work on what it prepares. The collection
  // is seeded before its properties and entries, and the file rows come last.
  void SetUp() override {
    CaseTest::SetUp();
    seed_collection(case_test::collection_row("c1", "Notes"));
    seed_property(case_test::property_row("files", "c1", "Files", PropertyKind::Media));
    seed_property(case_test::property_row("body", "c1", "Body", PropertyKind::Document));
    seed_entry(case_test::entry_row("mine", "c1", "Mine"));
    seed_entry(case_test::entry_row("other", "c1", "Other"));
    EntryRow secret = case_test::entry_row("secret", "c1", "Secret");
    // This flag is the one difference between "secret" and the other entries, so it alone decides
    // how the two files are judged.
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
    // Keeps the result outside the lambda, because the write itself is made to fail and its own
    // result says nothing about f.
    std::optional<Result<T>> out;
    (void)engine().write([&](Connection& c) -> Result<bool> {
      // f has finished by the time the error is returned, so its reads saw its own changes even
      // though they are then undone.
      out.emplace(f(c));
      return fail(EngineError::make(ErrorCode::Internal, "roll back", ""));
    });
    return std::move(*out);
  }
  // Notes "mine", lets `change` link files into it as rows of a command would, then compares.
  Result<void> link_into_mine(FileLinkCheck& check, const std::function<void(Connection&)>& change) {
    // The order is what is being tested: noting after the change would put the new link into the
    // first state, and the comparison would find nothing.
    return rolled_back<void>([&](Connection& c) -> Result<void> {
      if (auto r = note_item_files(check, c, {Kind::Entry, "mine"}); !r) return r;
      change(c);
      return check_new_file_links(check, c);
    });
  }

  // An mcp caller with nothing noted or added yet. Each case takes a fresh one, because added ids
  // would carry over.
  FileLinkCheck ai_check() { return FileLinkCheck{Actor::make(schema::ActorKind::Mcp, "Claude", "dev-1"), {}, {}}; }
};

TEST_F(FileLinks, LinkingAFileOnlyAHiddenEntryUsesIsRefused) {
  struct Case {
    std::string_view name;
    std::function<void(Connection&)> change;
  };
  // The two ways an entry can link a file: a member row, and a link inside a document's Markdown.
  // Both must end in the same refusal.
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
    // "mine" goes from no links to f-hidden. With "mine" itself left out, the one remaining user
    // is the Hidden entry, so the file is not readable for this caller.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Refused);
    EXPECT_EQ(r.error().message, "This links a file that you may not read here, so the change was not made.");
    EXPECT_EQ(r.error().fix, "Leave the file out. The person can add it in the app.");
    // The items are emptied even though the comparison ended in a refusal.
    EXPECT_TRUE(check.items.empty());
  }
  // The person may link it: the Hidden entry is open to her.
  FileLinkCheck person{Actor::user("dev-1"), {}, {}};
  // The same change as the first case with another actor, so the difference lies in the caller and
  // not in the link.
  EXPECT_TRUE(link_into_mine(person, cases[0].change));
}

TEST_F(FileLinks, FilesReadableElsewhereOrAddedByTheBatchMayBeLinked) {
  // f-open is also used by "other", which this caller may read, so a second link gives away
  // nothing new.
  FileLinkCheck open = ai_check();
  EXPECT_TRUE(link_into_mine(
      open, [](Connection& c) { ASSERT_TRUE(store_value_member_row(c, file_member("mine", "f-open"))); }));

  // Added and linked in one batch: nothing else uses the new file yet.
  FileLinkCheck added = ai_check();
  auto r = rolled_back<void>([&](Connection& c) -> Result<void> {
    if (auto n = note_item_files(added, c, {Kind::Entry, "mine"}); !n) return n;
    // These rows tell the check what the command did; the two store calls below make the actual
    // change. Both have to describe the same thing.
    const std::vector<RowChange> rows = {
        RowChange(TableChange<AttachmentRow>{RowOp::Put, "f-new", attachment("f-new")}),
        RowChange(TableChange<ValueMemberRow>{RowOp::Put, "mine:files:file:f-new", file_member("mine", "f-new")})};
    EXPECT_TRUE(store_attachment_row(c, Side::Main, attachment("f-new")));
    EXPECT_TRUE(store_value_member_row(c, file_member("mine", "f-new")));
    // Without the attachment row in the list this would be refused, because the one user of f-new
    // is "mine", the entry that newly links it.
    return check_command_file_links(added, c, rows);
  });
  EXPECT_TRUE(r) << r.error().text();
  EXPECT_TRUE(added.added.contains("f-new"));

  // A file nothing uses is readable through no place.
  auto unused = engine().read([&](Connection& c) { return may_use_attachment(ai_check(), c, "f-unused"); });
  ASSERT_TRUE(unused);
  EXPECT_FALSE(*unused);
  // The write was rolled back, so the database no longer holds f-new. The yes comes from the added
  // ids alone.
  auto mine = engine().read([&](Connection& c) { return may_use_attachment(added, c, "f-new"); });
  EXPECT_TRUE(mine && *mine);
}

TEST_F(FileLinks, RemovingALinkOrKeepingOneIsNeverRefused) {
  // Seeded outside the rolled-back write, so the link is there when "mine" is noted, in both
  // halves of the test.
  seed([](Connection& c) { ASSERT_TRUE(store_value_member_row(c, file_member("mine", "f-hidden"))); });
  FileLinkCheck check = ai_check();
  // The entry linked the file before the batch: changing it twice compares with that first state.
  EXPECT_TRUE(link_into_mine(check, [](Connection& c) {
    // The document adds a second link to a file already in the first state. The sets hold ids and
    // not places, so before and after are both {f-hidden}.
    ASSERT_TRUE(store_document_row(c, document("mine", "twk://attachment/f-hidden"), {}));
  }));
  FileLinkCheck removal = ai_check();
  EXPECT_TRUE(link_into_mine(removal, [](Connection& c) {
    // The links go from {f-hidden} to none. The comparison walks the present links, so a lost one
    // is not looked at.
    ASSERT_TRUE(c.execute_batch("DELETE FROM main.value_member WHERE entry_id = 'mine'"));
  }));
}

// Needs no fixture, because the mapping reads the change alone.
TEST(FileLinkItems, RowChangesNameTheItemWhoseLinksTheyChange) {
  // Starts as a file member and has its kind replaced, so the put case below shows that the kind
  // in the row rules out an owner.
  ValueMemberRow tag_member = file_member("e3", "t3");
  tag_member.kind = MemberKind::Tag;
  struct Case {
    std::string_view name;
    RowChange change;
    std::optional<FileLinkOwner> owner;
  };
  // Deletes carry no row and test the reading of keys; puts of members and documents test the row.
  // The collection put has no row either, since its id is enough.
  const Case cases[] = {
      {"file member removed", RowChange(TableChange<ValueMemberRow>{RowOp::Delete, "e1:p1:file:a7", std::nullopt}),
       FileLinkOwner{Kind::Entry, "e1"}},
      {"tag member removed", RowChange(TableChange<ValueMemberRow>{RowOp::Delete, "e1:p1:tag:t3", std::nullopt}),
       std::nullopt},
      {"member key too short", RowChange(TableChange<ValueMemberRow>{RowOp::Delete, "e1:p1:file", std::nullopt}),
       std::nullopt},
      {"kind in other case", RowChange(TableChange<ValueMemberRow>{RowOp::Delete, "e1:p1:File:a7", std::nullopt}),
       std::nullopt},
      {"file member put", RowChange(TableChange<ValueMemberRow>{RowOp::Put, "e4:files:file:a1", file_member("e4", "a1")}),
       FileLinkOwner{Kind::Entry, "e4"}},
      {"tag member put", RowChange(TableChange<ValueMemberRow>{RowOp::Put, "e3:files:tag:t3", tag_member}),
       std::nullopt},
      {"document put", RowChange(TableChange<DocumentRow>{RowOp::Put, "e2:p", document("e2", "")}),
       FileLinkOwner{Kind::Entry, "e2"}},
      {"document removed", RowChange(TableChange<DocumentRow>{RowOp::Delete, "e5:body", std::nullopt}),
       FileLinkOwner{Kind::Entry, "e5"}},
      {"document key without colon", RowChange(TableChange<DocumentRow>{RowOp::Delete, "e5", std::nullopt}),
       std::nullopt},
      {"collection", RowChange(TableChange<CollectionRow>{RowOp::Put, "c1", std::nullopt}),
       FileLinkOwner{Kind::Collection, "c1"}},
      {"collection removed", RowChange(TableChange<CollectionRow>{RowOp::Delete, "c2", std::nullopt}),
       FileLinkOwner{Kind::Collection, "c2"}},
      {"value", RowChange(TableChange<ValueRow>{RowOp::Delete, "e1:p1", std::nullopt}), std::nullopt},
      {"tag", RowChange(TableChange<TagRow>{RowOp::Put, "t", std::nullopt}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_link_owner_of_change(c.change), c.owner);
  }
}

TEST_F(FileLinks, AnItemsLinkedFilesAreEachListedOnce) {
  seed([](Connection& c) {
    // a9 is linked three times in all: by this member and by two link spellings in the document.
    ASSERT_TRUE(store_value_member_row(c, file_member("mine", "a9")));
    ASSERT_TRUE(store_document_row(c, document("mine", "twk://attachment/a9 and tarnwick-attachment:a9, "
                                                       "twk://attachment/a2"),
                                   {}));
  });
  auto linked = engine().read([](Connection& c) { return attachments_linked_by(c, {Kind::Entry, "mine"}); });
  ASSERT_TRUE(linked) << linked.error().text();
  // The result is a set, so a9 appears once and a2 is added from the document.
  EXPECT_EQ(*linked, (std::set<std::string>{"a2", "a9"}));
  // A collection without a description, and items that do not exist, link nothing.
  for (const FileLinkOwner& owner : {FileLinkOwner{Kind::Collection, "c1"}, FileLinkOwner{Kind::Collection, "gone"},
                                     FileLinkOwner{Kind::Entry, "gone"}}) {
    auto none = engine().read([&](Connection& c) { return attachments_linked_by(c, owner); });
    ASSERT_TRUE(none) << none.error().text();
    // An item without links gives an empty set and not an error, so a new item can be noted before
    // it exists.
    EXPECT_TRUE(none->empty()) << owner.id;
  }
}

// The file-link checks wired into the Writer's guard hooks as the installed services wire them:
// each item noted when its first change is checked, the comparison in the line check.
struct FileLinkGuard : WriteChecks {
  // Turns the item into a text that check_subject takes apart again, so the two prefixes must
  // match there. A change that cannot touch file links has no subject.
  std::optional<std::string> subject_of(const RowChange& change) const override {
    const auto item = file_link_owner_of_change(change);
    if (!item) return std::nullopt;
    return (item->kind == Kind::Entry ? "entry:" : "collection:") + item->id;
  }
  // Must give the same text as subject_of does for an entry, or one entry would go by two names.
  std::string entry_subject(std::string_view id) const override { return "entry:" + std::string(id); }
  Result<void> check_subject(Connection& conn, const Actor& actor, std::string_view subject) override {
    // One check object serves every call, so the caller is set anew each time before it is used.
    check.caller = actor;
    const bool entry = subject.starts_with("entry:");
    // Cuts at the first colon, so "entry:mine" gives "mine" and an id with colons of its own stays
    // whole.
    const std::string id(subject.substr(subject.find(':') + 1));
    return note_item_files(check, conn, {entry ? Kind::Entry : Kind::Collection, id});
  }
  // Runs the comparison for one command. The ids it adds stay in the check, which lets a later
  // command link them.
  Result<void> check_line(Connection& conn, const Actor& actor, const Command&,
                          const std::vector<RowChange>& rows) override {
    check.caller = actor;
    return check_command_file_links(check, conn, rows);
  }
  FileLinkCheck check;
};

class GuardedServices : public case_test::AiBatchesUnchecked {
 public:
  // Gives out a pointer to a member, so these services must live as long as the writer uses it.
  WriteChecks* write_checks() override { return &guard; }
  FileLinkGuard guard;
};

TEST_F(FileLinks, AnAisBatchThroughTheWriterIsCheckedLineByLine) {
  auto services = std::make_shared<GuardedServices>();
  engine().set_write_services(services);
  const Actor mcp = Actor::make(schema::ActorKind::Mcp, "Claude", "dev-1");

  // Replaces the Markdown of a document that does not exist yet, so the first state of "mine" has
  // no links and f-hidden is new.
  auto hidden = apply_as(mcp, {R"({"op":"editDocument","entryId":"mine","propertyId":"body",)"
                               R"("edit":{"type":"replaceMarkdown","markdown":"twk://attachment/f-hidden"}})"});
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message, "This links a file that you may not read here, so the change was not made.");
  // The refusal comes after the document was changed, so a count of 0 shows that the change was
  // undone.
  EXPECT_EQ(count("document"), 0);

  // Starts the next batch with an empty check, since a FileLinkCheck is meant for one batch.
  services->guard.check = {};
  // The first command puts f-new among the added ids, and the second links it. f-open passes by
  // the other rule, being readable through "other".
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
