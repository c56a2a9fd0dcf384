/*
 * Finds the records that share a file and the entries and collections that use a record, and
 * decides from those uses who may see or change it. Uses come from file values and from links in
 * documents and collection descriptions; for an AI or an automation the entries are then narrowed
 * to uses outside properties closed to AI, and the privacy gate judges what remains. Seeing and
 * changing follow different rules: one readable entry is enough to see a file, while a change must
 * be allowed by the visible uses together. attachment_access hands the lookups on as a set of
 * functions.
 */
#include "core/tarnwick-core/cases/attachment_cases_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <utility>

#include "core/json/message_text.h"
#include "core/tarnwick-core/attachments/add_attachment.h"
#include "core/tarnwick-core/attachments/attachment_paths.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/text_links.h"
#include "core/tarnwick-core/write/closed_properties.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {
namespace {

// Digests are compared only when the one asked about has this form. Without the test, an empty
// digest would match every record whose digest is empty too.
bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           // The cast matters: isxdigit is undefined for a negative char, which a byte above 127
           // can be.
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

bool same_hex(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because this form of std::equal reads as many characters
  // from `b` as `a` has. Letter case is ignored, so "AB" equals "ab".
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Two text columns of one row.
SqlResult<std::pair<std::string, std::string>> two_texts(const Row& row) {
  auto first = row.get<std::string>(0);
  if (!first) return std::unexpected(std::move(first.error()));
  auto second = row.get<std::string>(1);
  if (!second) return std::unexpected(std::move(second.error()));
  return std::pair{std::move(*first), std::move(*second)};
}

// Keeps the order in which ids were first found; an id that is already listed is dropped.
void add_once(std::vector<std::string>& ids, std::string id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
}

// An id can also stand in a text as plain words. Only an id that the link parser returns counts as
// a use.
bool links(std::string_view markdown, std::string_view attachment_id) {
  const auto found = attachment_links_in_markdown(markdown);
  return std::find(found.begin(), found.end(), attachment_id) != found.end();
}

EngineError attachment_change_refusal() {
  return EngineError::make(ErrorCode::Refused, "This file belongs to an entry you cannot change here.",
                           "Change it in the desktop app.");
}

}  // namespace

Result<std::vector<std::string>> attachments_sharing_file(Connection& conn, std::string_view path,
                                                          std::string_view sha256) {
  // Without a folder and a file in question, only normalized paths and digests are compared, and
  // the disk is not touched.
  return attachments_sharing_file(conn, std::nullopt, path, sha256, std::nullopt);
}

Result<std::vector<std::string>> attachments_sharing_file(Connection& conn,
                                                          const std::optional<std::filesystem::path>& app_data,
                                                          std::string_view path, std::string_view sha256,
                                                          const std::optional<FileInQuestion>& file) {
  // Every record is read and compared here, not in SQL, because paths match only after normalizing
  // and digests match in either letter case.
  auto st = prepare_cached(conn, "SELECT id, path, sha256 FROM attachment");
  if (!st) return fail(std::move(st.error()));
  struct Stored {
    std::string id, path, sha256;
  };
  auto rows = mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<Stored> {
    auto id = row.get<std::string>(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto p = row.get<std::string>(1);
    if (!p) return std::unexpected(std::move(p.error()));
    auto sha = row.get<std::string>(2);
    if (!sha) return std::unexpected(std::move(sha.error()));
    return Stored{std::move(*id), std::move(*p), std::move(*sha)};
  }));
  if (!rows) return fail(std::move(rows.error()));
  const std::string wanted = normalize_attachment_path(path);
  // A record shares the file when any one test holds: same normalized path, same digest, same
  // digest as the file in question, or same place on disk. These flags switch off the tests for
  // which there is nothing usable to compare.
  const bool by_digest = is_sha256_hex(sha256);
  const bool by_file_digest = file && is_sha256_hex(file->sha256);
  const bool by_place = app_data && file && !file->resolved.empty();
  std::vector<std::string> out;
  for (Stored& row : *rows) {
    bool shares = normalize_attachment_path(row.path) == wanted || (by_digest && same_hex(row.sha256, sha256)) ||
                  (by_file_digest && same_hex(row.sha256, file->sha256));
    // Asked last: it is the one test that touches the disk.
    if (!shares && by_place) shares = resolve_attachment_file(*app_data, row.path) == file->resolved;
    if (shares) add_once(out, std::move(row.id));
  }
  return out;
}

