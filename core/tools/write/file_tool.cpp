/*
 * Attaches a file to a media property of an entry, taking the bytes either from base64 in the call
 * or from a path on this computer. add_file_tool resolves the entry and property first, then
 * obtains the bytes and a name, and hands both to the host with a callback that builds the command
 * linking the new attachment to the entry. The path route has a fixed order: for callers of kind
 * Mcp or Ai the approval step comes first, and only then does read_file_at_path open the file and
 * apply its limits.
 */
#include "core/tools/write/file_tool.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "core/json/message_text.h"
#include "core/platform/secret_store.h"
#include "core/tarnwick-core/attachments/add_attachment.h"
#include "core/tarnwick-core/attachments/file_types.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/tool_permissions.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/fmt/write_answer.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/schema/arg_schemas.h"
#include "core/tools/write/frame.h"

namespace tw::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReadFix = "Pass the full path of a file on this computer, or base64 with name.";

EngineError unreadable(std::string_view path, std::string_view why) {
  return invalid_error(fmt::format("The file {} could not be read: {}.", json::shown_in_message(path), why),
                       std::string(kReadFix));
}

EngineError too_big(std::string_view path) {
  return invalid_error(fmt::format("The file {} is bigger than 2 GB.", json::shown_in_message(path)),
                       "Make the file smaller or split it, then add it again.");
}

// Compares whole path parts, not characters, so /data/app2/x is not inside /data/app although the
// text starts the same. A file equal to the folder counts as inside. Both paths must already be
// resolved, since ".." and links are compared as plain names.
bool is_inside(const fs::path& file, const fs::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

// The outside AIs read files only with the person's OK: the file becomes data that syncs.
Result<void> ask_before_reading(ToolContext& ctx, std::string_view path, std::string_view entry_title) {
  core::HostReadOptions options{.note_program = false, .read_permission = false, .approval_grants = true};
  return core::run_host_read(ctx.engine(), ctx.caller, options, [&](core::Connection&, const core::Actor& actor) -> Result<void> {
    // Other actor kinds pass without a question. The kind is taken from the actor that
    // run_host_read hands in, not from ctx.caller.
    if (actor.kind != schema::ActorKind::Mcp && actor.kind != schema::ActorKind::Ai) return {};
    return core::ask_first_for_tool(actor, "add_file",
                                    fmt::format("Attach the file {} to \"{}\"", path, entry_title));
  });
}

std::string name_from_path(std::string_view path) {
  std::string last = fs::path(path).filename().string();
  return last.empty() ? std::string("file") : last;
}

}  // namespace

json::Value add_file_input_schema() {
  return object_schema(
      {
          {"entry", string_schema("Entry id, or its exact title (add collection to narrow a title).")},
          {"collection", string_schema("Optional: the collection's name or id, to narrow an entry title.")},
          {"property", string_schema("The media property's name or id.")},
          {"path", string_schema("A file on this computer (full path).")},
          {"base64", string_schema("The file's bytes as base64 (instead of path).")},
          {"name", string_schema("The file name, e.g. photo.jpg (needed with base64).")},
      },
      {"entry", "property"});
}

Result<std::vector<uint8_t>> read_file_at_path(std::string_view path, const std::vector<fs::path>& closed,
                                               uint64_t limit) {
  const fs::path given(path);
  if (!given.is_absolute()) return fail(unreadable(path, "it is not a full path"));
  std::error_code ec;
  // canonical follows links and removes "..", and fails when the file does not exist. The folder
  // test below therefore sees the real location: a link in the home folder that points into a
  // closed folder is judged by its target.
  const fs::path resolved = fs::canonical(given, ec);
  if (ec) return fail(unreadable(path, ec.message()));
  for (const fs::path& folder : closed) {
    const fs::path root = fs::weakly_canonical(folder, ec);
    if (!ec && is_inside(resolved, root)) return fail(unreadable(path, "it is inside this program's own data"));
  }
  // O_NONBLOCK keeps a FIFO from holding the call at open; it is refused below.
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(unreadable(path, std::strerror(errno)));
  // Closes the descriptor on every return below. The strerror texts are built before it runs, so
  // close cannot change the errno they report.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Type and size are taken from the open descriptor and not from the path, so they describe the
  // same file that is read below, even if the name is given to another file meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(unreadable(path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return fail(unreadable(path, "it is not a regular file"));
  if (static_cast<uint64_t>(st.st_size) > limit) return fail(too_big(path));
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  std::vector<uint8_t> chunk(1 << 20);
  // The file may grow after fstat: the limit holds for what is actually read.
  while (true) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(unreadable(path, std::strerror(errno)));
    }
    if (n == 0) break;
    // Tested before the insert, so bytes never grows past limit: with a limit of 10 and 8 bytes
    // held, a chunk of 2 is taken and one of 3 is refused. Reaching the limit exactly is allowed,
    // as in the size test above.
    if (bytes.size() + static_cast<size_t>(n) > limit) return fail(too_big(path));
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
  return bytes;
}

