// The account of books on shelves that several benchmarks fill: `collections` shelves, each
// with Author (text), Notes (document) and Labels (tags), five tags, and `entries` books spread
// over the shelves, each with an author, one label and notes. Ids come from the benchmark's own
// id maker (kind 1 shelf, 2 property, 3 book, 4 tag), so each keeps the ids it had.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::bench {

// Applies the command texts as one batch and empties the list; any failure is a mistake in the
// benchmark, so it stops the run.
inline void apply_book_commands(core::Engine& engine, const core::Actor& actor, std::vector<std::string>& texts) {
  std::vector<core::Command> batch;
  batch.reserve(texts.size());
  for (const std::string& text : texts) {
    auto c = core::command_from_text(text);
    if (!c) {
      fmt::print(stderr, "bad command {}: {}\n", text, c.error().text());
      std::abort();
    }
    batch.push_back(std::move(*c));
  }
  texts.clear();
  auto r = core::apply_commands(engine, actor, std::nullopt, std::move(batch));
  if (!r) {
    fmt::print(stderr, "seeding failed: {}\n", r.error().text());
    std::abort();
  }
}

// `notes(n)` is the Markdown of book n's notes (no characters that JSON must escape).
inline void seed_book_account(core::Engine& engine, const core::Actor& actor, int collections, int entries,
                              const std::function<std::string(int kind, int n)>& id,
                              const std::function<std::string(int n)>& notes) {
  std::vector<std::string> texts;
  for (int c = 0; c < collections; ++c) {
    texts.push_back(fmt::format(R"({{"op":"createCollection","id":"{}","name":"Shelf {}"}})", id(1, c), c));
    texts.push_back(fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Author","kind":"text"}})",
                                id(2, c * 3), id(1, c)));
    texts.push_back(
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Notes","kind":"document"}})",
                    id(2, c * 3 + 1), id(1, c)));
    texts.push_back(fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Labels","kind":"tags"}})",
                                id(2, c * 3 + 2), id(1, c)));
  }
  for (int t = 0; t < 5; ++t) {
    texts.push_back(fmt::format(R"({{"op":"createTag","id":"{}","name":"label {}"}})", id(4, t), t));
  }
  apply_book_commands(engine, actor, texts);
  for (int n = 0; n < entries; ++n) {
    const int c = n % collections;
    const std::string book = id(3, n);
    texts.push_back(fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Book number {}"}})", book,
                                id(1, c), n));
    texts.push_back(fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"text":"Author {}"}}}})",
                                book, id(2, c * 3), n % 97));
    texts.push_back(fmt::format(R"({{"op":"addMember","entryId":"{}","propertyId":"{}","kind":"tag","memberId":"{}"}})",
                                book, id(2, c * 3 + 2), id(4, n % 5)));
    texts.push_back(fmt::format(
        R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"{}"}}}})",
        book, id(2, c * 3 + 1), notes(n)));
    if (texts.size() >= 4'000) apply_book_commands(engine, actor, texts);
  }
  if (!texts.empty()) apply_book_commands(engine, actor, texts);
}

}  // namespace tw::bench
