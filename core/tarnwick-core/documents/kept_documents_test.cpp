// Pages kept open between writes: a write that takes its document from the store must store the
// same page (text and history) as a write that opens the stored bytes, whatever happened to the column in
// between (writes rolled back, undone, a sync apply); the store hands a document back only for
// the very bytes it exported or read, and within its limits.
#include "core/tarnwick-core/documents/kept_documents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/tarnwick-core/documents/documents.h"
#include "core/tarnwick-core/documents/vorn_text.h"

namespace tw::core {
namespace {

constexpr KeptDocuments::Limits kKeepEveryPage{0, 4, 64u << 20};
constexpr KeptDocuments::Limits kKeepNoPage{0, 0, 0};

const char* const kPagePieces[] = {"a", "the ", "caf\u00e9 ", "\u2014", "\u65e5\u672c", "\n", "\n\n", "river ", "\U0001F600"};

std::string page_piece(std::mt19937& rng) { return kPagePieces[rng() % std::size(kPagePieces)]; }

// The byte offsets where a character starts, and the end.
std::vector<std::size_t> char_starts(const std::string& s) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) at.push_back(i);
  return at;
}

// A person's edit: a few characters put in, taken out or replaced somewhere, now and then a
// whole paragraph pasted.
std::string person_edit(const std::string& s, std::mt19937& rng) {
  const std::vector<std::size_t> at = char_starts(s);
  const std::size_t i = rng() % at.size();
  const std::size_t from = at[i], to = at[std::min(at.size() - 1, i + rng() % 4)];
  std::string put;
  const int pieces = rng() % 10 == 0 ? 200 : static_cast<int>(rng() % 3);
  for (int i = 0; i < pieces; ++i) put += page_piece(rng);
  return s.substr(0, from) + put + s.substr(to);
}

std::string kept_page_text(const std::optional<Blob>& stored) {
  auto doc = open_document(stored, 1);
  EXPECT_TRUE(doc) << doc.error().text();
  if (!doc) return {};
  auto text = markdown_text(*doc);
  return text ? text->to_string().value_or("") : "";
}

// Two stored states hold the same page when they read back the same text and the same history:
// the same version, and the same changes, byte for byte, when all of them are exported. (Their
// snapshots differ in how the current text is cut into runs: a page kept open holds the runs its
// edits made, one opened from a snapshot holds them joined.)
void expect_same_page(const std::optional<Blob>& a, const std::optional<Blob>& b) {
  KeptDocuments none(kKeepNoPage);
  EXPECT_EQ(kept_page_text(a), kept_page_text(b));
  EXPECT_EQ(document_version(a, none), document_version(b, none));
  auto changes_a = document_updates_since(a, std::nullopt, none);
  auto changes_b = document_updates_since(b, std::nullopt, none);
  ASSERT_TRUE(changes_a && changes_b);
  EXPECT_EQ(changes_a->updates, changes_b->updates);
}

// One stored column and the values it held, as the engine keeps them, written through `store`.
struct KeptColumn {
  KeptDocuments store;
  std::optional<Blob> stored;
  std::vector<std::optional<Blob>> held{std::nullopt};

  explicit KeptColumn(KeptDocuments::Limits limits) : store(limits) {}

  Result<DocumentText> write(uint64_t peer, std::string_view markdown) {
    return set_document_markdown(stored, peer, markdown, store);
  }
  void set(std::optional<Blob> next) {
    stored = std::move(next);
    held.push_back(stored);
  }
};

enum class KeptStep { Edit, RolledBack, Undo, SyncApply, SameText, Read };

