#include "core/platform/browser_opener.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/environment.h"

namespace tw::platform {
namespace {

std::string_view trim_ascii_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> browser_opener() {
  if (env_var("TWK_NO_BROWSER")) return std::nullopt;
  std::optional<std::string> browser = env_var("BROWSER");
  if (!browser) return std::nullopt;
  std::string_view program = trim_ascii_blanks(*browser);
  if (program.empty()) return std::nullopt;
  return std::string(program);
}

void open_in_browser(std::string_view url) {
  std::optional<std::string> program = browser_opener();
  if (!program) return;
  std::string link(url);
  char* argv[] = {program->data(), link.data(), nullptr};
  int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // The browser runs as a grandchild that the system adopts: the middle process ends at once
  // and is reaped here, so no waiting and no leftover process entry. The middle process starts a
  // session of its own first, so the browser is outside the terminal's process group: a Ctrl-C
  // or a closed terminal meant for twk does not end the browser the person is signing in with.
  pid_t middle = ::fork();
  if (middle == 0) {
    ::setsid();
    if (::fork() == 0) {
      if (quiet >= 0) {
        ::dup2(quiet, 0);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
      }
      ::execvp(argv[0], argv);
      ::_exit(127);
    }
    ::_exit(0);
  }
  if (middle > 0) {
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (quiet >= 0) ::close(quiet);
}

}  // namespace tw::platform
