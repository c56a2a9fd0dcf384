// App links and pasted id forms in tool arguments. Arguments that name an entry, a collection or
// a view also take a link to it ("tarnwick://entry/<id>", a web link of the web app, "entry:<id>"
// ...) or a line pasted around one. Reading never fails: a text that holds no link gives nothing
// and the caller goes on with it as a name or id. Only the two argument readers refuse, when a
// link names the wrong kind of thing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"

namespace tw::tools {

// The secure address of the web app, a build setting; its host is the one web host whose links
// are read besides the loopback names.
#ifndef TWK_WEB_APP_ADDRESS
#define TWK_WEB_APP_ADDRESS "https://app.tarnwick.com"
#endif
inline constexpr std::string_view kWebAppAddress = TWK_WEB_APP_ADDRESS;

enum class LinkKind : uint8_t { Entry, Collection, View, Unstated };

struct LinkTarget {
  std::string id;                            // lower-case hyphenated; a view link's view id
  std::optional<std::string> collection_id;  // a view link read from a path: its collection
  LinkKind kind = LinkKind::Unstated;
  bool operator==(const LinkTarget&) const = default;
};

// The text trimmed of white space when it is exactly a 36-character hyphenated UUID, in lower
// case; nothing otherwise.
std::optional<std::string> canonical_uuid(std::string_view text);

// The text trimmed of white space when it is a UUID in any of the four written forms (hyphenated,
// 32 plain digits, braced, "urn:uuid:"), digits of either case, as the lower-case hyphenated id.
std::optional<std::string> any_uuid_form(std::string_view text);

// "entry/<id>", "collections/<id>", "global-collections/<id>", with "?view=<id>" and "#..." after.
std::optional<LinkTarget> parse_link_path(std::string_view path);
// One word: a bare id, a prefixed id ("entry:<id>"), an app link or a web link.
std::optional<LinkTarget> parse_link(std::string_view text);
// parse_link on the whole text, then the words of a pasted line that names the product or "id:".
std::optional<LinkTarget> read_link_in_text(std::string_view text);

// A collection argument: nothing when it holds no link; the collection id of a link to a
// collection or a view (a view read from a path gives its collection); a link to an entry is
// refused.
Result<std::optional<std::string>> collection_id_from_link(std::string_view argument);
// An entry argument: nothing when it holds no link; the id of an entry link or an unstated id;
// a link to a collection or a view is refused.
Result<std::optional<std::string>> check_entry_link(std::string_view argument);
// Any id argument: the link's id when one reads, else the argument trimmed.
std::string id_from_link_or_text(std::string_view argument);

}  // namespace tw::tools
