/*
 * Converts pictures between the data's Markdown links and the "![[Attachments/...]]" embeds of the
 * visible folder. Towards the folder, links are found by their markers, and each embed is read
 * back with the opposite conversion before it replaces the link, so both directions share one set
 * of rules. Links or embeds that do not qualify stay as they were. `AttachmentsByPath` answers
 * which attachment lies at a path, first by exact spelling and then without regard to ASCII case.
 */
#include "core/folder/format/pictures.h"

#include <algorithm>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/model/message_part.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/storage/text_links.h"

namespace tw::folder {
namespace {

constexpr std::string_view kPictureMarker = "](twk://attachment/";
constexpr std::string_view kOldPictureMarker = "](tarnwick-attachment:";
constexpr std::string_view kEmbedPrefix = "Attachments/";

void add_marker_places(std::string_view text, std::string_view marker, std::vector<size_t>& places) {
  for (size_t pos = text.find(marker); pos != std::string_view::npos; pos = text.find(marker, pos + 1)) {
    places.push_back(pos);
  }
}

// The id, the optional title and the end of a picture link whose marker ends at `after_marker`.
bool read_picture_tail(std::string_view text, size_t after_marker, PictureLink& link) {
  size_t pos = after_marker;
  while (pos < text.size() && is_link_id_char(text[pos])) ++pos;
  // An empty id is refused, and so is a text that ends before the closing parenthesis.
  if (pos == after_marker || pos >= text.size()) return false;
  link.id = text.substr(after_marker, pos - after_marker);
  if (text[pos] == ')') {
    link.end = pos + 1;
    return true;
  }
  if (text.substr(pos, 2) != " \"") return false;
  const size_t title_start = pos + 2;
  for (pos = title_start; pos < text.size();) {
    const char c = text[pos];
    if (c == '\\') {
      // The escaped character is skipped together with its backslash, so `\"` does not end the
      // title. A backslash at the very end moves past the text and the loop ends without a link.
      pos += 2;
    } else if (c == '\n') {
      return false;
    } else if (c == '"') {
      // An unescaped quote must be followed at once by ")". The title is kept as written, with its
      // escapes.
      if (pos + 1 >= text.size() || text[pos + 1] != ')') return false;
      link.title = text.substr(title_start, pos - title_start);
      link.end = pos + 2;
      return true;
    } else {
      ++pos;
    }
  }
  return false;
}

// A title as written, with `\"` and `\\` read as the character they escape; any other
// backslash stays with the character after it.
std::string unescape_title(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (size_t i = 0; i < title.size(); ++i) {
    // For example `a\"b\n`, with a backslash before the n, becomes `a"b\n`: the first backslash
    // goes, the second stays.
    if (title[i] == '\\' && i + 1 < title.size() && (title[i + 1] == '"' || title[i + 1] == '\\')) ++i;
    out += title[i];
  }
  return out;
}

bool embed_target_is_attachment(std::string_view inner) {
  const std::string_view target = schema::trim_unicode_space(inner.substr(0, inner.find('|')));
  return target.substr(0, kEmbedPrefix.size()) == kEmbedPrefix;
}

// The embed that stands for `link` in the file, or nothing when it would not read back as the
// same link.
std::optional<std::string> embed_for_link(std::string_view markdown, const PictureLink& link,
                                          const PictureNames& names) {
  const std::string_view whole = markdown.substr(link.start, link.end - link.start);
  // Dropping a backtick (a title equal to the name leaves the embed) would change which text
  // the rest of the file reads as code.
  if (whole.find('`') != std::string_view::npos) return std::nullopt;
  const auto path = names.path_for_attachment(link.id);
  if (!path) return std::nullopt;
  // The path is looked up again because reading the file will start from the path, and the name
  // found that way is the title that a bare embed stands for.
  const auto attachment = names.attachment_for_path(*path);
  if (!attachment) return std::nullopt;
  const std::string& default_label = attachment->name;
  std::string candidate = "![[";
  candidate += *path;
  // With an attachment named "photo.jpg", the title "photo.jpg" gives a bare embed and the title
  // "Cat" gives "|Cat". No title gives a lone "|", without which reading would add "photo.jpg" as
  // a title.
  if (link.title) {
    const std::string title = unescape_title(*link.title);
    if (default_label.empty() || title != default_label) {
      candidate += '|';
      candidate += title;
    }
  } else if (!default_label.empty()) {
    candidate += '|';
  }
  candidate += "]]";
  if (candidate.find_first_of("\n`") != std::string::npos) return std::nullopt;
  if (candidate.find("](twk://") != std::string::npos) return std::nullopt;
  // The "!" is cut off so that a candidate forming one whole wiki link starts at 0 and ends at its
  // last byte. A title holding "]]" ends the span too early and is refused here.
  const std::string_view link_part = std::string_view(candidate).substr(1);
  const auto spans = wiki_link_spans(link_part);
  if (spans.size() != 1 || spans[0].start != 0 || spans[0].end != link_part.size()) return std::nullopt;
  const auto back = picture_embed_to_data(spans[0].inner, names);
  if (!back) return std::nullopt;
  std::string expected(whole);
  // Reading writes the current marker, so a link with the old one is compared as if it already had
  // the new one. Such a link therefore comes back from the folder in the new form.
  if (const size_t old = expected.find(kOldPictureMarker); old != std::string::npos) {
    expected.replace(old, kOldPictureMarker.size(), kPictureMarker);
  }
  if (*back != expected) return std::nullopt;
  return candidate;
}

std::string path_without_ascii_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

void AttachmentsByPath::add(const core::AttachmentRow& row) {
  // Deleted attachments are left out, so they neither answer for a path nor make a folded one
  // ambiguous.
  if (row.deleted_at) return;
  AttachmentAtPath at{row.id, row.name};
  // The folded list gets a copy before the exact map takes the value by move. If two rows share an
  // exact path, the first one added keeps it.
  folded_[path_without_ascii_case(row.path)].push_back(at);
  exact_.try_emplace(row.path, std::move(at));
}

std::optional<AttachmentAtPath> AttachmentsByPath::find(std::string_view folder_path) const {
  const std::string_view path = schema::trim_unicode_space(folder_path);
  // "Attachments/" is 12 bytes: the stored path may be empty, the prefix itself must be exact.
  if (path.substr(0, kEmbedPrefix.size()) != kEmbedPrefix) return std::nullopt;
  const std::string_view stored = path.substr(kEmbedPrefix.size());
  // Exact spelling wins. Otherwise the folded path must belong to a single row: with "a.jpg" and
  // "A.jpg" stored, "a.jpg" is found but "A.JPG" finds nothing.
  if (const auto found = exact_.find(stored); found != exact_.end()) return found->second;
  const auto folded = folded_.find(path_without_ascii_case(stored));
  if (folded == folded_.end() || folded->second.size() != 1) return std::nullopt;
  return folded->second.front();
}

std::vector<std::string> attachment_ids_in_text(std::string_view text) { return core::attachment_links_in_markdown(text); }

std::vector<PictureLink> find_picture_links(std::string_view markdown) {
  std::vector<PictureLink> out;
  std::vector<size_t> places;
  add_marker_places(markdown, kPictureMarker, places);
  add_marker_places(markdown, kOldPictureMarker, places);
  if (places.empty()) return out;
  // The two markers were collected in separate passes, but `OpeningBrackets::before` needs its
  // closing brackets from left to right, and the overlap check below relies on the same order.
  std::sort(places.begin(), places.end());
  std::optional<std::vector<CodeRange>> code;  // found on the first candidate only
  OpeningBrackets brackets(markdown);
  size_t last_end = 0;
  for (const size_t pos : places) {
    // A marker before `last_end` lies within a link already taken, for instance in its title.
    if (pos < last_end || escaped_at(markdown, pos)) continue;
    const size_t marker = markdown.compare(pos, kPictureMarker.size(), kPictureMarker) == 0
                              ? kPictureMarker.size()
                              : kOldPictureMarker.size();
    PictureLink link;
    if (!read_picture_tail(markdown, pos + marker, link)) continue;
    const auto open = brackets.before(pos);
    if (!open || *open == 0 || markdown[*open - 1] != '!' || escaped_at(markdown, *open - 1)) continue;
    const size_t bang = *open - 1;
    if (!code) code = code_ranges(markdown);
    // Both ends are checked because a code span may begin inside the alt text: the "!" is then
    // outside the code while the "](" is within it.
    if (inside_code(*code, bang) || inside_code(*code, pos)) continue;
    link.alt = markdown.substr(*open + 1, pos - *open - 1);
    link.start = bang;
    last_end = link.end;
    // Brackets inside the accepted link can no longer open a later one.
    brackets.set_floor(last_end);
    out.push_back(link);
  }
  return out;
}

std::string pictures_to_folder(std::string_view markdown, const PictureNames& names) {
  const auto links = find_picture_links(markdown);
  if (links.empty()) return std::string(markdown);
  std::string out;
  out.reserve(markdown.size());
  size_t copied = 0;
  for (const PictureLink& link : links) {
    // An embed has no room for alt text, so only links with empty alt text can be converted
    // without loss.
    if (!link.alt.empty()) continue;
    const auto embed = embed_for_link(markdown, link, names);
    if (!embed) continue;
    // `copied` marks how far the input has been written out. Skipped links do not move it, so they
    // are copied along with the text before the next converted link or the end.
    out.append(markdown, copied, link.start - copied);
    out += *embed;
    copied = link.end;
  }
  out.append(markdown, copied);
  return out;
}

std::optional<std::string> picture_embed_to_data(std::string_view inner, const PictureNames& names) {
  std::string_view target = inner;
  std::optional<std::string_view> label;
  if (const size_t bar = inner.find('|'); bar != std::string_view::npos) {
    target = inner.substr(0, bar);
    label = inner.substr(bar + 1);
  }
  target = schema::trim_unicode_space(target);
  if (target.substr(0, kEmbedPrefix.size()) != kEmbedPrefix) return std::nullopt;
  const auto attachment = names.attachment_for_path(target);
  if (!attachment) return std::nullopt;
  // A missing label stands for the attachment's name, while an empty one means no title:
  // "Attachments/x.jpg|" gives a link without the quoted part.
  const std::string_view title = label ? *label : std::string_view(attachment->name);
  // The marker itself begins with "]", which closes the empty alt text.
  std::string out = "![";
  out += kPictureMarker;
  out += attachment->id;
  if (!title.empty()) {
    out += " \"";
    for (const char c : title) {
      // Escaping both characters lets `read_picture_tail` find the true end of the title and
      // `unescape_title` restore it.
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ')';
  return out;
}

TextFromFolder pictures_from_folder(std::string_view text, const PictureNames& names) {
  TextFromFolder result;
  if (text.find("![[") == std::string_view::npos) {
    result.markdown = std::string(text);
    return result;
  }
  const auto links = wiki_link_spans(text);
  const auto code = links.empty() ? std::vector<CodeRange>{} : code_ranges(text);
  std::string& out = result.markdown;
  out.reserve(text.size());
  size_t copied = 0;
  for (const WikiLinkSpan& link : links) {
    // A wiki link without "!" directly before it is no embed and is left for the mention
    // conversion.
    if (link.start == 0 || text[link.start - 1] != '!') continue;
    const size_t bang = link.start - 1;
    if (escaped_at(text, bang) || inside_code(code, bang)) continue;
    if (!embed_target_is_attachment(link.inner)) continue;
    const auto data = picture_embed_to_data(link.inner, names);
    if (!data) {
      // The embed is listed with its "!" and also stays in the text, because `copied` is not moved
      // past it.
      result.unmatched.emplace_back(text.substr(bang, link.end - bang));
      continue;
    }
    out.append(text, copied, bang - copied);
    out += *data;
    copied = link.end;
  }
  out.append(text, copied);
  return result;
}

std::string message_parts_json(const std::vector<core::MessagePart>& parts) { return core::message_parts_to_json(parts); }

}  // namespace tw::folder
