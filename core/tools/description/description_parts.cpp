/*
 * Turns Markdown into plain text in which media appear as bracketed labels, and counts the media.
 * description_parts splits the text into lines, and describe_line looks for a marker comment at
 * the end of each. With a marker of a known kind, the label is built from the marker and a picture
 * link opening the line is absorbed into it; the remaining text goes through replace_media_links,
 * which scans for links and bare references. One Counts is passed by reference through these
 * steps, so each medium must be added exactly where its label is written. A last pass joins the
 * lines and tidies the blank ones.
 */
#include "core/tools/description/description_parts.h"

#include <array>
#include <vector>

#include "core/json/codec.h"
#include "core/schema/unicode_text.h"

namespace tw::tools {
namespace {

constexpr std::string_view kAttachmentPrefix = "twk://attachment/";
constexpr std::string_view kOldAttachmentPrefix = "tarnwick-attachment:";
constexpr std::string_view kMarkerOpen = "<!-- twk ";
constexpr std::string_view kMarkerClose = " -->";

bool is_attachment_ref(std::string_view s) {
  return s.starts_with(kAttachmentPrefix) || s.starts_with(kOldAttachmentPrefix);
}

std::string_view trim(std::string_view s) { return schema::trim_unicode_space(s); }

// Cuts the end only, by finding where the trimmed view stops inside s. The blank case is answered
// apart, so the pointer arithmetic never depends on where an empty view points.
std::string_view trim_end(std::string_view s) {
  std::string_view t = trim(s);
  if (t.empty()) return s.substr(0, 0);
  return s.substr(0, static_cast<size_t>(t.data() + t.size() - s.data()));
}

std::string_view trim_start(std::string_view s) {
  std::string_view t = trim(s);
  if (t.empty()) return s.substr(s.size());
  return s.substr(static_cast<size_t>(t.data() - s.data()));
}

struct Counts {
  uint32_t videos = 0;
  uint32_t pictures = 0;
  uint32_t files = 0;
  void add(MediaKind kind) {
    if (kind == MediaKind::Video) ++videos;
    else if (kind == MediaKind::Picture) ++pictures;
    else ++files;
  }
};

struct MarkdownLinkTarget {
  std::string url;
  std::string title;
};

// Splits a target such as u "a" into URL and title. Without a quoted part at the end, the whole
// trimmed target is the URL.
MarkdownLinkTarget split_link_target(std::string_view target) {
  std::string_view t = trim(target);
  size_t pair = t.find(" \"");
  // The size test makes sure that the closing quote is not the opening one. For u "a" the pair is
  // at 1 and the size is 5, which leaves a title of 5 - 1 - 3 = 1 character.
  if (pair != std::string_view::npos && t.size() >= pair + 3 && t.back() == '"') {
    std::string_view inner = t.substr(pair + 2, t.size() - pair - 3);
    std::string title;
    for (size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '"') {
        title.push_back('"');
        ++i;
      } else {
        title.push_back(inner[i]);
      }
    }
    // A second pass turns each doubled backslash into one, after the first has resolved the
    // escaped quotes.
    std::string unescaped;
    for (size_t i = 0; i < title.size(); ++i) {
      unescaped.push_back(title[i]);
      if (title[i] == '\\' && i + 1 < title.size() && title[i + 1] == '\\') ++i;
    }
    return {std::string(t.substr(0, pair)), std::move(unescaped)};
  }
  return {std::string(t), std::string()};
}

// The closing ")" of a link target starting at `from`: quotes toggle, a backslash makes the next
// character plain. npos when the text ends first.
size_t find_target_end(std::string_view text, size_t from) {
  bool quoted = false;
  for (size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      // Steps over the escaped character, so that an escaped quote does not toggle and an escaped
      // bracket does not close.
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ')' && !quoted) {
      return i;
    }
  }
  return std::string_view::npos;
}

// length counts from the opening "[" or "![" through the closing ")", so a caller can skip the
// whole link with it.
struct LinkAt {
  std::string text;  // alt text or link text
  MarkdownLinkTarget target;
  size_t length = 0;
};

