// Authors typing into one text at once, each in a document of their own, every edit's update blob
// delivered to the others once its dependencies are in, in random orders. A text's difference is
// read from a tracker that each document keeps from one import to the next, so every import,
// checkout and refused import in between must leave each document's text equal to the text a new
// document gets from that document's whole history.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/btree/instances.h"
#include "crdt/btree/navigation.h"
#include "crdt/doc/handler.h"
#include "crdt/doc/typing_authors_for_test.h"
#include "crdt/doc/vorn_doc.h"

namespace vorn {
namespace {

// The code points of a UTF-8 text.
std::uint64_t typed_code_points(std::string_view s) {
  std::uint64_t n = 0;
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
  return n;
}

// The text a new document shows after taking `doc`'s whole history as one blob.
std::string text_loaded_anew(VornDoc& doc) {
  auto blob = doc.export_with_mode(ExportMode{ExportMode::Updates{VersionVector{}}});
  EXPECT_TRUE(blob.has_value());
  auto fresh = VornDoc::create();
  EXPECT_TRUE(fresh && fresh->import_update_blob(*blob));
  return typed_text_of(*fresh);
}

TEST(ConcurrentTextImport, EveryDocumentMatchesItsHistoryAfterEachImport) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    constexpr int kAuthors = 3;
    std::vector<TypingAuthor> authors;
    ASSERT_NO_FATAL_FAILURE(add_typing_authors(authors, kAuthors));
    std::vector<std::vector<std::uint8_t>> blobs;
    for (int step = 0; step < 240; ++step) {
      TypingAuthor& me = authors[rng() % kAuthors];
      const int who = static_cast<int>(&me - authors.data());
      const int what = static_cast<int>(rng() % 8);
      if (what < 4) {
        // An edit at the version this author holds: a few letters in, sometimes some out.
        TextHandler text = *TextHandler::root(me.doc, "t");
        const std::uint64_t len = *text.len_unicode();
        if (len > 3 && rng() % 3 == 0) {
          const std::uint64_t at = rng() % (len - 2);
          ASSERT_TRUE(text.remove(at, 1 + rng() % 2));
        }
        const std::uint64_t at = rng() % (*text.len_unicode() + 1);
        ASSERT_TRUE(text.insert(at, std::string(1 + rng() % 3, static_cast<char>('a' + who))));
        me.sent.clear();
        ASSERT_TRUE(me.doc.commit());
        ASSERT_FALSE(me.sent.empty());
        blobs.push_back(std::move(me.sent));
        for (TypingAuthor& a : authors) a.seen.push_back(&a == &me);
        continue;
      }
      if (what == 7 && me.doc.oplog_frontiers().size() != 0) {
        // A look at an earlier version and back: the checkouts share the kept tracker.
        auto back = me.doc.export_with_mode(ExportMode{ExportMode::Updates{VersionVector{}}});
        ASSERT_TRUE(back.has_value());
        const Frontiers latest = me.doc.oplog_frontiers();
        ASSERT_TRUE(me.doc.checkout(Frontiers()));
        ASSERT_TRUE(me.doc.attach());
        ASSERT_EQ(me.doc.oplog_frontiers(), latest);
      }
      if (what == 6) {
        // A blob that is refused whole leaves the document as it was.
        std::vector<std::uint8_t> damaged = blobs.empty() ? std::vector<std::uint8_t>{1, 2, 3} : blobs[rng() % blobs.size()];
        damaged.resize(damaged.size() / 2);
        const std::string before = typed_text_of(me.doc);
        (void)me.doc.import_update_blob(damaged);
        ASSERT_EQ(typed_text_of(me.doc), before);
      }
      // A few of the blobs this author has not seen, each taken as soon as the import accepts it.
      for (std::size_t b = 0; b < blobs.size(); ++b) {
        if (me.seen[b] || rng() % 2) continue;
        ASSERT_TRUE(me.doc.import_update_blob(blobs[b]));
        me.seen[b] = true;
      }
      ASSERT_EQ(typed_text_of(me.doc), text_loaded_anew(me.doc));
    }
    for (TypingAuthor& a : authors) {
      for (std::size_t b = 0; b < blobs.size(); ++b) {
        if (!a.seen[b]) {
          ASSERT_TRUE(a.doc.import_update_blob(blobs[b]));
        }
      }
      ASSERT_EQ(typed_text_of(a.doc), text_loaded_anew(a.doc));
    }
    EXPECT_EQ(typed_text_of(authors[1].doc), typed_text_of(authors[0].doc));
    EXPECT_EQ(typed_text_of(authors[2].doc), typed_text_of(authors[0].doc));
  }
}