// Gathers uses without asking who the caller is, so uses in properties closed to AI are included.
// An entry that both holds the file in a value and links it in a document is listed once.
Result<AttachmentUsers> find_attachment_users(Connection& conn, std::string_view attachment_id) {
  AttachmentUsers users;
  // The text searches only preselect; a real link decides.
  auto held = prepare_cached(conn, "SELECT entry_id FROM value_member WHERE kind = 'file' AND member_id = ?1");
  if (!held) return fail(std::move(held.error()));
  auto holders = mapped(query_rows(*held, {attachment_id}, column<std::string>(0)));
  if (!holders) return fail(std::move(holders.error()));
  for (auto& id : *holders) add_once(users.entries, std::move(id));

  auto docs = prepare_cached(conn, "SELECT entry_id, markdown FROM document WHERE instr(markdown, ?1) > 0");
  if (!docs) return fail(std::move(docs.error()));
  auto linked = mapped(query_rows(*docs, {attachment_id}, two_texts));
  if (!linked) return fail(std::move(linked.error()));
  for (auto& [entry_id, markdown] : *linked) {
    if (links(markdown, attachment_id)) add_once(users.entries, std::move(entry_id));
  }

  // Collections are kept in a list of their own, because a use in a description is judged by other
  // rules than a use in an entry.
  auto described = prepare_cached(conn, "SELECT id, description FROM collection WHERE instr(description, ?1) > 0");
  if (!described) return fail(std::move(described.error()));
  auto collections = mapped(query_rows(*described, {attachment_id}, two_texts));
  if (!collections) return fail(std::move(collections.error()));
  for (auto& [collection_id, description] : *collections) {
    if (links(description, attachment_id)) add_once(users.collections, std::move(collection_id));
  }
  return users;
}

namespace {

// The entries whose uses of the record an AI may see: a use held in a property closed to AI is
// left out. Every other caller sees every use.
Result<std::vector<std::string>> entries_seen_using(Connection& conn, const Actor& caller,
                                                    std::string_view attachment_id,
                                                    std::vector<std::string> all_entries) {
  if (!acts_for_ai(caller) && !in_automation()) return all_entries;
  auto closed = has_closed_properties(conn);
  if (!closed) return fail(std::move(closed.error()));
  // With no closed property in the store the filter would remove nothing, so the two joined
  // queries are saved.
  if (!*closed) return all_entries;
  // The list is built anew from the database, because `all_entries` does not say which property
  // holds each use. An entry that uses the file in both a closed and an open property stays; one
  // that uses it only in a closed property drops out.
  std::vector<std::string> out;
  // json_extract gives NULL when the config has no noAi member, and COALESCE turns that into 0, so
  // a property counts as open unless it is marked closed.
  auto held = prepare_cached(conn,
                             "SELECT vm.entry_id FROM value_member vm JOIN property p ON p.id = vm.property_id "
                             "WHERE vm.kind = 'file' AND vm.member_id = ?1 AND "
                             "COALESCE(json_extract(p.config_json, '$.noAi'), 0) = 0");
  if (!held) return fail(std::move(held.error()));
  auto holders = mapped(query_rows(*held, {attachment_id}, column<std::string>(0)));
  if (!holders) return fail(std::move(holders.error()));
  for (auto& id : *holders) add_once(out, std::move(id));
  // Documents belong to a property as well, so the same test applies to links written in them.
  auto docs = prepare_cached(conn,
                             "SELECT d.entry_id, d.markdown FROM document d JOIN property p ON p.id = d.property_id "
                             "WHERE instr(d.markdown, ?1) > 0 AND "
                             "COALESCE(json_extract(p.config_json, '$.noAi'), 0) = 0");
  if (!docs) return fail(std::move(docs.error()));
  auto linked = mapped(query_rows(*docs, {attachment_id}, two_texts));
  if (!linked) return fail(std::move(linked.error()));
  for (auto& [entry_id, markdown] : *linked) {
    if (links(markdown, attachment_id)) add_once(out, std::move(entry_id));
  }
  return out;
}

}  // namespace

// Tells whether the caller may see the file, judged as if the items in `leave_out` did not use it.
// Entries are asked first, descriptions only when no entry uses the file, and a file without any
// use falls to the last rule.
Result<bool> find_attachment_users(Connection& conn, const Actor& caller, std::string_view attachment_id,
                                   const std::vector<FileLinkItem>& leave_out) {
  auto users = find_attachment_users(conn, attachment_id);
  if (!users) return fail(std::move(users.error()));
  auto left_out = [&](FileLinkItem::Kind kind, const std::string& id) {
    return std::find(leave_out.begin(), leave_out.end(), FileLinkItem{kind, id}) != leave_out.end();
  };
  // The left-out items must go before the lists are tested for being empty. If the only use is
  // left out, the file counts as unused, and an AI is then refused.
  std::erase_if(users->entries, [&](const std::string& id) { return left_out(FileLinkItem::Kind::Entry, id); });
  std::erase_if(users->collections,
                [&](const std::string& id) { return left_out(FileLinkItem::Kind::Collection, id); });

  // Entries that use the file decide alone: one the caller may read is enough. A use the caller
  // may not see (a property closed to AI) still counts as a use, so the descriptions are not
  // asked then either.
  if (!users->entries.empty()) {
    auto seen = entries_seen_using(conn, caller, attachment_id, std::move(users->entries));
    if (!seen) return fail(std::move(seen.error()));
    for (const std::string& id : *seen) {
      // Needed a second time: entries_seen_using may have read its list afresh from the database,
      // which brings left-out entries back.
      if (left_out(FileLinkItem::Kind::Entry, id)) continue;
      auto entry = read_entry_row(conn, id);
      if (!entry) return fail(std::move(entry.error()));
      if (!*entry) continue;
      auto collection = read_collection_row(conn, (*entry)->collection_id);
      if (!collection) return fail(std::move(collection.error()));
      if (*collection && may_read_entry(caller, **entry, **collection)) return true;
    }
    // Reached when entries use the file but none of them lets the caller see it. A file held in
    // one closed property and also shown in an open collection's description therefore stays
    // hidden from an AI.
    return false;
  }
  // Only descriptions use it: the file shows in each of them, so each must be open to the caller.
  if (!users->collections.empty()) {
    for (const std::string& id : users->collections) {
      auto collection = read_collection_row(conn, id);
      if (!collection) return fail(std::move(collection.error()));
      // One description that the caller may not read, or a collection that cannot be found, is
      // enough to refuse. This is the reverse of the entries above, where one readable entry is
      // enough to allow.
      if (!*collection || !may_read_collection(caller, **collection)) return false;
    }
    return true;
  }
  // A file nothing uses is the person's: no AI and no automation reaches it.
  return !acts_for_ai(caller) && !in_automation();
}

