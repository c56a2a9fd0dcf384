// Document Markdown and folder text as any person, agent or app may have written them, under a
// fixed folder of a few entries, a collection and some attachments (among them places whose
// links cannot read back). Any bytes: the scanners stay in bounds and in order, and both
// directions of the conversion finish.
//
// The promise checked: writing a document into the folder loses nothing. A text that already
// holds wiki links is no round trip by design (reading converts the links it finds, whoever
// wrote them), so the input is first made free of "[[" by putting a blank between two opening
// brackets; for that text, writing (pictures, then mentions) and reading back (mentions, then
// pictures) gives it back byte for byte, with nothing unmatched, except that a picture link in
// the older "tarnwick-attachment:" form comes back in the current form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/folder/format/mentions.h"
#include "core/folder/format/pictures.h"

namespace {

using namespace tw::folder;

[[noreturn]] void links_fuzz_fail() { std::abort(); }

struct FolderLinksFixture {
  std::map<std::pair<MentionKind, std::string>, LinkPlace> places;
  std::map<std::string, MentionTarget, std::less<>> targets;
  std::map<std::string, std::string, std::less<>> paths;
  std::map<std::string, AttachmentAtPath, std::less<>> attachments;
  LinkPlaceLookup place;
  MentionTargetLookup target;
  PictureNames names;

  void add_item(MentionKind kind, std::string id, std::string link_target, std::string label) {
    places[{kind, id}] = {link_target, label};
    targets[link_target] = {kind, std::move(id), std::move(label)};
  }
  void add_attachment(std::string id, std::string path, std::string name) {
    paths[id] = path;
    attachments[path] = {std::move(id), std::move(name)};
  }

  FolderLinksFixture() {
    add_item(MentionKind::entry, "e1", "Work/Plan", "Plan");
    add_item(MentionKind::entry, "e2", "Work/Plan B", "Plan B");
    add_item(MentionKind::entry, "e3", "Work/a|b", "a|b");
    add_item(MentionKind::entry, "e4", "Work/x]]y", "x]]y");
    add_item(MentionKind::entry, "e5", "Attachments/Plan", "Plan");
    add_item(MentionKind::entry, "e6", "Work/[x]", "[x]");
    add_item(MentionKind::entry, "e7", "Work/ \\ ", " \\ ");
    add_item(MentionKind::entry, "e8", "Collections/Notes.md", "Notes.md");
    add_item(MentionKind::collection, "c1", "Work", "Work");
    add_item(MentionKind::collection, "c2", "Ideas [old]", "Ideas [old]");
    add_attachment("a1", "Attachments/2026-10/photo.jpg", "photo.jpg");
    add_attachment("a2", "Attachments/2026-10/blank.png", "");
    add_attachment("a3", "Attachments/2026-10/secret.jpg.enc", "secret.jpg");
    add_attachment("a4", "Attachments/2026-10/a|b.jpg", "a|b.jpg");
    add_attachment("a5", "Attachments/2026-10/x]]y.jpg", "x.jpg");
    add_attachment("a6", "Attachments/2026-10/q\"\\.jpg", "q\"\\.jpg");
    add_attachment("a7", "Attachments/2026-10/tick.jpg", "t`ick.jpg");
    place = [this](MentionKind kind, std::string_view id) -> std::optional<LinkPlace> {
      const auto found = places.find({kind, std::string(id)});
      if (found == places.end()) return std::nullopt;
      return found->second;
    };
    target = [this](std::string_view text) -> std::optional<MentionTarget> {
      const auto found = targets.find(text);
      if (found == targets.end()) return std::nullopt;
      return found->second;
    };
    names.path_for_attachment = [this](std::string_view id) -> std::optional<std::string> {
      const auto found = paths.find(id);
      if (found == paths.end()) return std::nullopt;
      return found->second;
    };
    names.attachment_for_path = [this](std::string_view path) -> std::optional<AttachmentAtPath> {
      const auto found = attachments.find(path);
      if (found == attachments.end()) return std::nullopt;
      return found->second;
    };
  }
};

std::string links_to_folder(std::string_view markdown, const FolderLinksFixture& folder) {
  return mentions_to_folder(pictures_to_folder(markdown, folder.names), folder.place);
}

TextFromFolder links_from_folder(std::string_view text, const FolderLinksFixture& folder) {
  TextFromFolder mentions = mentions_from_folder(text, folder.target);
  TextFromFolder pictures = pictures_from_folder(mentions.markdown, folder.names);
  for (std::string& embed : pictures.unmatched) mentions.unmatched.push_back(std::move(embed));
  pictures.unmatched = std::move(mentions.unmatched);
  return pictures;
}

template <class Item>
void check_in_order(const std::vector<Item>& items, size_t size) {
  size_t last_end = 0;
  for (const Item& item : items) {
    if (item.start < last_end || item.end <= item.start || item.end > size) links_fuzz_fail();
    last_end = item.end;
  }
}

void check_scanners(std::string_view text) {
  const auto code = code_ranges(text);
  size_t last_end = 0;
  for (const CodeRange& range : code) {
    if (range.start < last_end || range.end <= range.start || range.end > text.size()) links_fuzz_fail();
    last_end = range.end;
  }
  const auto mentions = find_mention_links(text);
  check_in_order(mentions, text.size());
  for (const MentionLink& link : mentions) {
    if (text[link.start] != '[' || text[link.end - 1] != ')' || inside_code(code, link.start)) links_fuzz_fail();
  }
  const auto spans = wiki_link_spans(text);
  check_in_order(spans, text.size());
  for (const WikiLinkSpan& span : spans) {
    if (text.substr(span.start, 2) != "[[" || text.substr(span.end - 2, 2) != "]]") links_fuzz_fail();
  }
  const auto pictures = find_picture_links(text);
  check_in_order(pictures, text.size());
  for (const PictureLink& link : pictures) {
    if (text[link.start] != '!' || text[link.end - 1] != ')' || inside_code(code, link.start)) links_fuzz_fail();
  }
  for (const WikiLinkTarget& link : find_wiki_links(text)) {
    if (link.end > text.size() || link.target.empty()) links_fuzz_fail();
  }
}

std::string without_double_brackets(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (const char c : text) {
    if (c == '[' && !out.empty() && out.back() == '[') out += ' ';
    out += c;
  }
  return out;
}

std::string in_current_form(std::string text) {
  constexpr std::string_view kOld = "](tarnwick-attachment:";
  constexpr std::string_view kNew = "](twk://attachment/";
  for (size_t pos = text.find(kOld); pos != std::string::npos; pos = text.find(kOld, pos + kNew.size())) {
    text.replace(pos, kOld.size(), kNew);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const FolderLinksFixture folder;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  check_scanners(input);
  // Links that match nothing are listed as written.
  for (const std::string& text : mentions_from_folder(input, folder.target).unmatched) {
    if (input.find(text) == std::string_view::npos) links_fuzz_fail();
  }
  check_scanners(links_from_folder(input, folder).markdown);
  check_scanners(links_to_folder(input, folder));

  const std::string document = without_double_brackets(input);
  const std::string file = links_to_folder(document, folder);
  const TextFromFolder back = links_from_folder(file, folder);
  if (!back.unmatched.empty()) links_fuzz_fail();
  if (back.markdown != document && in_current_form(back.markdown) != in_current_form(document)) links_fuzz_fail();
  return 0;
}
