/*
 * Pins the blob header and the snapshot body format byte by byte, along with the order and text of
 * the refusals. Current-mode blobs are built with the engine's own writer, while outdated ones,
 * which it refuses to write, are put together by hand from stored digests. Several tests start
 * from a good blob, change a byte or two and read the result through the checked reader. The final
 * test runs the copying reader over good and damaged blobs and holds it to whatever the plain
 * reader answers.
 */
#include "crdt/encoding/export_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "crdt/version/version_vector.h"

namespace vorn {
namespace {

using Blob = std::vector<std::uint8_t>;

Blob frame(EncodeMode mode, std::string_view body) {
  // Capacity 0 reserves only the header, so a non-empty body makes the buffer grow while it is
  // written.
  auto blob = write_export_header(mode, 0, [&](Blob& out) -> Status {
    out.insert(out.end(), body.begin(), body.end());
    return {};
  });
  EXPECT_TRUE(blob.has_value());
  return *blob;
}

Result<ParsedExport> read(const Blob& blob) { return read_export_header(blob, true); }

std::string export_header_text_of(const Result<ParsedExport>& r) { return r ? "ok" : r.error().to_string(); }

// An outdated-mode blob: the MD5 digests were computed outside the engine (md5sum over the
// mode bytes and "body").
Blob outdated_blob(std::uint8_t mode, const char* md5_hex) {
  Blob blob = {'v', 'o', 'r', 'n'};
  // Each pass turns two hex digits into one byte, so a 32-digit string fills offsets 4 to 19 and
  // the mode follows at 20.
  for (int i = 0; i < 16; ++i) blob.push_back(static_cast<std::uint8_t>(std::stoi(std::string(md5_hex + 2 * i, 2), nullptr, 16)));
  blob.push_back(0);
  blob.push_back(mode);
  for (char c : std::string("body")) blob.push_back(static_cast<std::uint8_t>(c));
  return blob;
}

TEST(ExportHeader, EmptyUpdatesBlobHasTheExactBytes) {
  // xxHash32 of 00 04 with the seed "VORN" is 0x754b03fc, stored little-endian.
  const Blob expected = {'v', 'o', 'r', 'n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfc, 0x03, 0x4b, 0x75, 0x00, 0x04};
  const Blob blob = frame(EncodeMode::FastUpdates, "");
  EXPECT_EQ(blob, expected);
  const auto parsed = read(blob);
  ASSERT_TRUE(parsed) << export_header_text_of(parsed);
  EXPECT_EQ(parsed->mode, EncodeMode::FastUpdates);
  EXPECT_TRUE(parsed->body.empty());
  EXPECT_EQ(parsed->checksum_body.size(), 2u);
}

TEST(ExportHeader, SnapshotBodyRoundTripsAsViewsOfTheInput) {
  const Blob blob = frame(EncodeMode::FastSnapshot, "snap");
  ASSERT_EQ(blob.size(), 26u);
  EXPECT_EQ((Blob{blob.begin() + 16, blob.begin() + 20}), (Blob{0x24, 0xc0, 0x10, 0xeb}));  // 0xeb10c024
  const auto parsed = read(blob);
  ASSERT_TRUE(parsed) << export_header_text_of(parsed);
  EXPECT_EQ(parsed->mode, EncodeMode::FastSnapshot);
  // Equal addresses, not just equal bytes, show that the body was not copied.
  EXPECT_EQ(parsed->body.data(), blob.data() + 22);
  EXPECT_EQ(std::string(parsed->body.begin(), parsed->body.end()), "snap");
  EXPECT_EQ(parsed->checksum_body.data(), blob.data() + 20);
  // `checksum` starts at blob offset 4, so index 12 is offset 16, the lowest byte of the stored
  // sum.
  EXPECT_EQ(parsed->checksum[12], 0x24);
}

TEST(ExportHeader, BodyWriterErrorComesBackUnchanged) {
  // The error type is int here to show that the writer's own type passes through. One byte is
  // appended before the failure, so a half-written blob is dropped too.
  const auto blob = write_export_header(EncodeMode::FastUpdates, 64, [](Blob& out) -> std::expected<void, int> {
    out.push_back(1);
    return std::unexpected(7);
  });
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error(), 7);
}

TEST(ExportHeader, RefusalsComeInCheckOrder) {
  const Blob good = frame(EncodeMode::FastUpdates, "abc");
  // Changes two bytes without sealing again, so each result also carries a stale checksum; a
  // refusal with another text shows that its check ran before the sum.
  auto with = [&](std::size_t at, std::uint8_t a, std::uint8_t b) {
    Blob blob = good;
    blob[at] = a;
    blob[at + 1] = b;
    return blob;
  };
  Blob short_blob(good.begin(), good.begin() + 21);
  Blob bad_magic_auto = with(20, 0x00, 0xff);  // a wrong magic wins over a wrong mode
  bad_magic_auto[0] = 'V';
  Blob auto_bad_sum = with(20, 0x00, 0xff);  // the mode is checked before the checksum
  auto_bad_sum[25 - 1] ^= 1;
  // Mode 259 is 01 03, whose low byte alone would pass as a snapshot. The last case carries a
  // known mode, so it gets past the mode check and fails on the sum, which covers the mode bytes.
  const struct {
    const char* name;
    Blob blob;
    std::string text;
  } cases[] = {
      {"21 bytes", short_blob, "Decode error: (Invalid import data)"},
      {"wrong magic", bad_magic_auto, "Decode error: (Invalid magic bytes)"},
      {"auto mode", auto_bad_sum, "Decode error: (Invalid import mode `Auto` in encoded blob)"},
      {"mode 0", with(20, 0x00, 0x00), VornError(err::IncompatibleFutureEncodingError{0}).to_string()},
      {"mode 5", with(20, 0x00, 0x05), VornError(err::IncompatibleFutureEncodingError{5}).to_string()},
      {"mode 259", with(20, 0x01, 0x03), VornError(err::IncompatibleFutureEncodingError{259}).to_string()},
      {"updates read as snapshot", with(20, 0x00, 0x03), "Decode error: Checksum mismatch. The data is corrupted."},
  };
  for (const auto& c : cases) EXPECT_EQ(export_header_text_of(read(c.blob)), c.text) << c.name;
  const auto future = read(with(20, 0x01, 0x03));
  ASSERT_FALSE(future);
  ASSERT_TRUE(future.error().is<err::IncompatibleFutureEncodingError>());
  EXPECT_EQ(future.error().get<err::IncompatibleFutureEncodingError>()->version, 259u);
}

TEST(ExportHeader, ChecksumCoversModeAndBodyButNotTheZeroArea) {
  for (EncodeMode mode : {EncodeMode::FastSnapshot, EncodeMode::FastUpdates}) {
    const Blob good = frame(mode, "some body bytes");
    for (std::size_t at = 22; at < good.size(); ++at) {
      Blob flipped = good;
      flipped[at] ^= 0x40;
      const auto r = read(flipped);
      ASSERT_FALSE(r) << at;
      EXPECT_TRUE(r.error().is<err::DecodeChecksumMismatchError>()) << at;
      EXPECT_TRUE(read_export_header(flipped, false)) << "unchecked read refused offset " << at;
    }
    Blob swapped = good;
    // The other valid mode passes the mode check, so the checksum alone has to catch the swap.
    swapped[21] = mode == EncodeMode::FastSnapshot ? 4 : 3;
    EXPECT_TRUE(!read(swapped) && read(swapped).error().is<err::DecodeChecksumMismatchError>());
    Blob stored_sum = good;
    stored_sum[18] ^= 1;
    EXPECT_FALSE(read(stored_sum));
    Blob ignored = good;
    // Bytes 4 to 15 lie outside the sum, so the read still succeeds and hands them back: offset 4
    // gets 0xa0 + 4 = 0xa4.
    for (std::size_t at = 4; at < 16; ++at) ignored[at] = static_cast<std::uint8_t>(0xa0 + at);
    const auto r = read(ignored);
    ASSERT_TRUE(r) << export_header_text_of(r);
    EXPECT_EQ(r->checksum[0], 0xa4);
  }
}

TEST(ExportHeader, OutdatedModesPassTheHeaderWithTheirDigestButNotTheBodyCheck) {
  const Blob rle = outdated_blob(1, "f8bfc49f07d4f0b9375a2a3a0a2054ef");
  const Blob snapshot = outdated_blob(2, "c2675fb06b185d3305535ba00373ee64");
  // Both blobs must pass the header check and then fail the body check, so the refusal speaks of a
  // deprecated mode and not of a checksum.
  for (const Blob* blob : {&rle, &snapshot}) {
    const auto parsed = read(*blob);
    ASSERT_TRUE(parsed) << export_header_text_of(parsed);
    EXPECT_EQ(std::string(parsed->body.begin(), parsed->body.end()), "body");
    const auto readable = check_body_readable(parsed->mode);
    ASSERT_FALSE(readable);
    EXPECT_EQ(readable.error().to_string(), "Import failed: Deprecated encoding mode");
    Blob wrong_digest = *blob;
    wrong_digest[5] ^= 1;  // in the outdated modes bytes 4..16 belong to the digest
    EXPECT_TRUE(!read(wrong_digest) && read(wrong_digest).error().is<err::DecodeChecksumMismatchError>());
    Blob wrong_body = *blob;
    wrong_body.back() ^= 1;
    EXPECT_FALSE(read(wrong_body));
  }
  EXPECT_TRUE(check_body_readable(EncodeMode::FastSnapshot));
  EXPECT_TRUE(check_body_readable(EncodeMode::FastUpdates));
}

TEST(ExportHeader, OnlyFastSnapshotsLoadAsSnapshots) {
  EXPECT_TRUE(check_snapshot_mode(EncodeMode::FastSnapshot));
  // OutdatedRle gets the error with the mode's name here, although check_body_readable calls it
  // deprecated; only OutdatedSnapshot is singled out.
  const struct {
    EncodeMode mode;
    std::string text;
  } cases[] = {
      {EncodeMode::OutdatedSnapshot, "Import failed: Deprecated encoding mode"},
      {EncodeMode::OutdatedRle, "Decode error: (Invalid snapshot encoding mode: OutdatedRle)"},
      {EncodeMode::FastUpdates, "Decode error: (Invalid snapshot encoding mode: FastUpdates)"},
  };
  for (const auto& c : cases) {
    const auto r = check_snapshot_mode(c.mode);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
}

TEST(ExportHeader, SnapshotImportReportsEveryPeerFromZero) {
  // Peer 2 has counter 0 and must be missing from the result, while peer 1 with 5 becomes [0, 5).
  const VersionVector version{{1, 5}, {2, 0}, {3, 12}};
  const VersionSpans expected = {{1, {0, 5}}, {3, {0, 12}}};
  EXPECT_EQ(spans_from_start(version), expected);
  EXPECT_TRUE(spans_from_start(VersionVector{}).empty());
}

TEST(SnapshotSections, ThreeLengthPrefixedSectionsWithEForAnAbsentState) {
  const std::uint8_t history[] = {1, 2, 3};
  // The leading 9 stands for bytes already in the buffer: the sections must be appended after it,
  // not replace it.
  Blob out = {9};
  write_snapshot_sections(history, std::nullopt, {}, out);
  const Blob expected = {9, 3, 0, 0, 0, 1, 2, 3, 1, 0, 0, 0, 'E', 0, 0, 0, 0};
  EXPECT_EQ(out, expected);
  // 3 + 1 + 0 bytes and three 4-byte lengths make 16; `out` holds 17 because of the leading 9.
  EXPECT_EQ(snapshot_body_size(3, std::nullopt, 0), 16u);

  const std::uint8_t state[] = {7, 8};
  const std::uint8_t root[] = {0x10, 0x20, 0x30, 0x40, 0x50};
  Blob present;
  write_snapshot_sections({}, ByteSpan(state), root, present);
  const Blob expected_present = {0, 0, 0, 0, 2, 0, 0, 0, 7, 8, 5, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50};
  EXPECT_EQ(present, expected_present);
  EXPECT_EQ(snapshot_body_size(0, 2, 5), present.size());
}

TEST(SnapshotSections, LengthsBeyondTheirFieldAreRefused) {
  constexpr std::size_t kMax = 0xffffffffu;
  // The largest length that fits is accepted. The state is present and empty, so it adds 0, not
  // the 1 of an absent one.
  EXPECT_EQ(snapshot_body_size(kMax, 0, 0), kMax + 12);
  for (auto [history, state, root] : {std::tuple<std::size_t, std::optional<std::size_t>, std::size_t>{kMax + 1, 0, 0},
                                      {0, kMax + 1, 0},
                                      {0, std::nullopt, kMax + 1}}) {
    const auto size = snapshot_body_size(history, state, root);
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error().kind, VornEncodeError::Kind::InternalError);
    // Only the start is compared, since the source location that follows changes when the code
    // moves.
    EXPECT_TRUE(size.error().text.starts_with("snapshot length overflow at ")) << size.error().text;
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// The copying reader makes the same checks in the same order as the plain one and gives the same
// error, and on success a body that is an owned copy of exactly the body bytes. Large bodies are
// summed piece by piece while they are copied: a flipped byte in any piece, including the last
// short one, is a checksum mismatch.
TEST(ExportHeader, CopyingReaderAgreesWithTheCheckedRead) {
  using Bytes8 = std::vector<std::uint8_t>;
  auto framed = [](EncodeMode mode, std::size_t size) {
    auto blob = write_export_header(mode, 0, [&](Bytes8& out) -> Status {
      // i * 7 alone repeats every 256 bytes and would make the whole pieces alike. i / 251 breaks
      // that: offset 0 holds 0, while offset 65536 holds 261 cut to 5, so a piece copied to the
      // wrong place is noticed.
      for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(i * 7 + i / 251));
      return {};
    });
    EXPECT_TRUE(blob.has_value());
    return *blob;
  };
  auto outdated = [](std::uint8_t mode, const char* md5_hex) {
    Bytes8 blob = {'v', 'o', 'r', 'n'};
    for (int i = 0; i < 16; ++i)
      blob.push_back(static_cast<std::uint8_t>(std::stoi(std::string(md5_hex + 2 * i, 2), nullptr, 16)));
    blob.push_back(0);
    blob.push_back(mode);
    for (char c : std::string("body")) blob.push_back(static_cast<std::uint8_t>(c));
    return blob;
  };
  auto changed = [](Bytes8 blob, std::size_t at, std::uint8_t value) {
    blob[at] = value;
    return blob;
  };
  const std::size_t big = 3 * 65536 + 1000;  // three whole pieces and a short one
  const Bytes8 large = framed(EncodeMode::FastSnapshot, big);
  // The sizes cover no piece, a part of one, exactly one and several. The flips hit the first,
  // third and last piece, the middle one at 2 * 65536 + 3, three bytes into the third. Writing
  // offset 7 is the one change that must still be accepted, as it lies outside the sum.
  const struct {
    const char* name;
    Bytes8 blob;
  } cases[] = {
      {"empty updates", framed(EncodeMode::FastUpdates, 0)},
      {"small snapshot", framed(EncodeMode::FastSnapshot, 40)},
      {"one piece exactly", framed(EncodeMode::FastUpdates, 65536)},
      {"large snapshot", large},
      {"flip in the first piece", changed(large, 22 + 5, large[22 + 5] ^ 1)},
      {"flip in the middle", changed(large, 22 + 2 * 65536 + 3, large[22 + 2 * 65536 + 3] ^ 0x80)},
      {"flip in the last short piece", changed(large, large.size() - 1, large.back() ^ 1)},
      {"mode turned to updates", changed(large, 21, 4)},
      {"zero area written", changed(large, 7, 0x5a)},
      {"21 bytes", Bytes8(large.begin(), large.begin() + 21)},
      {"wrong magic", changed(large, 0, 'V')},
      {"auto mode", changed(changed(large, 20, 0), 21, 0xff)},
      {"future mode", changed(changed(large, 20, 1), 21, 3)},
      {"outdated with its digest", outdated(1, "f8bfc49f07d4f0b9375a2a3a0a2054ef")},
      {"outdated snapshot", outdated(2, "c2675fb06b185d3305535ba00373ee64")},
      {"outdated with a wrong digest", changed(outdated(2, "c2675fb06b185d3305535ba00373ee64"), 5, 0)},
  };
  for (const auto& c : cases) {
    // Whether a case should pass is not listed; the plain reader's answer is the expectation.
    const auto plain = read_export_header(c.blob, true);
    const auto copied = read_export_header_copying_body(c.blob);
    ASSERT_EQ(plain.has_value(), copied.has_value()) << c.name;
    if (!plain) {
      EXPECT_EQ(copied.error().to_string(), plain.error().to_string()) << c.name;
      continue;
    }
    EXPECT_EQ(copied->parsed.mode, plain->mode) << c.name;
    // Both parsed headers borrow the same blob, so their bodies start at the same address; only
    // `copied->body` has memory of its own.
    EXPECT_EQ(copied->parsed.body.data(), plain->body.data()) << c.name;
    EXPECT_EQ(copied->parsed.checksum, plain->checksum) << c.name;
    ASSERT_EQ(copied->body.size(), plain->body.size()) << c.name;
    EXPECT_TRUE(std::equal(plain->body.begin(), plain->body.end(), copied->body.data())) << c.name;
    // Addresses are compared only for a body with bytes in it; an empty one has nothing to tell a
    // copy from a view.
    if (!plain->body.empty()) {
      EXPECT_NE(copied->body.data(), plain->body.data()) << c.name;
    }
  }
}

}  // namespace
}  // namespace vorn
