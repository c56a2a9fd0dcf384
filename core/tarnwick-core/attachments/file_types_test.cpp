/*
 * Tests the type rules on small byte strings built in memory, with no files on disk. The first
 * test covers signatures, the second limits and names through check_attachment_file, and the third
 * the header offsets of picture_size. Contents with zero bytes are built with an explicit length,
 * since a plain literal would end at the first zero.
 */
#include "core/tarnwick-core/attachments/file_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::core {
namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A PNG signature padded with zeros to the wanted size, enough for sniffing and limits. The size
// must be at least 8, or the copy would run past the end.
std::vector<uint8_t> png_of(size_t size) {
  std::vector<uint8_t> b(size, 0);
  const uint8_t head[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::copy(std::begin(head), std::end(head), b.begin());
  return b;
}

TEST(FileTypes, SniffsPicturesFromTheirFirstBytes) {
  struct Case {
    std::string content;
    std::optional<std::string_view> mime;
  };
  const std::vector<Case> cases = {
      {std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"GIF89a", "image/gif"},
      {std::string("RIFF\0\0\0\0WEBP", 12), "image/webp"},
      {std::string("\0\0\0\0ftypavif", 12), "image/avif"},
      {"\xEF\xBB\xBF\n\n  <svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
      {"\xC2\xA0\xE2\x80\x83<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},  // any white space
      {"\xEF\xBB\xBF\xEF\xBB\xBF<?xml version='1.0'?><svg/>", "image/svg+xml"},
      {"<?xml version='1.0'?>" + std::string(1100, ' ') + "<svg/>", std::nullopt},
      {"<sv", std::nullopt},  // three bytes are too few to tell
      {"%PDF-1.7", std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = bytes(c.content);
    EXPECT_EQ(sniff_file_type(b), c.mime) << c.content;
  }
}

TEST(FileTypes, LimitsAreExactAndOtherFilesAreTypedByName) {
  EXPECT_TRUE(check_attachment_file("a.png", png_of(kPictureLimit)));
  auto big = check_attachment_file("a.png", png_of(kPictureLimit + 1));
  ASSERT_FALSE(big);
  // One byte over the limit still rounds to 10.0 in the message, although the refusal itself
  // compares exact byte counts.
  EXPECT_EQ(big.error().message, "The file is 10.0 MB; the largest is 10 MB.");
  auto svg = check_attachment_file("a.svg", bytes("<svg xmlns='http://www.w3.org/2000/svg'/>"));
  ASSERT_TRUE(svg) << svg.error().message;
  EXPECT_EQ(*svg, (FileType{"image/svg+xml", "svg"}));
  EXPECT_EQ(check_attachment_file("a.txt", {}).error().message, "The file is empty.");

  EXPECT_EQ(*check_attachment_file("Report.PDF", bytes("x")), (FileType{"application/pdf", "pdf"}));
  // PDF content has no signature among the sniffed ones, so the name alone decides and gives
  // "bin".
  EXPECT_EQ(*check_attachment_file("report.bin", bytes("%PDF-1.7")), (FileType{"application/octet-stream", "bin"}));
  EXPECT_EQ(extension_of_name("archive.tar.gz"), "gz");
  EXPECT_EQ(extension_of_name("C:\\x.y\\noext"), "bin");
  EXPECT_EQ(extension_of_name("trailing."), "bin");
  EXPECT_EQ(extension_of_name("scan.TIFF "), "tiff");
  EXPECT_EQ(extension_of_name("report.pdf\u3000"), "pdf");  // an ideographic space from a copied name
  for (std::string_view name : {"README", "notes.", ""}) {
    EXPECT_EQ(*check_attachment_file(name, bytes("x")), (FileType{"application/octet-stream", "bin"})) << name;
  }
  EXPECT_TRUE(is_attachment_extension("jpg"));
  EXPECT_FALSE(is_attachment_extension("jpeg"));
  EXPECT_FALSE(is_attachment_extension("JPG"));
}

TEST(FileTypes, PictureSizesFromHeaders) {
  std::vector<uint8_t> png = png_of(24);
  // Bytes 19 and 23 are the lowest bytes of the big-endian width and height, which makes the
  // picture 3 by 2.
  png[19] = 3;
  png[23] = 2;
  EXPECT_EQ(picture_size(png, "image/png"), (PictureSize{3, 2}));
  EXPECT_EQ(picture_size(bytes(std::string("GIF89a\x05\0\x07\0", 10)), "image/gif"), (PictureSize{5, 7}));
  EXPECT_EQ(picture_size(bytes(std::string("GIF89a\0\0\x07\0", 10)), "image/gif"), std::nullopt);
  // A fill byte before the frame marker; height 0x0010, width 0x0020.
  const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xFF\xC0\x00\x11\x08\x00\x10\x00\x20\x03", 19);
  // The walk skips the first segment from offset 2 to 8, passes the fill byte there, and finds the
  // frame marker at 9.
  EXPECT_EQ(picture_size(bytes(jpeg), "image/jpeg"), (PictureSize{32, 16}));
  const std::string scan_first("\xFF\xD8\xFF\xDA\x00\x04\x00\x00\xFF\xC0\x00\x11\x08\x00\x10\x00\x20", 17);
  // A frame header does follow, but the scan marker comes first and ends the walk.
  EXPECT_EQ(picture_size(bytes(scan_first), "image/jpeg"), std::nullopt);
  std::vector<uint8_t> vp8x = bytes(std::string("RIFF\0\0\0\0WEBPVP8X", 16));
  // One byte short of the 30 that this header form needs.
  vp8x.resize(29, 0);
  EXPECT_EQ(picture_size(vp8x, "image/webp"), std::nullopt);
  vp8x.resize(30, 0);
  vp8x[24] = 9;
  vp8x[27] = 4;
  EXPECT_EQ(picture_size(vp8x, "image/webp"), (PictureSize{10, 5}));
}

}  // namespace
}  // namespace tw::core