// The functions capture nothing and get the connection and the folder with each call, so the
// returned set does not depend on anything that lives in this call.
AttachmentAccess attachment_access() {
  AttachmentAccess access;
  access.caller_may_see = [](Connection& conn, const Actor& caller, std::string_view attachment_id,
                             std::vector<std::string>&) -> Result<bool> {
    return find_attachment_users(conn, caller, attachment_id, {});
  };
  access.sharing_file = [](Connection& conn, const std::filesystem::path& app_data, std::string_view path,
                           std::string_view sha256,
                           std::optional<std::string_view> further_sha256) -> Result<std::vector<std::string>> {
    // The file in question is the record's own stored file, with the digest of the bytes at hand.
    std::optional<std::filesystem::path> folder;
    // An empty folder path becomes none, which switches off the comparison by place on disk.
    if (!app_data.empty()) folder = app_data;
    // When no further digest is given, the record's own digest is used again; the second digest
    // test then repeats the first and adds no matches.
    FileInQuestion file{.resolved = {}, .sha256 = std::string(further_sha256.value_or(sha256))};
    // A path that cannot be resolved becomes an empty path, which the search takes as having no
    // place to compare.
    if (folder) file.resolved = resolve_attachment_file(*folder, path).value_or(std::filesystem::path());
    return attachments_sharing_file(conn, folder, path, sha256, file);
  };
  return access;
}

// Callers who neither act for an AI nor carry the not-unlocked mark pass at once, without any
// lookup. For the others, each visible use is put before the privacy gate.
Result<void> check_attachment_change(Connection& conn, const Actor& caller, std::string_view attachment_id) {
  if (!acts_for_ai(caller) && !caller.not_unlocked) return {};
  auto users = find_attachment_users(conn, attachment_id);
  if (!users) return fail(std::move(users.error()));
  // Only the uses the caller can see may vouch for the change: a use in a property closed to AI
  // is no reason to let an AI change the file.
  auto seen = entries_seen_using(conn, caller, attachment_id, std::move(users->entries));
  if (!seen) return fail(std::move(seen.error()));
  users->entries = std::move(*seen);
  // A file nothing visible uses is the person's own; a browser that is not unlocked may still
  // describe it, as the gate would let it change any open item.
  if (users->entries.empty() && users->collections.empty()) {
    // With no visible use nothing can vouch for an AI, so it is refused, even when the file is in
    // fact used in a property closed to it.
    if (acts_for_ai(caller)) return fail(attachment_change_refusal());
    return {};
  }
  // One refusal ends the check: if the file is used in two entries and the caller may change only
  // one of them, the file may not be changed, since the change would show in both.
  for (const std::string& id : users->entries) {
    auto entry = read_entry_row(conn, id);
    if (!entry) return fail(std::move(entry.error()));
    if (!*entry) continue;
    auto collection = read_collection_row(conn, (*entry)->collection_id);
    if (!collection) return fail(std::move(collection.error()));
    if (!*collection) continue;
    // The gate's own error is replaced by one general refusal, so the answer does not tell which
    // entry stood in the way.
    if (!check_entry_access(caller, **entry, **collection)) return fail(attachment_change_refusal());
  }
  // Descriptions are checked even when entries use the file too, unlike in the test for seeing,
  // where entries decide alone.
  for (const std::string& id : users->collections) {
    auto collection = read_collection_row(conn, id);
    if (!collection) return fail(std::move(collection.error()));
    if (!*collection) continue;
    if (!check_collection_access(caller, **collection)) return fail(attachment_change_refusal());
  }
  return {};
}

}  // namespace tw::core