TEST(KeptDocuments, WritesThroughKeptPagesStoreTheSamePageAsOpeningTheBytes) {
  std::size_t taken = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    KeptColumn kept(kKeepEveryPage), opened(kKeepNoPage);
    std::string text;
    for (int i = 0; i < 40; ++i) text += page_piece(rng);
    for (int i = 0; i < 40; ++i) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " step " << i);
      const auto step = i < 2 ? KeptStep::Edit : static_cast<KeptStep>(rng() % 6);
      const uint64_t peer = 2 + rng() % 3;
      switch (step) {
        case KeptStep::Edit:
        case KeptStep::RolledBack:
        case KeptStep::SameText: {
          const std::string next = step == KeptStep::SameText ? text : person_edit(text, rng);
          auto a = kept.write(peer, next);
          auto b = opened.write(peer, next);
          ASSERT_TRUE(a && b);
          ASSERT_EQ(a->markdown, next);
          ASSERT_EQ(a->markdown, b->markdown);
          expect_same_page(a->snapshot, b->snapshot);
          if (step == KeptStep::RolledBack) break;  // the transaction is taken back: the column keeps its bytes
          kept.set(std::move(a->snapshot));
          opened.set(std::move(b->snapshot));
          text = next;
          break;
        }
        case KeptStep::Undo: {
          const std::size_t back = rng() % kept.held.size();
          kept.set(kept.held[back]);
          opened.set(opened.held[back]);
          text = kept_page_text(opened.stored);
          break;
        }
        case KeptStep::SyncApply: {
          // Another device's edit of the same page arrives as an update and is merged in.
          KeptDocuments none(kKeepNoPage);
          auto there = set_document_markdown(opened.stored, 9, person_edit(text, rng), none);
          ASSERT_TRUE(there);
          auto here = document_version(opened.stored);
          ASSERT_TRUE(here);
          auto update = document_updates_since(there->snapshot, *here);
          ASSERT_TRUE(update);
          auto a = import_document_update(kept.stored, peer, update->updates, kept.store);
          auto b = import_document_update(opened.stored, peer, update->updates, opened.store);
          ASSERT_TRUE(a && b);
          expect_same_page(a->snapshot, b->snapshot);
          text = a->markdown;
          kept.set(std::move(a->snapshot));
          opened.set(std::move(b->snapshot));
          break;
        }
        case KeptStep::Read: {
          // What sync reads of a page: its version, and what an earlier version lacks.
          const std::optional<Blob> since = kept.held[rng() % kept.held.size()];
          KeptDocuments none(kKeepNoPage);
          auto since_version = since ? document_version(since, none) : Result<Blob>(Blob{0x00});
          ASSERT_TRUE(since_version);
          auto a = document_updates_since(kept.stored, *since_version, kept.store);
          auto b = document_updates_since(opened.stored, *since_version, opened.store);
          ASSERT_TRUE(a && b);
          EXPECT_EQ(a->updates, b->updates);
          EXPECT_EQ(a->version, b->version);
          auto va = document_version(kept.stored, kept.store);
          auto vb = document_version(opened.stored, opened.store);
          ASSERT_TRUE(va && vb);
          EXPECT_EQ(*va, *vb);
          break;
        }
      }
      expect_same_page(kept.stored, opened.stored);
      ASSERT_EQ(kept_page_text(kept.stored), text);
      if (HasFailure()) return;
    }
    taken += kept.store.taken();
    EXPECT_EQ(opened.store.taken(), 0u);
  }
  EXPECT_GT(taken, 100u) << "the sequences should mostly write through kept pages";
}

TEST(KeptDocuments, AFailedWriteDropsItsPageAndFailsAsWithoutIt) {
  using Write = std::function<Result<DocumentText>(const std::optional<Blob>&, KeptDocuments&)>;
  const Blob garbage{0x76, 0x6f, 0x72, 0x6e, 1, 2, 3};
  const std::pair<const char*, Write> failing[] = {
      {"a refused peer",
       [](const std::optional<Blob>& stored, KeptDocuments& kept) {
         return set_document_markdown(stored, kReservedDocumentPeer, "one\n", kept);
       }},
      {"an update that is no export",
       [&](const std::optional<Blob>& stored, KeptDocuments& kept) {
         return import_document_update(stored, 4, garbage, kept);
       }},
  };
  for (const auto& [what, write] : failing) {
    SCOPED_TRACE(what);
    KeptColumn kept(kKeepEveryPage), opened(kKeepNoPage);
    for (KeptColumn* c : {&kept, &opened}) {
      auto first = c->write(3, "one\ntwo\n");
      ASSERT_TRUE(first);
      c->set(std::move(first->snapshot));
    }
    ASSERT_EQ(kept.store.documents(), 1u);
    auto a = write(kept.stored, kept.store);
    auto b = write(opened.stored, opened.store);
    ASSERT_FALSE(a);
    ASSERT_FALSE(b);
    EXPECT_EQ(a.error(), b.error());
    EXPECT_EQ(kept.store.taken(), 1u);
    EXPECT_EQ(kept.store.documents(), 0u) << "a document a failed write touched is not kept";
    // The next write opens the stored bytes again and stores what the other column stores.
    auto again = kept.write(4, "one\n");
    auto other = opened.write(4, "one\n");
    ASSERT_TRUE(again && other);
    EXPECT_EQ(again->markdown, "one\n");
    expect_same_page(again->snapshot, other->snapshot);
    EXPECT_EQ(kept.store.taken(), 1u);
  }
}

