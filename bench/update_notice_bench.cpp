// The update notice that runs before every command, beside the same start with the check
// switched off through the environment: the notice reads two small files, classifies the
// program's folder and prints one line, and must add next to nothing to a command's start.
// Both sides run in this process on the same home folder (a feed check a day old, a newer
// version out, automatic updates off), the notice's line going to /dev/null.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_support.h"
#include "core/platform/environment.h"
#include "core/sync-client/update_choice.h"
#include "core/twk/update/update_notice.h"
#include "core/twk/update/update_settings.h"
#include "core/testing/test_clock.h"
#include "core/twk/update/update_state.h"

namespace {

using namespace tw::update;

struct NoticeHome {
  std::filesystem::path home = tw::bench::fresh_folder();
  tw::platform::ScopedEnvVar home_var{"HOME", home.string()};
  tw::platform::ScopedEnvVar profile{"USERPROFILE", std::nullopt};
  tw::platform::ScopedEnvVar choice{"TW_UPDATES_FILE", std::nullopt};
  tw::platform::ScopedEnvVar ci{"CI", std::nullopt};
  std::FILE* quiet = std::fopen("/dev/null", "w");
  tw::testing::TestClock clock{1'800'000'100'000};

  NoticeHome() {
    Seen s;
    s.checkedAt = 1'800'000'000;
    s.latest = "0.1.7";
    write_update_state(update_state_path(), s);
    (void)tw::sync_client::write_update_choice(tw::sync_client::updates_file_path(), false, "twk");
    UpdateSettings settings;
    settings.clock = &clock;
    const std::filesystem::path program = home / "tools" / "twk";
    settings.program_path = [program]() -> std::expected<std::filesystem::path, std::error_code> { return program; };
    settings.start_detached = [](const std::filesystem::path&, const std::vector<std::string>&) {};
    set_update_settings(std::move(settings));
  }
  ~NoticeHome() { std::fclose(quiet); }
};

void BM_UpdateNotice(benchmark::State& state) {
  NoticeHome home;
  for (auto _ : state) {
    UpdateNotice notice = update_notice(false, home.quiet);
    put_staged_in_place(notice, false, home.quiet);
    benchmark::DoNotOptimize(notice);
  }
}
BENCHMARK(BM_UpdateNotice);

void BM_UpdateNoticeSwitchedOff(benchmark::State& state) {
  NoticeHome home;
  tw::platform::ScopedEnvVar off("TWK_NO_UPDATE_CHECK", "1");
  for (auto _ : state) {
    UpdateNotice notice = update_notice(false, home.quiet);
    put_staged_in_place(notice, false, home.quiet);
    benchmark::DoNotOptimize(notice);
  }
}
BENCHMARK(BM_UpdateNoticeSwitchedOff);

}  // namespace

BENCHMARK_MAIN();
