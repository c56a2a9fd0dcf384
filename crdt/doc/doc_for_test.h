// For tests: a document with a chosen peer and auto-commit on, its "markdown" text, its exports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "crdt/doc/doc_core.h"
#include "crdt/doc/export.h"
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

// The document exported in `mode`, or no bytes (with a failed expectation) when it refuses.
inline std::vector<std::uint8_t> export_or_empty(VornDoc& doc, const ExportMode& mode) {
  auto blob = doc.export_with_mode(mode);
  EXPECT_TRUE(blob.has_value()) << (blob ? "" : blob.error().to_string());
  return blob ? *blob : std::vector<std::uint8_t>{};
}

}  // namespace vorn
