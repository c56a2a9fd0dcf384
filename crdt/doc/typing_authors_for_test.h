// For tests: authors typing into one text "t" at once, each in a document of their own, each
// keeping the update blob of its last commit to hand to the others.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crdt/doc/handler.h"
#include "crdt/doc/vorn_doc.h"

namespace vorn {

struct TypingAuthor {
  VornDoc doc;
  std::vector<std::uint8_t> sent;  // the blob of its last commit
  std::vector<bool> seen;          // which of the shared blobs it has taken in
  std::optional<Subscription> sub;
  std::uint64_t cursor = 0;  // where it types next, for tests that move a cursor
};

inline std::string typed_text_of(const VornDoc& doc) {
  return TextHandler::root(doc, "t")->to_string().value_or("<unreadable>");
}

// `count` authors with peer ids 1..count. The subscriptions point into the vector: it takes no
// more authors afterwards.
inline void add_typing_authors(std::vector<TypingAuthor>& authors, int count) {
  authors.reserve(static_cast<std::size_t>(count));
  for (int a = 0; a < count; ++a) {
    authors.push_back(TypingAuthor{*VornDoc::create(), {}, {}, std::nullopt});
    ASSERT_TRUE(authors[a].doc.set_peer_id(static_cast<PeerID>(a + 1)));
    auto sub = authors[a].doc.subscribe_local_update([&sent = authors[a].sent](const LocalUpdate& blob) {
      if (blob) sent = *blob;
      return true;
    });
    ASSERT_TRUE(sub.has_value());
    authors[a].sub = std::move(*sub);
  }
}

}  // namespace vorn
