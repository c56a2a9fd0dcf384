// The byte form of a document's version: what it writes, and every malformed input it refuses.
#include "core/tarnwick-core/documents/version_vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tw::core {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(DocumentVersionBytes, RoundTripInPeerOrder) {
  const DocumentVersion version = {{300, -1}, {1, 5}, {UINT64_MAX - 1, INT32_MIN}, {7, INT32_MAX}};
  const Bytes bytes = encode_document_version(version);
  // Count 4; peer 1 counter 5 (zigzag 10); peer 7 counter 2^31-1 (zigzag 2^32-2); peer 300
  // counter -1 (zigzag 1); then the largest peer in 10 bytes.
  const Bytes head = {0x04, 0x01, 0x0a, 0x07, 0xfe, 0xff, 0xff, 0xff, 0x0f, 0xac, 0x02, 0x01};
  ASSERT_GE(bytes.size(), head.size());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  EXPECT_EQ(decode_document_version(bytes), version);
  EXPECT_EQ(encode_document_version({}), Bytes{0x00});
  EXPECT_EQ(decode_document_version(Bytes{0x00}), DocumentVersion{});
}

TEST(DocumentVersionBytes, ReadsAnyOrderAndStopsAfterTheLastEntry) {
  // Entries out of order; a peer given twice keeps its later counter; bytes after the last entry
  // are not read.
  EXPECT_EQ(decode_document_version(Bytes{0x03, 0x09, 0x02, 0x01, 0x04, 0x09, 0x06, 0xff, 0xff}),
            (DocumentVersion{{9, 3}, {1, 2}}));
  // The longest forms still read: a 10-byte peer whose last byte is 1, a 5-byte counter whose
  // last byte is 15.
  EXPECT_EQ(decode_document_version(
                Bytes{0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0xff, 0xff, 0xff, 0xff, 0x0f}),
            (DocumentVersion{{UINT64_MAX, INT32_MIN}}));
}

TEST(DocumentVersionBytes, MalformedInputIsRefused) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"ends inside the count", {0x80}},
      {"ends before an entry", {0x01}},
      {"ends after a peer", {0x01, 0x05}},
      {"ends inside a counter", {0x01, 0x05, 0x80}},
      {"second entry missing", {0x02, 0x05, 0x02}},
      {"count past 10 bytes", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x81, 0x00}},
      {"count's tenth byte above 1", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}},
      {"peer's tenth byte above 1", {0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02, 0x00}},
      {"counter past 5 bytes", {0x01, 0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
      {"counter's fifth byte above 15", {0x01, 0x01, 0xff, 0xff, 0xff, 0xff, 0x10}},
      // A count far beyond the input reserves no more than the cap and fails at the end.
      {"huge count, two entries", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x01, 0x02, 0x03, 0x04}},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_FALSE(decode_document_version(bytes)) << name;
  }
}

}  // namespace
}  // namespace tw::core
