/*
 * Rebuilds an account from the folder's files in an engine under the staging folder. Collection
 * files, attachment records and settings become one batch of commands; the entry files and their
 * file members are handed to `stage_entry_files` after that batch is in. The AI tools' copy, when
 * there is one, supplies old tag ids and colors, attachment records and file members. Along the
 * way the write time of each source file is gathered per row key into `WrittenTimes`, which
 * `stamp_written_times` puts into the rows of an account snapshot.
 */
#include "core/folder/restore/copy_from_files.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/folder/disk/file_ops.h"
#include "core/folder/format/collection_file.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/format/settings_files.h"
#include "core/folder/restore/restore_settings.h"
#include "core/folder/restore/staging.h"
#include "core/schema/hlc.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/storage/sha256.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::folder {

namespace fs = std::filesystem;

namespace {

// Runs `sql` and hands each row to `take`, which returns false for a row whose columns do not
// read as their types; such rows are passed over. A statement that cannot be prepared or run
// gives no further rows.
template <class Take>
void each_ai_copy_row(core::Connection& conn, std::string_view sql, Take&& take) {
  auto st = core::prepare_sql(conn, sql);
  if (!st) return;
  for (;;) {
    auto step = core::sqlite_rows_next(*st);
    // A failed step and the end of the rows both stop the loop, and the rows taken before a
    // failure are kept.
    if (!step || !*step) break;
    (void)take(core::Row(st->raw()));
  }
  (void)core::reset_statement(*st);
}

}  // namespace

// Old tags and newly made ones are both filed under this key, so the two maps must be searched
// with it and not with the name as written.
std::string restored_tag_key(std::string_view name) { return lower_name(schema::trim_unicode_space(name)); }

std::vector<FileMemberRow> read_value_member_files(core::Connection& conn) {
  std::vector<FileMemberRow> rows;
  each_ai_copy_row(conn, "SELECT entry_id, property_id, member_id, order_key FROM value_member WHERE kind = 'file'",
                   [&](const core::Row& row) {
                     auto entry = row.get<std::string>(0);
                     auto property = row.get<std::string>(1);
                     auto member = row.get<std::string>(2);
                     auto order = row.get<std::string>(3);
                     if (!entry || !property || !member || !order) return false;
                     rows.push_back({std::move(*entry), std::move(*property), std::move(*member), std::move(*order)});
                     return true;
                   });
  return rows;
}

OldTags read_old_tags(core::Connection& conn) {
  OldTags tags;
  each_ai_copy_row(conn, "SELECT id, name, color FROM tag", [&](const core::Row& row) {
    auto id = row.get<std::string>(0);
    auto name = row.get<std::string>(1);
    auto color = row.get<std::optional<std::string>>(2);
    // `color` is an optional inside a result: this test fails on a column that does not read,
    // while a tag without a color passes and keeps its empty value.
    if (!id || !name || !color) return false;
    std::string key = restored_tag_key(*name);
    // The key is made before `name` is moved from. When two rows share a key, the later row
    // replaces the earlier one.
    tags.insert_or_assign(std::move(key), OldTag{std::move(*id), std::move(*name), std::move(*color)});
    return true;
  });
  return tags;
}

std::vector<AttachmentFileRow> read_attachment_rows(core::Connection& conn) {
  std::vector<AttachmentFileRow> rows;
  each_ai_copy_row(conn, "SELECT id, path, name, mime, width, height, description, text FROM attachment",
                   [&](const core::Row& row) {
                     auto id = row.get<std::string>(0);
                     auto path = row.get<std::string>(1);
                     auto name = row.get<std::string>(2);
                     auto mime = row.get<std::string>(3);
                     auto width = row.get<std::optional<int64_t>>(4);
                     auto height = row.get<std::optional<int64_t>>(5);
                     auto description = row.get<std::optional<std::string>>(6);
                     auto text = row.get<std::optional<std::string>>(7);
                     // For the four nullable columns the test is on the outer result alone, so an
                     // attachment without a width or description is still taken.
                     if (!id || !path || !name || !mime || !width || !height || !description || !text) return false;
                     rows.push_back({std::move(*id), std::move(*path), std::move(*name), std::move(*mime), *width,
                                     *height, std::move(*description), std::move(*text)});
                     return true;
                   });
  return rows;
}

