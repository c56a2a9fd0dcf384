// An account shaped like a person's for the folder benchmarks: 10,000 entries with about 1 kB of
// notes each in four collections of five properties (two texts, two numbers, a document), made
// through the engine's own write path in a temporary data folder.
#pragma once

#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/commands/doc_edit.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::bench::shelf {

namespace fs = std::filesystem;

// Builds an account with repeatable contents in two stages. Constructing a ShelfAccount opens an
// engine in its own temporary folder and applies shelf_commands, which creates the collections and
// properties. Calling fill then adds the entries, one batch per collection, and can be left out
// when an account without entries is wanted. Titles, values and notes are computed from the entry
// number, and the ids used by fill come from shelf_id, so every filled account holds the same
// entries.
constexpr int kShelfCollections = 4;
constexpr int kShelfEntries = 10'000;
constexpr std::string_view kShelfDevice = "dev-shelf";
inline const char* const kShelfNames[kShelfCollections] = {"Books", "Films", "Recipes", "Places"};

// The kind keeps the id ranges apart: 1 for collections, 2 for properties and 3 for entries.
// shelf_id(3, 42) gives 01890000-0000-7000-8103-000000000042.
inline std::string shelf_id(int kind, int n) { return fmt::format("01890000-0000-7000-{:04d}-{:012d}", 8100 + kind, n); }
// Collection 2 and property 4 give number 24. p has to stay below 10, or it would run into the
// next collection's numbers.
inline std::string property_id(int collection, int p) { return shelf_id(2, collection * 10 + p); }

inline int64_t shelf_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// About 1 kB of notes, different for every entry.
inline std::string notes_of(int n) {
  std::string text = fmt::format("Notes on item {}.\n\n", n);
  // Whole sentences are added until the text reaches 1,000 bytes, so it ends up to one sentence
  // longer than that.
  while (text.size() < 1'000) {
    // The page depends on the length so far as well as on n, so the repeated sentences differ. For
    // n = 1 the heading is 18 bytes long, and the first page is (7 + 18) % 400 = 25.
    text += fmt::format(
        "Kept because of the part about the harbour (page {}), lent to a friend in spring and given back with a "
        "card; worth another look when the evenings are long. ",
        (n * 7 + static_cast<int>(text.size())) % 400);
  }
  text += "\n";
  return text;
}
// The moduli here and below set how many distinct values a column has: 211 authors, 13 genres,
// pages from 100 to 699 and years from 1950 to 2024.
inline std::string author_of(int n) { return fmt::format("Author {}", n % 211); }
inline std::string genre_of(int n) { return fmt::format("Genre {}", n % 13); }
inline double pages_of(int n) { return 100 + n % 600; }
inline double year_of(int n) { return 1950 + n % 75; }

inline core::Command set_text(const std::string& entry, const std::string& property, std::string text) {
  core::ValueData value;
  value.text = std::move(text);
  return core::SetValue{entry, property, std::move(value)};
}
inline core::Command set_number(const std::string& entry, const std::string& property, double number) {
  core::ValueData value;
  value.num = number;
  return core::SetValue{entry, property, std::move(value)};
}

// The collections and their five properties.
inline std::vector<core::Command> shelf_commands() {
  std::vector<core::Command> batch;
  for (int c = 0; c < kShelfCollections; ++c) {
    const std::string collection = shelf_id(1, c);
    batch.push_back(*core::command_from_text(
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"{}"}})", collection, kShelfNames[c])));
    // The position in this list is the p of property_id. entry_commands relies on it, with 0 to 3
    // for the values and 4 for the notes, so reordering the list would send values to properties
    // of the wrong kind.
    const std::pair<const char*, const char*> properties[] = {
        {"Author", "text"}, {"Genre", "text"}, {"Pages", "number"}, {"Year", "number"}, {"Notes", "document"}};
    for (int p = 0; p < 5; ++p) {
      batch.push_back(*core::command_from_text(
          fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"{}","kind":"{}"}})",
                      property_id(c, p), collection, properties[p].first, properties[p].second)));
    }
  }
  return batch;
}

// Entry n's commands: its creation, its four values and its notes, in collection `c`.
inline void entry_commands(int c, int n, const std::string& entry, std::vector<core::Command>& batch) {
  // The entry is created first because the five commands after it refer to its id. The caller
  // picks that id, so entries can also be made under ids that do not come from shelf_id.
  core::CreateEntry create;
  create.id = entry;
  create.collection_id = shelf_id(1, c);
  create.title = fmt::format("Item number {}", n);
  batch.emplace_back(std::move(create));
  batch.push_back(set_text(entry, property_id(c, 0), author_of(n)));
  batch.push_back(set_text(entry, property_id(c, 1), genre_of(n)));
  batch.push_back(set_number(entry, property_id(c, 2), pages_of(n)));
  batch.push_back(set_number(entry, property_id(c, 3), year_of(n)));
  batch.push_back(core::EditDocument{entry, property_id(c, 4), core::DocEdit(core::ReplaceMarkdown{notes_of(n)})});
}

// A data folder and its open engine, removed with it.
struct ShelfAccount {
  fs::path dir;
  std::optional<core::Engine> engine;
  core::Actor person = core::Actor::user(std::string(kShelfDevice));

  explicit ShelfAccount(std::string_view name) {
    // Counts the accounts made in this process, so several can exist at once, even under the same
    // name, without sharing a folder.
    static int made = 0;
    dir = fs::temp_directory_path() / fmt::format("twk-shelf-{}-{}-{}", name, ::getpid(), made++);
    fs::remove_all(dir);
    // Creates dir as well, as the parent of Visible. The engine's data goes into a separate folder
    // beside it.
    fs::create_directories(dir / "Visible");
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    auto opened = core::Engine::open_at({dir / "data", std::string(kShelfDevice)});
    if (!opened) std::abort();
    engine.emplace(std::move(*opened));
    if (!core::apply_commands(*engine, person, std::nullopt, shelf_commands())) std::abort();
  }
  ~ShelfAccount() {
    // The engine has to be closed before its files are removed; as a member it would otherwise
    // outlive this body.
    engine.reset();
    fs::remove_all(dir);
  }
  // Entry n (shelf_id(3, n)) goes to collection n mod 4, each collection's entries one batch.
  void fill() {
    for (int c = 0; c < kShelfCollections; ++c) {
      std::vector<core::Command> batch;
      // Starting at c and stepping by 4 deals the entries out evenly: collection 1 gets 1, 5, 9
      // and so on up to 9,997. That makes 2,500 entries and, at six commands each, 15,000 commands
      // in a batch.
      for (int n = c; n < kShelfEntries; n += kShelfCollections) entry_commands(c, n, shelf_id(3, n), batch);
      apply(std::move(batch));
    }
  }
  // Takes the batch by value and moves it on, so a caller that hands it over with std::move pays
  // for no copy. A failed batch prints its error and ends the program, so no benchmark runs on a
  // partly filled account.
  void apply(std::vector<core::Command> batch) {
    auto applied = core::apply_commands(*engine, person, std::nullopt, std::move(batch));
    if (!applied) {
      fmt::print(stderr, "{}\n", applied.error().text());
      std::abort();
    }
  }
};

}  // namespace tw::bench::shelf