ToolAnswer add_file_tool(ToolContext& ctx, const ToolArgs& args) {
  auto entry = resolve_entry_args(ctx, args);
  if (!entry) return fail(std::move(entry.error()));
  auto found = resolve_entry_property_arg(ctx, *entry, args);
  if (!found) return fail(std::move(found.error()));
  const core::PropertyRow property = std::move(*found);
  if (property.kind != core::PropertyKind::Media) {
    return fail(invalid_error(fmt::format("\"{}\" is not a media property.", property.name),
                              "Pick a media property (describe_collection shows each kind)."));
  }
  auto path = get_string_arg(args, "path");
  if (!path) return fail(std::move(path.error()));
  auto base64 = get_string_arg(args, "base64");
  if (!base64) return fail(std::move(base64.error()));
  // Equal flags mean that both were given or neither, and one message covers the two cases.
  if (path->has_value() == base64->has_value()) {
    return fail(invalid_error("Pass path or base64, not both.", "path: a file on this computer; base64 with name: the bytes."));
  }

  std::vector<uint8_t> bytes;
  std::string name;
  if (*base64) {
    auto decoded = core::base64_decode_lenient(**base64);
    if (!decoded) return fail(invalid_error("base64 is not valid.", "Send standard base64."));
    bytes = std::move(*decoded);
    // Bytes sent in the call carry no name of their own, so name is required here, while the path
    // route can fall back on the last part of the path.
    auto given = require_string_arg(args, "name");
    if (!given) return fail(std::move(given.error()));
    name = std::move(*given);
  } else {
    // The question comes before the file is opened, so a refusal leaves it unread.
    if (auto asked = ask_before_reading(ctx, **path, entry->ref.title); !asked) return fail(std::move(asked.error()));
    const std::vector<fs::path> closed = {ctx.engine().folder(), ctx.engine().app_data(),
                                          platform::SecretStore::for_current_user().folder()};
    auto read = read_file_at_path(**path, closed, core::kFileLimit);
    if (!read) return fail(std::move(read.error()));
    bytes = std::move(*read);
    auto given = get_string_arg(args, "name");
    if (!given) return fail(std::move(given.error()));
    name = *given ? std::move(**given) : name_from_path(**path);
  }

  const std::string entry_id = entry->ref.id;
  const std::string property_id = property.id;
  // The command that links the file needs the attachment's id, which arrives as the callback's
  // argument, so it cannot be built beforehand.
  auto added = core::host_add_attachment(
      ctx.engine(), ctx.caller, name, bytes, [&](const std::string& attachment_id) {
        return std::vector<core::Command>{
            core::AddMember{entry_id, property_id, core::MemberKind::File, attachment_id, std::nullopt}};
      });
  // Stands before the error check, so the catalogue is dropped after a failed call too.
  drop_catalogue(ctx);
  if (!added) return fail(std::move(added.error()));
  // outcome may be empty, and then a bare ok takes the place of the usual header.
  json::Value answer = added->outcome ? write_answer_header(*added->outcome) : json::Value(json::Object{{"ok", true}});
  answer.set("attachment", json::Object{{"id", added->row.id},
                                        {"mime", added->row.mime},
                                        {"name", added->row.name},
                                        {"size", added->row.size}});
  answer.set("entry", json::Object{{"id", entry_id}, {"title", entry->ref.title}});
  answer.set("property", property.name);
  return answer;
}

}  // namespace tw::tools
