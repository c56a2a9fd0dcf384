/*
 * Decides what type a file gets and reads picture dimensions straight from header bytes.
 * check_attachment_file tries the content signatures first and turns to the name only when none
 * matches, so content wins over a misleading extension. Both ways end in a row of the two constant
 * tables, whose views stay valid for the life of the program. picture_size is a separate step that
 * takes the mime as given and does not test the signature again.
 */
#include "core/tarnwick-core/attachments/file_types.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/platform/bytes.h"
#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/attachments/svg_check.h"

namespace tw::core {
namespace {

// Extension and mime of the other files, in the order the app lists them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 61> kFileTypes = {{
    {"pdf", "application/pdf"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"rtf", "application/rtf"},
    {"epub", "application/epub+zip"},
    {"pages", "application/octet-stream"},
    {"numbers", "application/octet-stream"},
    {"key", "application/octet-stream"},
    {"txt", "text/plain"},
    {"md", "text/markdown"},
    {"csv", "text/csv"},
    {"tsv", "text/tab-separated-values"},
    {"json", "application/json"},
    {"ics", "text/calendar"},
    {"vcf", "text/vcard"},
    {"gpx", "application/octet-stream"},
    {"fit", "application/octet-stream"},
    {"tcx", "application/octet-stream"},
    {"kml", "application/octet-stream"},
    {"kmz", "application/octet-stream"},
    {"srt", "application/x-subrip"},
    {"vtt", "text/vtt"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"flac", "audio/flac"},
    {"weba", "audio/webm"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"webm", "video/webm"},
    {"mkv", "video/x-matroska"},
    {"avi", "video/x-msvideo"},
    {"zip", "application/zip"},
    {"7z", "application/x-7z-compressed"},
    {"rar", "application/vnd.rar"},
    {"tar", "application/x-tar"},
    {"gz", "application/gzip"},
    {"tgz", "application/gzip"},
    {"heic", "application/octet-stream"},
    {"heif", "application/octet-stream"},
    {"tif", "application/octet-stream"},
    {"tiff", "application/octet-stream"},
    {"bmp", "application/octet-stream"},
    {"psd", "application/octet-stream"},
    {"dng", "application/octet-stream"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};

// The order in a row is mime, then extension, the reverse of kFileTypes. Each mime that
// sniff_file_type returns needs a row here, or the file would fall through to being typed by its
// name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPictureTypes = {{
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/gif", "gif"},
    {"image/webp", "webp"},
    {"image/avif", "avif"},
    {"image/svg+xml", "svg"},
}};