// Keystrokes typed on, one after another in one change or one commit each, load into a new
// document as the documents that took them one blob at a time show them, also where another
// author typed at the same place meanwhile, deleted some of them, or typed characters of several
// bytes.
TEST(ConcurrentTextImport, KeystrokesTypedOnLoadAsTheDocumentsShowThem) {
  struct Case {
    const char* name;
    bool one_commit_per_key;  // else every key of a burst in one commit
    const char* a_keys;
    const char* b_keys;
    bool b_deletes;
  };
  const Case cases[] = {
      {"a commit per key, both at one place", true, "hello", "world", false},
      {"a burst per commit, both at one place", false, "hello", "world", false},
      {"a commit per key, with backspaces", true, "typing", "on", true},
      {"a burst per commit, characters of several bytes", false, "h\xc3\xa9ll\xc3\xb6", "\xe2\x82\xac\xe2\x82\xac", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TypingAuthor> authors;
    ASSERT_NO_FATAL_FAILURE(add_typing_authors(authors, 2));
    TypingAuthor& a = authors[0];
    TypingAuthor& b = authors[1];
    TextHandler at_a = *TextHandler::root(a.doc, "t");
    TextHandler at_b = *TextHandler::root(b.doc, "t");
    ASSERT_TRUE(at_a.insert(0, "[]"));
    ASSERT_TRUE(a.doc.commit());
    ASSERT_TRUE(b.doc.import_update_blob(a.sent));
    // Both type into the brackets at once, each unaware of the other.
    std::vector<std::vector<std::uint8_t>> from_a, from_b;
    const auto type = [&](TypingAuthor& who, TextHandler& text, std::string_view keys, std::vector<std::vector<std::uint8_t>>& out) {
      std::uint64_t at = 1;
      for (std::size_t k = 0; k < keys.size();) {
        std::size_t n = 1;
        while (k + n < keys.size() && (static_cast<unsigned char>(keys[k + n]) & 0xC0) == 0x80) ++n;
        ASSERT_TRUE(text.insert(at++, std::string(keys.substr(k, n))));
        k += n;
        if (c.one_commit_per_key || k == keys.size()) {
          who.sent.clear();
          ASSERT_TRUE(who.doc.commit());
          out.push_back(who.sent);
        }
      }
    };
    ASSERT_NO_FATAL_FAILURE(type(a, at_a, c.a_keys, from_a));
    ASSERT_NO_FATAL_FAILURE(type(b, at_b, c.b_keys, from_b));
    if (c.b_deletes) {
      ASSERT_TRUE(at_b.remove(*at_b.len_unicode() - 2, 1));
      b.sent.clear();
      ASSERT_TRUE(b.doc.commit());
      from_b.push_back(b.sent);
    }
    ASSERT_NO_FATAL_FAILURE(type(a, at_a, c.a_keys, from_a));
    for (const auto& blob : from_b) ASSERT_TRUE(a.doc.import_update_blob(blob));
    for (const auto& blob : from_a) ASSERT_TRUE(b.doc.import_update_blob(blob));
    const std::string shown = typed_text_of(a.doc);
    EXPECT_EQ(typed_text_of(b.doc), shown);
    EXPECT_EQ(text_loaded_anew(a.doc), shown);
    EXPECT_EQ(text_loaded_anew(b.doc), shown);
    // Every key is in, once.
    EXPECT_EQ(*at_a.len_unicode(), 2 + 2 * typed_code_points(c.a_keys) + typed_code_points(c.b_keys) - (c.b_deletes ? 1 : 0));
  }
}

// Each import's calculation is told which containers the taken changes write, so it can read the
// text's difference from the kept tracker alone. A blob that arrives early waits; when the blob it
// waited for comes, both enter the history together, and the waiting one may write another text:
// both texts must then follow. Blobs come in random order, early ones included, and each edit
// writes one text or both.
TEST(ConcurrentTextImport, TextsWrittenByChangesThatStoppedWaitingFollowTheirHistory) {
  const auto texts_of = [](const VornDoc& doc) {
    return TextHandler::root(doc, "t")->to_string().value_or("<unreadable>") + "|" +
           TextHandler::root(doc, "u")->to_string().value_or("<unreadable>");
  };
  const auto loaded_anew = [&](VornDoc& doc) {
    auto blob = doc.export_with_mode(ExportMode{ExportMode::Updates{VersionVector{}}});
    EXPECT_TRUE(blob.has_value());
    auto fresh = VornDoc::create();
    EXPECT_TRUE(fresh && fresh->import_update_blob(*blob));
    return texts_of(*fresh);
  };
  for (unsigned seed : {11u, 12u, 13u, 14u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<TypingAuthor> authors;
    ASSERT_NO_FATAL_FAILURE(add_typing_authors(authors, 3));
    std::vector<std::vector<std::uint8_t>> blobs;
    std::size_t released_together = 0;
    for (int step = 0; step < 200; ++step) {
      TypingAuthor& me = authors[rng() % authors.size()];
      const int who = static_cast<int>(&me - authors.data());
      if (rng() % 2) {
        const unsigned which = rng() % 3;  // t, u or both
        for (const char* name : {"t", "u"}) {
          if ((which == 0 && name[0] == 'u') || (which == 1 && name[0] == 't')) continue;
          TextHandler text = *TextHandler::root(me.doc, name);
          ASSERT_TRUE(text.insert(rng() % (*text.len_unicode() + 1), std::string(1 + rng() % 2, static_cast<char>('a' + who))));
        }
        me.sent.clear();
        ASSERT_TRUE(me.doc.commit());
        blobs.push_back(std::move(me.sent));
        for (TypingAuthor& a : authors) a.seen.push_back(&a == &me);
        continue;
      }
      // Any blob not seen yet, early or not: an early one waits inside the document.
      std::vector<std::size_t> unseen;
      for (std::size_t b = 0; b < blobs.size(); ++b)
        if (!me.seen[b]) unseen.push_back(b);
      std::shuffle(unseen.begin(), unseen.end(), rng);
      unseen.resize(std::min<std::size_t>(unseen.size(), 1 + rng() % 3));
      for (std::size_t b : unseen) {
        const VersionVector before = me.doc.oplog_vv();
        auto outcome = me.doc.import_update_blob(blobs[b]);
        ASSERT_TRUE(outcome.has_value());
        me.seen[b] = true;
        // More than one change's worth of counters entered: waiting changes came in with it.
        std::int64_t grown = 0;
        const VersionVector after = me.doc.oplog_vv();
        for (const auto& [peer, end] : after.entries()) grown += end - std::max(before.counter_of(peer), 0);
        if (grown > 4) ++released_together;
        ASSERT_EQ(texts_of(me.doc), loaded_anew(me.doc)) << "blob " << b;
      }
    }
    EXPECT_GT(released_together, 5u);
  }
}

// The text `before` with a text event's delta applied (ASCII texts: one unit per byte).
std::string text_after_delta(const std::string& before, const TextDeltaRope& delta) {
  std::string out;
  std::size_t at = 0;
  delta.for_each([&](LeafIndex, const TextDeltaItem& item) {
    if (item.is_retain()) {
      const std::size_t n = std::min<std::size_t>(item.as_retain().len, before.size() - std::min(at, before.size()));
      out.append(before, at, n);
      at += item.as_retain().len;
      return;
    }
    out.append(item.as_replace().value.text());
    at += item.as_replace().del;
  });
  if (at < before.size()) out.append(before, at, std::string::npos);
  return out;
}

// Every import taken in causal order must tell its subscribers exactly the change it made to the
// text: the delta applied to the text before gives the text after, whether the import came from
// an author far behind (concurrent edits), from the one author typing on (a linear step) or on
// top of a merge of several heads.
TEST(ConcurrentTextImport, EachImportsTextEventTurnsTheTextBeforeIntoTheTextAfter) {
  struct Case {
    const char* name;
    int authors;
    int writers;        // authors 0..writers-1 type; the others only receive
    unsigned lag;       // at most this many of the blobs an author lacks are taken per turn
    unsigned delete_one_in;
  };
  const Case cases[] = {
      {"two writers far behind each other", 2, 2, 2, 3},
      {"one writer, two readers taking each edit at once", 3, 1, 1000, 4},
      {"three writers, readers of merges", 4, 3, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7);
    std::vector<TypingAuthor> authors;
    ASSERT_NO_FATAL_FAILURE(add_typing_authors(authors, c.authors));
    std::vector<std::vector<std::uint8_t>> blobs;
    std::vector<std::size_t> taken(static_cast<std::size_t>(c.authors), 0);  // blobs are taken in the order they were made
    std::size_t imports_with_events = 0;
    for (int step = 0; step < 300; ++step) {
      const int who = static_cast<int>(rng() % static_cast<unsigned>(c.authors));
      TypingAuthor& me = authors[static_cast<std::size_t>(who)];
      if (who < c.writers && rng() % 2) {
        TextHandler text = *TextHandler::root(me.doc, "t");
        const std::uint64_t len = *text.len_unicode();
        if (len > 3 && rng() % c.delete_one_in == 0) {
          ASSERT_TRUE(text.remove(rng() % (len - 2), 1 + rng() % 2));
        }
        ASSERT_TRUE(text.insert(rng() % (*text.len_unicode() + 1), std::string(1 + rng() % 3, static_cast<char>('a' + who))));
        me.sent.clear();
        ASSERT_TRUE(me.doc.commit());
        blobs.push_back(std::move(me.sent));
        // An author holds what they made; the blobs before it they take in turn.
        continue;
      }
      const std::size_t upto = std::min(blobs.size(), taken[static_cast<std::size_t>(who)] + 1 + rng() % c.lag);
      for (std::size_t& b = taken[static_cast<std::size_t>(who)]; b < upto; ++b) {
        const std::string before = typed_text_of(me.doc);
        std::vector<std::string> after;
        auto sub = me.doc.subscribe(std::nullopt, [&](const ContainerEvent& e) {
          for (const auto* d : e.diffs) {
            const auto* delta = std::get_if<TextDeltaRope>(&d->second.variant());
            ASSERT_NE(delta, nullptr);
            after.push_back(text_after_delta(after.empty() ? before : after.back(), *delta));
          }
        });
        ASSERT_TRUE(me.doc.import_update_blob(blobs[b]));
        const std::string now = typed_text_of(me.doc);
        // A blob already held, or one whose edits leave the letters as they were, may come
        // without an event; any event must land on the text after.
        if (after.empty()) {
          EXPECT_EQ(now, before) << "blob " << b;
          continue;
        }
        ASSERT_EQ(after.size(), 1u) << "blob " << b;
        ASSERT_EQ(after.back(), now) << "blob " << b;
        ++imports_with_events;
      }
      ASSERT_EQ(typed_text_of(me.doc), text_loaded_anew(me.doc));
    }
    EXPECT_GT(imports_with_events, 20u);
  }
}

}  // namespace
}  // namespace vorn