// "[text](target)" at the start of `text` after `open` characters ("![" or "[").
std::optional<LinkAt> link_at(std::string_view text, size_t open) {
  size_t close = text.find("](", open);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view label = text.substr(open, close - open);
  // A label with a bracket inside is refused, so that the inner link is found instead: in "[a
  // [b](c)" the scan moves on and matches "[b](c)".
  if (label.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  size_t target_start = close + 2;
  if (target_start >= text.size()) return std::nullopt;
  size_t end = find_target_end(text, target_start);
  if (end == std::string_view::npos) return std::nullopt;
  return LinkAt{std::string(label), split_link_target(text.substr(target_start, end - target_start)), end + 1};
}

std::optional<LinkAt> parse_picture_link(std::string_view text) {
  if (!text.starts_with("![")) return std::nullopt;
  return link_at(text, 2);
}

// Measures the run of ASCII letters, digits, "_" and "-": "ab_1-x, then" gives 6, so the comma
// stays in the text.
size_t attachment_id_length(std::string_view s) {
  size_t n = 0;
  while (n < s.size()) {
    char c = s[n];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) break;
    ++n;
  }
  return n;
}

// A byte that cannot start a character counts as 1, so the scan moves forward on malformed text
// too.
size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// Gives the text back untrimmed; media_label does the trimming.
std::optional<std::string_view> non_blank(std::string_view s) {
  if (trim(s).empty()) return std::nullopt;
  return s;
}

// Tries the forms from longest to shortest at each position. The picture comes first, because
// otherwise its "!" would be copied and the rest could be read as an attachment link; the bare
// reference comes last, so one inside a link is not counted again.
std::string replace_media_links(std::string_view text, Counts& counts) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    std::string_view rest = text.substr(i);
    if (auto picture = parse_picture_link(rest)) {
      MediaKind kind = is_video_link(picture->target.url) ? MediaKind::Video : MediaKind::Picture;
      // The title wins over the alt text, and only a video falls back to its URL; a picture with
      // neither becomes "[Picture]".
      std::optional<std::string_view> name = non_blank(picture->target.title);
      if (!name) name = non_blank(picture->text);
      if (!name && kind == MediaKind::Video) name = picture->target.url;
      out += media_label(kind, name);
      counts.add(kind);
      i += picture->length;
      continue;
    }
    if (rest.starts_with("[")) {
      // Only links to attachments are replaced. Any other link is copied character by character,
      // with its brackets.
      if (auto link = link_at(rest, 1); link && is_attachment_ref(trim(link->target.url))) {
        out += media_label(MediaKind::File, link->text);
        counts.add(MediaKind::File);
        i += link->length;
        continue;
      }
    }
    if (is_attachment_ref(rest)) {
      size_t prefix = rest.starts_with(kAttachmentPrefix) ? kAttachmentPrefix.size() : kOldAttachmentPrefix.size();
      out += "[File]";
      counts.add(MediaKind::File);
      i += prefix + attachment_id_length(rest.substr(prefix));
      continue;
    }
    // Copies a whole UTF-8 character, shortened when the text ends inside it.
    size_t n = std::min(utf8_length(static_cast<unsigned char>(rest.front())), rest.size());
    out.append(rest.substr(0, n));
    i += n;
  }
  return out;
}

std::optional<std::string> member_text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v && v->is_string()) return v->as_string();
  return std::nullopt;
}

// An embed counts as media only when its URL is a video link. With no result, describe_line drops
// the marker but keeps the text before it.
std::optional<MediaKind> marker_kind(const json::Value& marker) {
  auto type = member_text(marker, "type");
  if (!type) return std::nullopt;
  if (*type == "video") return MediaKind::Video;
  if (*type == "embed") {
    auto url = member_text(marker, "url");
    if (url && is_video_link(*url)) return MediaKind::Video;
    return std::nullopt;
  }
  if (*type == "image") return MediaKind::Picture;
  if (*type == "pdf" || *type == "file" || *type == "audio") return MediaKind::File;
  return std::nullopt;
}

