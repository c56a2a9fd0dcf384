// Large pages kept open between writes. Opening a page from its stored bytes and encoding it
// again is most of the cost of a small edit of a long page, so a write leaves the document it
// worked on here, next to a copy of the bytes it exported (a read, next to the bytes it read).
// The next call whose stored bytes are exactly those bytes takes the document back instead of
// opening it again.
//
// The bytes are the whole key: a document is taken only for the very bytes it exported, compared
// in full. So a rollback, an undo, a sync apply or any other change of the stored column needs no
// notice here: the column then holds other bytes, and the kept document is never taken for them
// (it ages out). A document is taken out while it is worked on, so no two writers share one, and
// a write that fails does not put its document back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/tarnwick-core/storage/sqlite.h"
#include "crdt/doc/vorn_doc.h"

namespace tw::core {

class KeptDocuments {
 public:
  struct Limits {
    // Pages stored smaller than this open quickly and are not kept.
    std::size_t min_stored_bytes = 64 * 1024;
    // At most this many documents, and at most this many stored bytes over all of them; the
    // least recently kept go first.
    std::size_t max_documents = 4;
    std::size_t max_stored_bytes = 32u << 20;
  };

  KeptDocuments() = default;
  explicit KeptDocuments(Limits limits) : limits_(limits) {}
  KeptDocuments(const KeptDocuments&) = delete;
  KeptDocuments& operator=(const KeptDocuments&) = delete;

  // A kept document and, when known, the Markdown its "markdown" text holds.
  struct Open {
    vorn::VornDoc doc;
    std::optional<std::string> markdown;
  };

  // The document whose last export is exactly `stored`, taken out of the store; none otherwise.
  std::optional<Open> take(std::span<const uint8_t> stored);
  // Keeps `page`, whose export is `stored`, when the limits let it in.
  void keep(Blob stored, Open page);
  // Drops every kept document.
  void clear();
  // How many documents are kept now, and how many `take` has handed back so far.
  std::size_t documents() const;
  std::size_t taken() const;

 private:
  struct Kept {
    Blob stored;
    Open page;
  };

  Limits limits_;
  mutable std::mutex mutex_;
  std::list<Kept> kept_;  // most recently kept first
  std::size_t stored_bytes_ = 0;
  std::size_t taken_ = 0;
};

// The process's one store, which the gateway's writes use (documents.h).
KeptDocuments& kept_documents();

}  // namespace tw::core
