/*
 * Reads ids out of pasted text: bare UUIDs, prefixed ids, app links, web links and longer text
 * that holds one of them. read_link_in_text tries the whole text with parse_link and then goes
 * word by word; parse_link hands the path of a link to parse_link_path, and both check ids with
 * canonical_uuid. The last three functions turn the target found into an id, two of them refusing
 * a target of the wrong kind. Ids come out in lower case with hyphens, and text without a link is
 * not an error.
 */
#include "core/tools/resolve/app_links.h"

#include <array>
#include <vector>

#include "core/schema/unicode_text.h"
#include "core/tools/lists/text_lists.h"

namespace tw::tools {
namespace {

// Plain range checks, so the result doesn't depend on the C locale and a byte above ASCII is
// simply false.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// 32 hexadecimal digits as the hyphenated lower-case form.
std::optional<std::string> hyphenate(std::string_view digits) {
  if (digits.size() != 32) return std::nullopt;
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 32; ++i) {
    if (!is_hex(digits[i])) return std::nullopt;
    // A hyphen goes in before digits 8, 12, 16 and 20, which gives groups of 8, 4, 4, 4 and 12.
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(ascii_lower(digits[i]));
  }
  return out;
}

std::optional<std::string> hyphenated_uuid(std::string_view t) {
  if (t.size() != 36) return std::nullopt;
  std::string digits;
  digits.reserve(32);
  for (size_t i = 0; i < 36; ++i) {
    // The same four places counted with the hyphens included, each shifted by those before it: 8,
    // 12 + 1, 16 + 2, 20 + 3.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-') return std::nullopt;
    } else {
      digits.push_back(t[i]);
    }
  }
  // 36 characters less 4 hyphens are always 32, so hyphenate can only fail on a character that is
  // no hexadecimal digit.
  return hyphenate(digits);
}

bool is_pasted_punctuation(char c) {
  static constexpr std::string_view kSet = "\"'(),;<>[]`";
  return kSet.find(c) != std::string_view::npos;
}

