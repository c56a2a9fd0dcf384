#include "core/testing/c_locale_only.h"

#include <sched.h>
#include <sys/mount.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace tw::testing {

bool keep_only_the_c_locale(LocaleRequest request) {
  std::vector<std::string> names;
  for (char** p = environ; *p; ++p) {
    const std::string entry(*p);
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_")) names.push_back(name);
  }
  for (const std::string& name : names) unsetenv(name.c_str());
  if (request == LocaleRequest::Missing) setenv("LC_ALL", "xx_XX.UTF-8", 1);
  // With the variables cleared this is "C"; a missing locale leaves the process in "C" too.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_ALL, "C");

  if (unshare(CLONE_NEWNS) != 0) return false;
  // The mounts must stay private to this process: never let the empty folder reach the host.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("tmpfs", "/usr/lib/locale", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=64k") == 0;
}

void exit_with_check_in_c_locale(LocaleRequest request, const std::function<std::string()>& check) {
  const bool hidden = keep_only_the_c_locale(request);
  const std::string complaint = check();
  // Straight out: the rest of the test program has nothing to add in this child.
  if (complaint.empty()) std::_Exit(0);
  std::fprintf(stderr, "%s(the system's compiled locales were %s)\n", complaint.c_str(),
               hidden ? "hidden" : "still visible");
  std::_Exit(1);
}

}  // namespace tw::testing