TEST(KeptDocuments, ThePlainGatewayKeepsLargePagesInTheProcessStore) {
  std::mt19937 rng(3);
  std::string large;
  while (large.size() < (200u << 10)) large += static_cast<char>(rng() % 10 == 0 ? '\n' : 'a' + rng() % 26);
  struct Case {
    const char* what;
    std::string text;
    bool kept;
  };
  const Case cases[] = {{"a large page", large, true}, {"a short page", "one\ntwo\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kept_documents().clear();
    auto first = set_document_markdown(std::nullopt, 3, c.text);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->snapshot.size() >= KeptDocuments::Limits{}.min_stored_bytes, c.kept);
    const std::size_t taken = kept_documents().taken();
    auto version = document_version(first->snapshot);
    auto second = set_document_markdown(first->snapshot, 4, c.text + "x");
    ASSERT_TRUE(version && second);
    EXPECT_EQ(kept_documents().taken() - taken, c.kept ? 2u : 0u) << "the read and the write take the page";
    EXPECT_EQ(second->markdown, c.text + "x");
  }
  kept_documents().clear();
}

vorn::VornDoc kept_empty_document() {
  auto doc = open_document(std::nullopt, 1);
  EXPECT_TRUE(doc);
  return std::move(*doc);
}

TEST(KeptDocuments, APageIsHandedBackOnlyForItsVeryBytesAndWithinTheLimits) {
  const Blob bytes{1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* what;
    KeptDocuments::Limits limits;
    Blob asked;
    bool handed;
  };
  const Case cases[] = {
      {"the very bytes", kKeepEveryPage, bytes, true},
      {"the last byte differs", kKeepEveryPage, {1, 2, 3, 4, 5, 6, 7, 9}, false},
      {"one byte short", kKeepEveryPage, {1, 2, 3, 4, 5, 6, 7}, false},
      {"one byte more", kKeepEveryPage, {1, 2, 3, 4, 5, 6, 7, 8, 8}, false},
      {"no bytes", kKeepEveryPage, {}, false},
      {"smaller than kept pages", {9, 4, 64}, bytes, false},
      {"as large as kept pages", {8, 4, 64}, bytes, true},
      {"larger than every kept page together", {0, 4, 7}, bytes, false},
      {"no page is kept", kKeepNoPage, bytes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeptDocuments store(c.limits);
    store.keep(bytes, {kept_empty_document(), "text"});
    auto page = store.take(c.asked);
    ASSERT_EQ(page.has_value(), c.handed);
    if (!page) continue;
    EXPECT_EQ(page->markdown, "text");
    EXPECT_FALSE(store.take(c.asked)) << "a page is handed back once";
    EXPECT_EQ(store.documents(), 0u);
  }
}

TEST(KeptDocuments, TheLeastRecentlyKeptPagesGoFirst) {
  struct Case {
    const char* what;
    KeptDocuments::Limits limits;
    std::vector<bool> left;  // of the pages kept with 4, 5 and 6 bytes
  };
  const Case cases[] = {
      {"two documents", {0, 2, 64}, {false, true, true}},
      {"eleven bytes", {0, 4, 11}, {false, true, true}},
      {"ten bytes", {0, 4, 10}, {false, false, true}},
      {"fifteen bytes", {0, 4, 15}, {true, true, true}},
      {"one document", {0, 1, 64}, {false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeptDocuments store(c.limits);
    for (uint8_t n = 4; n <= 6; ++n) store.keep(Blob(n, n), {kept_empty_document(), {}});
    for (uint8_t n = 4; n <= 6; ++n) EXPECT_EQ(store.take(Blob(n, n)).has_value(), c.left[n - 4]) << int(n);
  }
  KeptDocuments store(kKeepEveryPage);
  store.keep(Blob(4, 4), {kept_empty_document(), {}});
  store.clear();
  EXPECT_EQ(store.documents(), 0u);
  EXPECT_FALSE(store.take(Blob(4, 4)));
}

}  // namespace
}  // namespace tw::core