std::string describe_line(std::string_view line, Counts& counts) {
  std::string_view trimmed = trim_end(line);
  // Only a marker that ends the line counts, so the last opening is the one to test.
  size_t at = trimmed.rfind(kMarkerOpen);
  std::optional<json::Value> marker;
  if (at != std::string_view::npos) {
    std::string_view tail = trimmed.substr(at);
    // The opening and closing can share a space: "<!-- twk -->" is 12 characters and passes both
    // text tests, but 9 + 4 = 13 are needed. Without the size test the length below would wrap
    // around.
    if (tail.size() >= kMarkerOpen.size() + kMarkerClose.size() && tail.ends_with(kMarkerClose)) {
      std::string_view inner = tail.substr(kMarkerOpen.size(), tail.size() - kMarkerOpen.size() - kMarkerClose.size());
      auto parsed = json::from_text<json::Value>(inner);
      if (parsed && parsed->is_object()) marker = std::move(*parsed);
    }
  }
  // A comment that is not last or does not hold a JSON object is ordinary text and stays in the
  // line.
  if (!marker) return replace_media_links(line, counts);

  std::string_view before = trimmed.substr(0, at);
  auto kind = marker_kind(*marker);
  if (!kind) return replace_media_links(before, counts);

  std::string_view rest = trim_start(before);
  std::optional<LinkAt> picture = parse_picture_link(rest);
  // The picture opening the line and the marker describe one medium, so the link is removed before
  // the scan below and is not counted as a picture as well.
  if (picture) rest = rest.substr(picture->length);
  rest = trim(rest);

  auto name_text = member_text(*marker, "name");
  auto caption = member_text(*marker, "caption");
  std::optional<std::string> name;
  // The first name that is not blank wins: marker name, marker caption, picture title, alt text,
  // and for a video its URL. An attachment reference is not used as that URL, since it tells a
  // reader nothing.
  if (name_text && !trim(*name_text).empty()) name = *name_text;
  else if (caption && !trim(*caption).empty()) name = *caption;
  else if (picture && !trim(picture->target.title).empty()) name = picture->target.title;
  else if (picture && !trim(picture->text).empty()) name = picture->text;
  else if (*kind == MediaKind::Video) {
    auto url = member_text(*marker, "url");
    std::string chosen = url && !url->empty() ? *url : (picture ? picture->target.url : std::string());
    if (!chosen.empty() && !is_attachment_ref(chosen)) name = chosen;
  }
  counts.add(*kind);
  std::string replaced = replace_media_links(rest, counts);

  // Keeps the line's indentation and puts the label before the remaining text: "Read it" with a
  // pdf marker captioned Guide becomes "[File: Guide] Read it".
  std::string out(line.substr(0, line.size() - trim_start(line).size()));
  out += media_label(*kind, name ? std::optional<std::string_view>(*name) : std::nullopt);
  if (!replaced.empty()) {
    out.push_back(' ');
    out += replaced;
  }
  return out;
}

}  // namespace

bool is_video_link(std::string_view url) {
  static constexpr std::array<std::string_view, 5> kForms = {"youtube.com/", "youtu.be/", "youtube-nocookie.com/",
                                                             "vimeo.com/", "loom.com/share/"};
  std::string lower(url);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view form : kForms) {
    if (lower.find(form) != std::string::npos) return true;
  }
  return false;
}

std::string media_label(MediaKind kind, std::optional<std::string_view> name) {
  // Indexed by MediaKind, so the words must stay in the order of the enum.
  static constexpr std::array<std::string_view, 3> kWords = {"Video", "Picture", "File"};
  std::string_view word = kWords[static_cast<size_t>(kind)];
  std::string_view n = name ? trim(*name) : std::string_view();
#if !defined(__clang__) && __GNUC__ == 12
  // GCC 12's false positive: it takes the short copies of std::string's concatenation for overlapping ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  if (n.empty() || is_attachment_ref(n)) return "[" + std::string(word) + "]";
#if !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
  std::string cleaned;
  for (char c : n) {
    // Brackets in the name would make the end of the label unclear.
    if (c != '[' && c != ']') cleaned.push_back(c);
  }
#if !defined(__clang__) && __GNUC__ == 12
  // GCC 12's false positive: it takes the short copies of std::string's concatenation for overlapping ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  return "[" + std::string(word) + ": " + cleaned + "]";
#if !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
}

DescriptionParts description_parts(std::string_view markdown) {
  Counts counts;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < markdown.size()) {
    size_t nl = markdown.find('\n', start);
    std::string_view line = markdown.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // A carriage return goes only when a newline follows it; one at the very end of the text is
    // left to the trimming below.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(describe_line(line, counts));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }

  DescriptionParts parts;
  // Any run of blank lines becomes a single one, including lines left blank when a marker was
  // dropped. Blank lines at the start add nothing because the text is still empty, and those at
  // the end are never written.
  bool blank_pending = false;
  for (const auto& line : lines) {
    std::string_view written = trim_end(line);
    if (trim(written).empty()) {
      blank_pending = true;
      continue;
    }
    if (!parts.text.empty()) parts.text += blank_pending ? "\n\n" : "\n";
    parts.text.append(written);
    blank_pending = false;
  }
  parts.videos = counts.videos;
  parts.pictures = counts.pictures;
  parts.files = counts.files;
  return parts;
}

}  // namespace tw::tools