// Trimmed of white space, of quotes and brackets at both ends, then of full stops at the end.
std::string_view clean_word(std::string_view text) {
  // For "<link>." the first loop drops "<", the second stops at the full stop, the third drops
  // that and the last one drops ">". The result is a view into the caller's text.
  std::string_view t = schema::trim_unicode_space(text);
  while (!t.empty() && is_pasted_punctuation(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_pasted_punctuation(t.back())) t.remove_suffix(1);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  // An angle bracket or quote before the full stop goes too; a closing round bracket stays, so
  // "(link)." is read as no link.
  while (!t.empty() && t.back() != ')' && is_pasted_punctuation(t.back())) t.remove_suffix(1);
  return t;
}

// substr cuts the count to what is there, so a text shorter than the prefix just compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// Takes the hyphenated form only; any_uuid_form below takes the other spellings as well.
std::optional<std::string> canonical_uuid(std::string_view text) {
  return hyphenated_uuid(schema::trim_unicode_space(text));
}

std::optional<std::string> any_uuid_form(std::string_view text) {
  std::string_view t = schema::trim_unicode_space(text);
  if (t.size() == 36) return hyphenated_uuid(t);
  if (t.size() == 32) return hyphenate(t);
  // 38 is the 36 characters plus two braces, and 45 below is the nine of "urn:uuid:" plus 36. The
  // lengths differ, so at most one form can apply.
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') return hyphenated_uuid(t.substr(1, 36));
  if (t.size() == 45 && ascii_lower(t.substr(0, 9)) == "urn:uuid:") return hyphenated_uuid(t.substr(9));
  return std::nullopt;
}

std::optional<LinkTarget> parse_link_path(std::string_view path) {
  // The fragment goes first, so that a "?" after the "#" isn't taken for the start of a query.
  if (size_t hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  std::string_view query;
  if (size_t q = path.find('?'); q != std::string_view::npos) {
    query = path.substr(q + 1);
    path = path.substr(0, q);
  }
  size_t slash = path.find('/');
  // Exactly one slash is allowed, between the word and the id. "entry/ID/" with a closing slash is
  // refused.
  if (slash == std::string_view::npos || path.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  auto id = canonical_uuid(path.substr(slash + 1));
  if (!id) return std::nullopt;

  std::optional<std::string> view_id;
  while (true) {
    size_t amp = query.find('&');
    std::string_view param = query.substr(0, amp);
    // The first view parameter decides, even when its id is malformed. view_id then stays empty
    // and the link is read as one to the collection.
    if (param.size() >= 5 && starts_with(param, "view=")) {
      view_id = canonical_uuid(param.substr(5));
      break;
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }

  std::string word = ascii_lower(path.substr(0, slash));
  if (word == "entry") return LinkTarget{std::move(*id), std::nullopt, LinkKind::Entry};
  if (word == "collections" || word == "global-collections") {
    // The id in the path becomes the view's collection: "collections/A?view=B" gives target B with
    // collection A.
    if (view_id) return LinkTarget{std::move(*view_id), std::move(*id), LinkKind::View};
    return LinkTarget{std::move(*id), std::nullopt, LinkKind::Collection};
  }
  return std::nullopt;
}

std::optional<LinkTarget> parse_link(std::string_view text) {
  std::string_view t = clean_word(text);
  if (auto id = canonical_uuid(t)) return LinkTarget{std::move(*id), std::nullopt, LinkKind::Unstated};

  if (size_t colon = t.find(':'); colon != std::string_view::npos) {
    static constexpr std::array<std::pair<std::string_view, LinkKind>, 4> kPrefixes = {{
        {"id", LinkKind::Unstated},
        {"entry", LinkKind::Entry},
        {"collection", LinkKind::Collection},
        {"view", LinkKind::View},
    }};
    std::string prefix = ascii_lower(t.substr(0, colon));
    for (const auto& [word, kind] : kPrefixes) {
      if (prefix != word) continue;
      // canonical_uuid trims, so "entry: ID" with a space works too. If the id is malformed, the
      // link forms below still get their turn.
      if (auto id = canonical_uuid(t.substr(colon + 1))) return LinkTarget{std::move(*id), std::nullopt, kind};
    }
  }

  // Lowering the whole text loses nothing: ids are put out in lower case anyway, and the path word
  // is compared that way.
  std::string lower = ascii_lower(t);
  std::string_view l = lower;
  if (starts_with(l, "tarnwick://") || starts_with(l, "tarnwick:")) {
    std::string_view rest = l.substr(starts_with(l, "tarnwick://") ? 11 : 9);
    if (auto target = parse_link_path(rest)) return target;
  }
  for (std::string_view scheme : {"https://", "http://"}) {
    if (!starts_with(l, scheme)) continue;
    std::string_view rest = l.substr(scheme.size());
    size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    std::string_view link_path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Drops the port, so "localhost:8080" matches "localhost". Without a colon the whole host
    // stays.
    host = host.substr(0, host.find(':'));
    // Cuts the host out of kWebAppAddress the same way: scheme, path and port go. The hosts must
    // then be equal, so a subdomain doesn't match.
    std::string_view app = kWebAppAddress.substr(kWebAppAddress.find("://") + 3);
    app = app.substr(0, app.find('/'));
    app = app.substr(0, app.find(':'));
    if (host == "localhost" || host == "127.0.0.1" || host == ascii_lower(app)) return parse_link_path(link_path);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<LinkTarget> read_link_in_text(std::string_view text) {
  std::string_view t = schema::trim_unicode_space(text);
  if (t.empty()) return std::nullopt;
  // The whole text goes first because splitting would tear "entry: ID" into two words.
  if (auto target = parse_link(t)) return target;
  std::string lower = ascii_lower(t);
  // Other text is looked through only if it mentions "tarnwick" or "id:", so a plain sentence with
  // some other link in it isn't read as a target.
  if (lower.find("tarnwick") == std::string::npos && lower.find("id:") == std::string::npos) return std::nullopt;
  // A malformed byte belongs to no word here; pasted lines are read, not repaired.
  auto words = split_words(t, [](char32_t c) { return !schema::is_unicode_white_space(c); });
  for (std::string_view word : words) {
    // A bare UUID among other words doesn't count as a link; it needs a prefix or a link around
    // it.
    if (canonical_uuid(clean_word(word))) continue;
    auto target = parse_link(word);
    if (!target) continue;
    // Bare ids were skipped above, so an unstated kind comes from "id:". In "tarnwick page id:ID"
    // the second word then supplies it: an entry.
    if (target->kind == LinkKind::Unstated && words.size() >= 2 && ascii_lower(words[0]) == "tarnwick") {
      std::string second = ascii_lower(words[1]);
      if (second == "page" || second == "entry") target->kind = LinkKind::Entry;
      else if (second == "collection") target->kind = LinkKind::Collection;
      else if (second == "view") target->kind = LinkKind::View;
    }
    return target;
  }
  return std::nullopt;
}

Result<std::optional<std::string>> collection_id_from_link(std::string_view argument) {
  auto target = read_link_in_text(argument);
  // Success with an empty optional means there was no link, and the caller can read the argument
  // as a name.
  if (!target) return std::optional<std::string>();
  if (target->kind == LinkKind::Entry) {
    return fail(EngineError::make(ErrorCode::Invalid, "\"" + target->id + "\" names an entry, not a collection.",
                                  "Pass it as entry (read, update_entry), or pass the collection's name or id."));
  }
  // For "collections/A?view=B" this gives A, the collection that holds the view.
  if (target->kind == LinkKind::View && target->collection_id) return std::optional<std::string>(*target->collection_id);
  return std::optional<std::string>(target->id);
}

Result<std::optional<std::string>> check_entry_link(std::string_view argument) {
  auto target = read_link_in_text(argument);
  if (!target) return std::optional<std::string>();
  // An unstated id passes as an entry here and as a collection in collection_id_from_link: the
  // argument it was given for decides.
  if (target->kind == LinkKind::Entry || target->kind == LinkKind::Unstated) {
    return std::optional<std::string>(target->id);
  }
  std::string_view word = target->kind == LinkKind::Collection ? "collection" : "view";
  return fail(EngineError::make(ErrorCode::Invalid, target->id + " names a " + std::string(word) + ", not an entry.",
                                "Pass it as collection (describe_collection, query_entries), or pass an entry's "
                                "title or id."));
}

std::string id_from_link_or_text(std::string_view argument) {
  // The kind isn't checked, so a link to anything gives its id. Other text comes back trimmed.
  if (auto target = read_link_in_text(argument)) return std::move(target->id);
  return std::string(schema::trim_unicode_space(argument));
}

}  // namespace tw::tools
