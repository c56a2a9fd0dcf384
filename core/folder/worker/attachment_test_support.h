// A folder worker over a real temporary visible folder and app data folder, holding one shown
// entry with one photo attachment whose stored file is in place, for the tests of the
// attachment copies and of files-here.json.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/records.h"
#include "core/folder/model/folder_model_test_support.h"
#include "core/folder/worker/file_writer_test_support.h"
#include "core/folder/worker/worker_state.h"
#include "core/testing/temp_dir.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace tw::folder::test_support {

inline constexpr std::string_view kPhotoBytes = "not really a jpeg, but bytes all the same";

inline void put_file_bytes(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What an editor that saves through a new file does: the folder copy becomes a file of its own.
inline void save_through_new_file(const std::filesystem::path& p, std::string_view bytes) {
  const std::filesystem::path temp = p.parent_path() / ".editor-save";
  put_file_bytes(temp, bytes);
  std::filesystem::rename(temp, p);
}

inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Runs `work` in a child process that has dropped the powers to override file modes and
// owners, so that a test run as root sees what everyone else sees; the child's exit code
// (255 when it did not exit, 200 when the powers could not be dropped).
inline int run_without_file_powers(const std::function<int()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) == 0) {
      data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
      if (::syscall(SYS_capset, &header, data) != 0) ::_exit(200);
    }
    ::_exit(work() & 0xff);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// 0 when such a process may open the file for writing, else the errno of its refusal.
inline int in_place_write_refusal(const std::filesystem::path& p) {
  return run_without_file_powers([&] {
    const int fd = ::open(p.c_str(), O_WRONLY);
    return fd >= 0 ? 0 : (errno & 0x7f);
  });
}

struct AttachmentFolder {
  tw::testing::TempDir dir;
  std::filesystem::path visible = dir / "Visible";
  std::filesystem::path app_data = dir / "AppData";
  const std::string work = uid(1);
  const std::string media = uid(2);
  const std::string plan = uid(10);
  const std::string photo = uid(30);
  FolderWorker worker;

  AttachmentFolder() {
    std::filesystem::create_directories(visible);
    std::filesystem::create_directories(app_data);
    worker.config.folder = visible;
    worker.config.app_data_folder = app_data;
    worker.root = visible;
    worker.canonical_root = *canonical_folder_root(visible);
    worker.retry_sleep = [](std::chrono::milliseconds) {};
    put_rows(worker.model, collection_row(work), property_row(media, work, core::PropertyKind::Media),
             entry_row(plan, work), member_row(plan, media, core::MemberKind::File, photo),
             attachment_row(photo, core::sha256_hex(kPhotoBytes)));
    put_file_bytes(stored(), kPhotoBytes);
  }

  core::AttachmentRow& row() { return worker.model.attachments.at(photo); }
  std::filesystem::path stored() { return app_data / "Attachments" / row().path; }
  std::filesystem::path copy() { return visible / "Attachments" / row().path; }

  // Writes files-here.json with this away set, with a modification time of its own so that the
  // reader's stamp sees a new file without any waiting.
  void set_away(const std::set<std::string>& away, int tick) {
    FilesHere record;
    record.away = away;
    const std::filesystem::path p = app_data / std::string(kFilesHereFile);
    put_file_bytes(p, write_files_here_json(record));
    std::filesystem::last_write_time(
        p, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(tick));
  }
};

}  // namespace tw::folder::test_support