// The size test comes first so that the iterator never passes the end. Both sides are compared as
// unsigned bytes because char may be signed.
bool has_at(std::span<const uint8_t> c, size_t at, std::string_view text) {
  if (c.size() < at + text.size()) return false;
  return std::equal(text.begin(), text.end(), c.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// The SVG guess reads the first 1,024 bytes only: byte-order marks and white space skipped,
// then "<svg", or an XML declaration with "<svg" somewhere in those bytes.
bool looks_like_svg(std::span<const uint8_t> content) {
  // first() needs a count no larger than the span, hence the min for short files.
  std::span<const uint8_t> head = content.first(std::min<size_t>(content.size(), 1024));
  size_t at = 0;
  while (at + 3 <= head.size() && head[at] == 0xEF && head[at + 1] == 0xBB && head[at + 2] == 0xBF) at += 3;
  const std::string_view text = platform::as_chars(head);
  // Any white space a text editor may put first counts, not only ASCII blanks.
  std::string_view rest = text.substr(at);
  // rest moves only after a decoded character proves to be white space, so it stops exactly at the
  // first other character. Content that is all white space leaves it empty and is no SVG.
  for (std::string_view next = rest; !next.empty();) {
    const auto c = schema::decode_utf8(next);
    if (!c || !schema::is_unicode_white_space(*c)) break;
    rest = next;
  }
  if (rest.size() <= 3) return false;
  if (rest.starts_with("<svg")) return true;
  if (!rest.starts_with("<?xml")) return false;
  return text.find("<svg") != std::string_view::npos;
}

// These readers do no bounds check; the caller must have made sure that the last byte read exists.
uint32_t u16le(std::span<const uint8_t> c, size_t at) { return c[at] | (c[at + 1] << 8); }
uint32_t u16be(std::span<const uint8_t> c, size_t at) { return (c[at] << 8) | c[at + 1]; }
uint32_t u24le(std::span<const uint8_t> c, size_t at) { return c[at] | (c[at + 1] << 8) | (c[at + 2] << 16); }
// The top byte is cast before the shift because a byte of 0x80 or more shifted by 24 would not fit
// a signed int.
uint32_t u32le(std::span<const uint8_t> c, size_t at) { return u24le(c, at) | (static_cast<uint32_t>(c[at + 3]) << 24); }
uint32_t u32be(std::span<const uint8_t> c, size_t at) {
  return (static_cast<uint32_t>(c[at]) << 24) | (c[at + 1] << 16) | (c[at + 2] << 8) | c[at + 3];
}

// Walks the marker segments that follow the two-byte start marker until a frame header gives the
// size. Every read is preceded by a bounds check, so a truncated file gives none.
std::optional<PictureSize> jpeg_size(std::span<const uint8_t> c) {
  size_t at = 2;
  while (true) {
    if (at >= c.size() || c[at] != 0xFF) return std::nullopt;
    if (at + 1 >= c.size()) return std::nullopt;
    const uint8_t marker = c[at + 1];
    // A marker may be preceded by extra 0xFF fill bytes; moving one byte on lets the last of them
    // serve as the marker's prefix.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (at + 3 >= c.size()) return std::nullopt;
    // Frame headers are 0xC0 to 0xCF except 0xC4, 0xC8 and 0xCC, which mean other things. After
    // the marker come two length bytes and one precision byte, then height at +5 and width at +7,
    // so the two are read in swapped order.
    if ((marker & 0xF0) == 0xC0 && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (at + 8 >= c.size()) return std::nullopt;
      return PictureSize{u16be(c, at + 7), u16be(c, at + 5)};
    }
    // Compressed scan data follows this marker and is not made of segments, so the walk cannot go
    // on.
    if (marker == 0xDA) return std::nullopt;
    const uint32_t length = u16be(c, at + 2);
    // The length counts its own two bytes but not the marker, so less than 2 is malformed. A
    // segment FF E0 00 04 at offset 2 moves the walk by 6, to offset 8.
    if (length < 2) return std::nullopt;
    at += length + 2;
    if (at > c.size()) return std::nullopt;
  }
}

}  // namespace

std::optional<std::string_view> sniff_file_type(std::span<const uint8_t> c) {
  static constexpr std::array<uint8_t, 8> kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (c.size() >= 8 && std::equal(kPng.begin(), kPng.end(), c.begin())) return "image/png";
  if (c.size() >= 3 && c[0] == 0xFF && c[1] == 0xD8 && c[2] == 0xFF) return "image/jpeg";
  if (has_at(c, 0, "GIF87a") || has_at(c, 0, "GIF89a")) return "image/gif";
  if (c.size() >= 12 && has_at(c, 0, "RIFF") && has_at(c, 8, "WEBP")) return "image/webp";
  // In this container the first four bytes are a box size, so the signature starts at offset 4 and
  // the brand at 8.
  if (c.size() >= 12 && has_at(c, 4, "ftyp") && (has_at(c, 8, "avif") || has_at(c, 8, "avis"))) return "image/avif";
  if (looks_like_svg(c)) return "image/svg+xml";
  return std::nullopt;
}

std::string_view extension_of_name(std::string_view name) {
  // Folders are cut off before the dot is looked for; otherwise "x.y/noext" would take its
  // extension from the folder.
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "bin";
  std::string ext(schema::trim_unicode_space(name.substr(dot + 1)));
  for (char& ch : ext) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  for (const auto& [known, mime] : kFileTypes) {
    // Returns the table's own text, not ext, which is a local string that ends with this call.
    if (known == ext) return known;
  }
  return "bin";
}

bool is_attachment_extension(std::string_view ext) {
  if (ext == "bin") return true;
  for (const auto& [mime, known] : kPictureTypes) {
    if (known == ext) return true;
  }
  return std::ranges::any_of(kFileTypes, [&](const auto& t) { return t.first == ext; });
}

// A PNG named "a.txt" becomes png. A text named "a.png" has no signature, and since kFileTypes has
// no "png" row it is kept as "bin".
Result<FileType> check_attachment_file(std::string_view name, std::span<const uint8_t> content) {
  if (content.empty()) {
    return fail(EngineError::make(ErrorCode::Invalid, "The file is empty.", "Add a file that has something in it."));
  }
  if (auto picture = sniff_file_type(content)) {
    const bool svg = *picture == "image/svg+xml";
    const uint64_t limit = svg ? kSvgLimit : kPictureLimit;
    // The limit is tested before the SVG steps below, so they handle at most 2 MB of text.
    if (content.size() > limit) {
      return fail(EngineError::make(
          ErrorCode::Invalid,
          fmt::format("The file is {:.1f} MB; the largest is {} MB.", static_cast<double>(content.size()) / 1048576.0,
                      limit / 1048576),
          "Make the picture smaller, then add it again."));
    }
    if (svg) {
      const std::string_view text = platform::as_chars(content);
      // Sniffing decodes no more than the leading white space, so the rest of the text is first
      // validated here, before check_svg reads it.
      if (!platform::is_valid_utf8(text)) {
        return fail(EngineError::make(ErrorCode::Invalid, "This SVG is not UTF-8 text.",
                                      "Add a PNG, JPEG, GIF, WebP, AVIF or SVG picture."));
      }
      if (auto problems = check_svg(text); !problems.empty()) {
        return fail(EngineError::make(
            ErrorCode::Invalid, fmt::format("This SVG was not added: {}", problems.front()),
            "Keep only shapes, gradients and text (no script, links, styles or embedded pages), then add it again."));
      }
    }
    for (const auto& [mime, ext] : kPictureTypes) {
      if (mime == *picture) return FileType{mime, ext};
    }
  }
  if (content.size() > kFileLimit) {
    return fail(EngineError::make(
        ErrorCode::Invalid,
        fmt::format("The file is {:.1f} GB; the largest is 2 GB.", static_cast<double>(content.size()) / 1073741824.0),
        "Make the file smaller or split it, then add it again."));
  }
  const std::string_view ext = extension_of_name(name);
  for (const auto& [known, mime] : kFileTypes) {
    if (known == ext) return FileType{mime, known};
  }
  return FileType{"application/octet-stream", "bin"};
}

std::optional<PictureSize> picture_size(std::span<const uint8_t> c, std::string_view mime) {
  std::optional<PictureSize> size;
  if (mime == "image/png") {
    // The width follows the 8-byte signature and the first chunk's 4-byte length and 4-byte name,
    // so it starts at 16.
    if (c.size() >= 24) size = PictureSize{u32be(c, 16), u32be(c, 20)};
  } else if (mime == "image/gif") {
    if (c.size() >= 10) size = PictureSize{u16le(c, 6), u16le(c, 8)};
  } else if (mime == "image/webp") {
    if (has_at(c, 12, "VP8 ") && c.size() >= 30) {
      // The low 14 bits are the size; the top two bits hold a scaling hint and are masked off.
      size = PictureSize{u16le(c, 26) & 0x3FFF, u16le(c, 28) & 0x3FFF};
    } else if (has_at(c, 12, "VP8L") && c.size() >= 25) {
      const uint32_t v = u32le(c, 21);
      // Width and height are packed as 14 bits each, stored less one, so stored bits of 0 mean 1
      // pixel.
      size = PictureSize{(v & 16383) + 1, ((v >> 14) & 16383) + 1};
    } else if (has_at(c, 12, "VP8X") && c.size() >= 30) {
      // Each side is 24 bits wide and also stored less one: a stored 9 means 10.
      size = PictureSize{static_cast<int64_t>(u24le(c, 24)) + 1, static_cast<int64_t>(u24le(c, 27)) + 1};
    }
  } else if (mime == "image/jpeg") {
    if (c.size() >= 3) size = jpeg_size(c);
  }
  // A zero side counts as a bad header. Types with no branch above, such as AVIF and SVG, arrive
  // here with no size set.
  if (size && size->width > 0 && size->height > 0) return size;
  return std::nullopt;
}

}  // namespace tw::core
