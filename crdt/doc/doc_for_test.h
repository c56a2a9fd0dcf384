// For tests: a document with a chosen peer and auto-commit on, and its "markdown" text.
#pragma once

#include <gtest/gtest.h>

#include "crdt/doc/handler.h"
#include "crdt/doc/vorn_doc.h"

namespace vorn {

inline VornDoc doc_with_peer(PeerID peer) {
  auto doc = VornDoc::create();
  EXPECT_TRUE(doc.has_value());
  EXPECT_TRUE(doc->set_peer_id(peer).has_value());
  EXPECT_TRUE(doc->start_auto_commit().has_value());
  return std::move(*doc);
}

inline TextHandler markdown_of(const VornDoc& doc) { return *TextHandler::root(doc, "markdown"); }

}  // namespace vorn