// Gives the id for a tag name and, the first time a key is met, appends the command that creates
// it. Callers must append whatever uses the id after this call, so that the tag comes first in the
// batch. If two files both name "Travel", the first call appends one `CreateTag` and the second
// just returns the same id.
std::string resolve_tag(std::string_view name, MadeTags& made_tags, const OldTags& old_tags,
                        std::vector<core::Command>& commands) {
  std::string key = restored_tag_key(name);
  if (auto made = made_tags.find(key); made != made_tags.end()) return made->second;
  core::CreateTag create;
  if (auto old = old_tags.find(key); old != old_tags.end()) {
    // Keeping the old id and color lets a tag stay the same one across the rebuild; a tag the AI
    // copy does not know gets a new id and no color from here.
    create.id = old->second.id;
    create.color = old->second.color;
  } else {
    create.id = core::new_uuid_v7_text();
  }
  // The spelling is the file's, trimmed, even when the AI copy spells the tag in another way.
  create.name = std::string(schema::trim_unicode_space(name));
  // Copied out now, because `create` is moved into the command on the next line.
  std::string id = create.id;
  commands.push_back(core::Command{std::move(create)});
  made_tags.emplace(std::move(key), id);
  return id;
}

namespace {

struct AiCopyRows {
  std::vector<FileMemberRow> members;
  OldTags tags;
  std::vector<AttachmentFileRow> attachments;
};

// The three queries on the AI tools' copy, opened read-only and never made; an AI copy that
// does not open gives no rows, as does a query that cannot run.
AiCopyRows read_ai_copy(const FolderSource& folder, const FolderInfo& info) {
  AiCopyRows rows;
  if (!info.has_ai_copy) return rows;
  auto conn = core::Connection::open((folder.root() / "tarnwick.sqlite").string(),
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return rows;
  rows.members = read_value_member_files(*conn);
  rows.tags = read_old_tags(*conn);
  rows.attachments = read_attachment_rows(*conn);
  return rows;
}

// When the folder wrote each file the rebuild reads, and which files had to go by their own
// time for want of a record.
class FolderWriteTimes {
 public:
  FolderWriteTimes(const FolderSource& folder, const ManifestIndex& index) : folder_(folder), index_(index) {}

  // The time of the file `rel` whose bytes hash to `sha256`; nothing when none can be had. The
  // record's time stands only while the bytes are the recorded ones: a file edited since was
  // written when its own time says, and never before the folder last wrote it.
  std::optional<int64_t> of(std::string_view rel, std::string_view sha256) {
    const FileRec* record = folder_index_record(index_, rel);
    // A recorded time of zero or less counts as no time at all, and the file's own time is used
    // instead.
    if (record == nullptr || record->mtime <= 0) return own_time(rel);
    if (record->sha256 == sha256) return record->mtime;
    const std::optional<FileStamp> stamp = folder_.file_stamp(rel);
    // With a record at 1000, an edited file stamped 1500 gives 1500, and one stamped 800 gives
    // 1000. If the file has no stamp to read, the record's 1000 stands.
    return stamp ? std::max(stamp->mtime_ms, record->mtime) : record->mtime;
  }

  // The file's own time, for a file the manifest has no time for; the file is named in the note.
  std::optional<int64_t> own_time(std::string_view rel) {
    const std::optional<FileStamp> stamp = folder_.file_stamp(rel);
    if (!stamp) return std::nullopt;
    // Named just when a stamp was found, since the note says that the file's own time was used.
    unrecorded_.emplace_back(rel);
    return stamp->mtime_ms;
  }

  const std::vector<std::string>& unrecorded() const { return unrecorded_; }

 private:
  // Both are references, so the folder and the manifest index must outlive this object.
  const FolderSource& folder_;
  const ManifestIndex& index_;
  std::vector<std::string> unrecorded_;
};

// Keeps the later of two times for one key: rows that several files give (an entry named by two
// files, a design with its pieces) were last written by the latest of them.
void keep_latest(std::unordered_map<std::string, int64_t>& times, const std::string& key, std::optional<int64_t> ms) {
  if (!ms) return;
  // `emplace` leaves an existing entry alone and returns it, so a key's first time goes in as it
  // is and later ones are compared. Times 300 and then 200 for one key leave 300.
  auto [it, made] = times.emplace(key, *ms);
  if (!made) it->second = std::max(it->second, *ms);
}

// A setting's time: its JSON file's, or a design's markup or style sheet's when later.
std::optional<int64_t> setting_write_time(const FolderSource& folder, const SettingsFile& setting,
                                          FolderWriteTimes& times) {
  std::optional<int64_t> latest = times.of(fmt::format("{}/{}.json", kSettingsFolder, setting.key), setting.sha256);
  // Other settings have the JSON file alone, so there are no pieces to look for.
  if (!design_name_of(setting.key)) return latest;
  for (std::string_view extension : {"html", "css"}) {
    const std::string piece = fmt::format("{}/{}.{}", kSettingsFolder, setting.key, extension);
    const std::optional<std::string> bytes = folder.read_file(piece);
    if (!bytes) continue;
    const std::optional<int64_t> ms = times.of(piece, core::sha256_hex(*bytes));
    // A piece also supplies the time when the JSON file had none.
    if (ms && (!latest || *ms > *latest)) latest = ms;
  }
  return latest;
}

// More names than this in the note are counted, not listed.
constexpr size_t kUnrecordedNamesShown = 20;

core::Command collection_command(const CollectionFile& file, std::vector<std::string> tag_ids) {
  core::CreateCollection create;
  create.id = file.id;
  create.name = file.name;
  create.icon = file.icon;
  create.description = file.description;
  create.settings = file.settings;
  create.hidden = file.hidden;
  create.folder = file.folder;
  create.ai = file.ai;
  create.tags = std::move(tag_ids);
  return core::Command{std::move(create)};
}

core::Command property_command(const PropertyFile& property, const std::string& collection_id,
                               std::vector<std::string> tag_ids) {
  core::CreateProperty create;
  create.id = property.id;
  create.collection_id = collection_id;
  create.name = property.name;
  create.kind = property.kind;
  // The config is filled in even when the file has none, so the next line has something to set
  // `no_ai` on.
  create.config = property.config.value_or(core::PropertyConfig{});
  if (property.closed_to_ai) create.config->no_ai = true;
  // An empty list leaves `tag_options` unset instead of setting it to no options.
  if (!tag_ids.empty()) create.tag_options = std::move(tag_ids);
  return core::Command{std::move(create)};
}

}  // namespace

// The order of the steps matters: tags, collections and properties go into the batch before
// attachments and settings, the batch is applied before any entry file is staged, and the note on
// file times is written once all times have been asked for. A collection file that does not parse
// is skipped and reported, while a batch that does not apply ends the restore with an error.
std::expected<SourceCopy, std::string> restore_from_files(const FolderSource& folder, const fs::path& staging,
                                                         const FolderInfo& info, RestoreReport& report) {
  core::EngineOptions options;
  options.folder = staging / "files";
  auto opened = core::Engine::open_at(std::move(options));
  if (!opened) return std::unexpected(opened.error().message);
  // Shared because `stage_entry_files` works on the engine and the returned copy then keeps it.
  auto engine = std::make_shared<core::Engine>(std::move(*opened));

  const AiCopyRows ai_copy = read_ai_copy(folder, info);

  struct ParsedCollection {
    std::string folder_name;
    CollectionFile file;
  };
  std::vector<ParsedCollection> collections;
  for (CollectionFolderText& found : list_collection_folders(folder)) {
    // A folder without collection text is passed over silently; one whose text does not parse is
    // named in the report.
    if (!found.text) continue;
    auto parsed = read_collection_file(*found.text);
    if (!parsed) {
      report.files_skipped.push_back(
          fmt::format("Collections/{}/_collection.json: {}", found.name, parsed.error().text()));
      continue;
    }
    collections.push_back({std::move(found.name), std::move(*parsed)});
  }

  FolderWriteTimes times(folder, info.manifest_index);
  WrittenTimes written;
  std::vector<core::Command> commands;
  // Held apart until all collection files are through, so that in the batch no property stands
  // before a collection.
  std::vector<core::Command> properties;
  MadeTags made_tags;
  for (const ParsedCollection& collection : collections) {
    const std::string rel = fmt::format("Collections/{}/_collection.json", collection.folder_name);
    const std::optional<std::string> bytes = folder.read_file(rel);
    // Without its bytes the file gets no time, but the collection is still restored from the text
    // parsed earlier.
    const std::optional<int64_t> collection_ms = bytes ? times.of(rel, core::sha256_hex(*bytes)) : std::nullopt;
    // Marks where this file's commands begin. If three commands are there already and the file
    // adds two new tags and its collection, the loop below looks at indexes 3 to 5.
    const size_t first_new = commands.size();
    std::vector<std::string> tag_ids;
    for (const std::string& name : collection.file.tags) {
      tag_ids.push_back(resolve_tag(name, made_tags, ai_copy.tags, commands));
    }
    commands.push_back(collection_command(collection.file, std::move(tag_ids)));
    for (const PropertyFile& property : collection.file.properties) {
      std::vector<std::string> options_ids;
      for (const std::string& name : property.tag_options) {
        // The new tags go into `commands`, not `properties`, which puts them ahead of the property
        // that offers them and within the range searched for this file's tags.
        options_ids.push_back(resolve_tag(name, made_tags, ai_copy.tags, commands));
      }
      properties.push_back(property_command(property, collection.file.id, std::move(options_ids)));
    }
    if (!collection_ms) continue;
    // Two folders may carry the same collection id; the later of their times is kept.
    keep_latest(written.collections, collection.file.id, collection_ms);
    // A tag is written as the first collection file that names it spells it.
    for (size_t i = first_new; i < commands.size(); ++i) {
      if (const auto* tag = std::get_if<core::CreateTag>(&commands[i])) written.tags.emplace(tag->id, *collection_ms);
    }
  }
  for (core::Command& property : properties) commands.push_back(std::move(property));

  std::unordered_set<std::string> restored_attachments;
  // The attachment records come from the AI copy, which the manifest does not record.
  std::optional<std::optional<int64_t>> ai_copy_ms;
  for (const AttachmentFileRow& row : ai_copy.attachments) {
    // Read through the folder's view: a path with ".." or one that leaves the folder through a
    // link is passed over like a missing file.
    const std::optional<std::string> bytes = folder.read_file("Attachments/" + row.path);
    // Both checks must pass: the bytes must be readable, and the path must join to a place inside
    // "Attachments" itself, not just inside the folder.
    if (!bytes || !folder_join(folder.root() / "Attachments", row.path)) continue;
    // Remembered for the file members below, which may point only at attachments that go into the
    // batch.
    restored_attachments.insert(row.id);
    // The outer optional tells "not asked yet" from "asked, but no time found". The AI copy is
    // thus looked up once and named at most once in the note, however many attachments it lists.
    if (!ai_copy_ms) ai_copy_ms = times.own_time("tarnwick.sqlite");
    if (*ai_copy_ms) written.attachments.insert_or_assign(row.id, **ai_copy_ms);
    core::AddAttachment add;
    add.id = row.id;
    add.path = row.path;
    add.name = row.name;
    add.mime = row.mime;
    // Size and hash come from the bytes now on disk, so they fit the file even if it changed after
    // the AI copy was made.
    add.size = static_cast<int64_t>(bytes->size());
    add.sha256 = core::sha256_hex(*bytes);
    add.width = row.width;
    add.height = row.height;
    add.description = row.description;
    add.text = row.text;
    commands.push_back(core::Command{std::move(add)});
  }

  for (const SettingsFile& setting : read_settings_files(folder)) {
    keep_latest(written.settings, setting.key, setting_write_time(folder, setting, times));
    commands.push_back(core::Command{core::SetSetting{setting.key, setting.value}});
  }

  const core::Actor actor = core::Actor::user(std::string(kRestoreActorName));
  // A folder with no collections, attachments or settings gives no commands, and the engine is
  // then left as it was opened.
  if (!commands.empty()) {
    auto applied = core::apply_commands(*engine, actor, std::nullopt, std::move(commands));
    if (!applied) {
      return std::unexpected(fmt::format("the collection files do not fit together ({}).", applied.error().message));
    }
  }

  std::vector<EntryFileToStage> entry_files;
  for (const ParsedCollection& collection : collections) {
    for (std::string& path : list_entry_files(folder, collection.folder_name)) {
      // Files that name no id become entries with new ids, which match nothing here.
      if (const std::optional<std::string> bytes = folder.read_file(path)) {
        if (std::optional<std::string> id = entry_file_id(*bytes)) {
          // When two files name the same entry id, the entry takes the later of their times.
          keep_latest(written.entries, *id, times.of(path, core::sha256_hex(*bytes)));
        }
      }
      // Added whether or not the bytes could be read or held an id; what becomes of such a file is
      // up to the staging step. `path` is moved here, after its last use.
      entry_files.push_back({collection.file.id, std::move(path)});
    }
  }
  // Stands after the last request for a time, or files asked about later would be missing from the
  // note.
  if (!times.unrecorded().empty()) {
    report.notes.push_back(unrecorded_files_note(times.unrecorded(), !info.manifest_index.files.empty()));
  }

  std::vector<core::Command> members;
  for (const FileMemberRow& row : ai_copy.members) {
    // Without this check a member could point at an attachment whose file is gone and which was
    // therefore never added.
    if (!restored_attachments.contains(row.member_id)) continue;
    members.push_back(core::Command{core::AddMember{row.entry_id, row.property_id, core::MemberKind::File,
                                                    row.member_id, row.order_key}});
  }

  // The members travel with the entry files because the entries they belong to are not in the
  // batch applied above.
  if (auto staged = stage_entry_files(engine, folder, staging, entry_files, members, report); !staged) {
    return std::unexpected(std::move(staged.error()));
  }

  SourceCopy copy;
  copy.engine = std::move(engine);
  copy.from_files = true;
  copy.locked_unopened = false;
  copy.written = std::move(written);
  return copy;
}

std::string unrecorded_files_note(const std::vector<std::string>& files, bool manifest_has_records) {
  // With an empty manifest the names are left out, since the one sentence covers them all.
  if (!manifest_has_records) {
    return "The folder's manifest holds no record of when it wrote its files, so each file's own time stands for it.";
  }
  std::string names;
  // For 23 files the note lists 20 names and ends with "and 3 more"; for 20 or fewer it lists them
  // all.
  const size_t shown = std::min(files.size(), kUnrecordedNamesShown);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) names += ", ";
    names += files[i];
  }
  if (files.size() > shown) names += fmt::format(" and {} more", files.size() - shown);
  return fmt::format(
      "The folder's manifest has no record of when these files were written, so their own file times stand for it: "
      "{}.",
      names);
}

