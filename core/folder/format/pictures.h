// Pictures and attachment links in document Markdown. In the data a document shows an
// attachment with a picture link "![](twk://attachment/<id>)" (optionally with a title
// ` "title"`; the older "tarnwick-attachment:<id>" form reads the same); in the visible folder the
// same picture is an embed of the attachment's copy, "![[Attachments/2026-10/photo.jpg]]",
// "![[...|label]]" or "![[...|]]". As with mentions (mentions.h), a link is converted only when
// the result converts back to exactly the text it came from, and nothing inside Markdown code is
// touched. Nothing here fails.
//
// Views in results point into the scanned text, which must outlive them.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/format/mentions.h"

namespace tw::core {
struct AttachmentRow;
struct MessagePart;
}

namespace tw::folder {

// One picture link: `alt` between "![" and "]", the attachment id, the title as written between
// its quotes (escapes included) or none, `start` at the "!" and `end` just after the ")".
struct PictureLink {
  std::string_view alt;
  std::string_view id;
  std::optional<std::string_view> title;
  size_t start = 0;
  size_t end = 0;
  bool operator==(const PictureLink&) const = default;
};

// The attachment a folder path names: its id and the file name it was added under (the default
// label of an embed without one).
struct AttachmentAtPath {
  std::string id;
  std::string name;
  bool operator==(const AttachmentAtPath&) const = default;
};

// The folder worker's pair of lookups: the folder path of an attachment it shows (plain copy or
// encrypted copy), and the attachment a folder path names; nothing for "none".
struct PictureNames {
  std::function<std::optional<std::string>(std::string_view id)> path_for_attachment;
  std::function<std::optional<AttachmentAtPath>(std::string_view path)> attachment_for_path;
};

// The attachments that a folder path under "Attachments/" names by their stored path (the steps
// of `attachment_for_path` after the folder's record of encrypted copies, which the worker asks
// first). Built once from the worker's attachments; those in the Trash are left out.
class AttachmentsByPath {
 public:
  void add(const core::AttachmentRow& row);
  // The path, trimmed, must be "Attachments/" and a stored path: the attachment whose stored path
  // equals it exactly, else the only one equal to it when ASCII letters are compared without
  // case; none when no attachment or several match.
  std::optional<AttachmentAtPath> find(std::string_view folder_path) const;

 private:
  std::map<std::string, AttachmentAtPath, std::less<>> exact_;
  std::map<std::string, std::vector<AttachmentAtPath>, std::less<>> folded_;
};

// The attachment ids that `text` links anywhere: those after "twk://attachment/" in text order,
// then those after "tarnwick-attachment:"; repeats kept, escapes and code not looked at.
std::vector<std::string> attachment_ids_in_text(std::string_view text);

// The picture links of `markdown`, sorted by place: not escaped, not inside code.
std::vector<PictureLink> find_picture_links(std::string_view markdown);

// A document's Markdown with each picture link without alt text whose attachment the folder
// shows, and whose embed reads back to the same link, written as an embed.
std::string pictures_to_folder(std::string_view markdown, const PictureNames& names);

// The picture link of the data for the inner text of one embed (between "![[" and "]]"), or
// nothing when the target is not under "Attachments/" or names no attachment.
std::optional<std::string> picture_embed_to_data(std::string_view inner, const PictureNames& names);

// A file's text with each embed under "Attachments/" that names an attachment written as a
// picture link; embeds that name none stay as text and are listed.
TextFromFolder pictures_from_folder(std::string_view text, const PictureNames& names);

// A chat message's parts as compact JSON, the text in which the folder worker looks for the
// ids the message names.
std::string message_parts_json(const std::vector<core::MessagePart>& parts);

}  // namespace tw::folder
