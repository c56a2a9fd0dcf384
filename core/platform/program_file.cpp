#include "core/platform/program_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tw::platform {

std::expected<std::filesystem::path, std::error_code> running_program_path() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec);
  std::string text = p.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return std::filesystem::path(std::move(text));
}

std::expected<void, std::error_code> start_detached(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args) {
  std::string file = program.string();
  std::vector<std::string> texts;
  texts.reserve(args.size() + 1);
  texts.push_back(file);
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (quiet < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  // Only async-signal-safe calls between fork and exec: the caller may have threads.
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int e = errno;
    ::close(quiet);
    return std::unexpected(std::error_code(e, std::generic_category()));
  }
  if (middle == 0) {
    ::setsid();
    if (::fork() == 0) {
      ::dup2(quiet, 0);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(quiet);
  return {};
}

}  // namespace tw::platform