// Replaces the time in each row's `hlc` with the write time of the file the row came from. A row
// whose key has no time keeps the `hlc` it had.
void stamp_written_times(core::AccountSnapshot& account, const WrittenTimes& written) {
  const auto stamp = [](std::string& hlc, const std::unordered_map<std::string, int64_t>& times,
                        const std::string& key) {
    const auto it = times.find(key);
    if (it == times.end()) return;
    const std::optional<schema::ParsedHlc> parsed = schema::parse_hlc(hlc);
    // The counter restarts at 0 and the device is kept from the old value; if that does not parse,
    // the restore actor's name takes its place.
    hlc = schema::format_hlc(it->second, 0, parsed ? std::string_view(parsed->device) : kRestoreActorName);
  };
  for (core::CollectionRow& row : account.collections) stamp(row.hlc, written.collections, row.id);
  // Properties are described inside their collection's file, so they are looked up by collection
  // id and share its time.
  for (core::PropertyRow& row : account.properties) stamp(row.hlc, written.collections, row.collection_id);
  for (core::TagRow& row : account.tags) stamp(row.hlc, written.tags, row.id);
  for (core::EntryRow& row : account.entries) stamp(row.hlc, written.entries, row.id);
  // Values, and documents below, share the time of their entry's file, so they are looked up by
  // entry id.
  for (core::ValueRow& row : account.values) stamp(row.hlc, written.entries, row.entry_id);
  for (core::DocumentRow& row : account.documents) stamp(row.hlc, written.entries, row.entry_id);
  for (core::SettingRow& row : account.settings) stamp(row.hlc, written.settings, row.key);
  for (core::AttachmentRow& row : account.attachments) stamp(row.hlc, written.attachments, row.id);
}

}  // namespace tw::folder
