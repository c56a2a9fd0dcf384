// The first-run questions store the problem-report answer through the health command's switch.
#include <gtest/gtest.h>

#include "core/sync-client/update_choice.h"
#include "core/twk/cli/program_entry.h"
#include "core/twk/health/health_command.h"
#include "core/twk/health/health_test_support.h"
#include "core/twk/update/update_settings.h"

namespace tw::health {
namespace {

class FirstRunReports : public HealthGround {
 protected:
  void SetUp() override {
    HealthGround::SetUp();
    update::UpdateSettings u;
    u.program_path = [this]() -> std::expected<std::filesystem::path, std::error_code> {
      return dir_ / "tools" / "twk";
    };
    update::set_update_settings(std::move(u));
  }
  void TearDown() override {
    HealthGround::TearDown();
    update::set_update_settings({});
  }
  std::string ask(std::string answers) {
    std::FILE* in = fmemopen(answers.data(), answers.size(), "r");
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* err = open_memstream(&buffer, &size);
    cli::ask_first_run_choices(in, err);
    std::fclose(in);
    std::fclose(err);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
  }
  platform::ScopedEnvVar choice_file_{"TW_UPDATES_FILE", (dir_ / "updates.json").string()};
};

TEST_F(FirstRunReports, TheAnswersAreSavedAndAskedOnlyOnce) {
  const std::string said = ask("n\nn\n");
  EXPECT_NE(said.find("Automatic updates? [Y/n]: "), std::string::npos) << said;
  EXPECT_NE(said.find("Help fix problems: send error and sync reports? [Y/n]: "), std::string::npos) << said;
  EXPECT_FALSE(sync_client::read_update_choice().automatic);
  EXPECT_EQ(sync_client::read_update_choice().chosenBy, "twk");
  EXPECT_TRUE(state().off);
  EXPECT_FALSE(reports_choice_on());
  EXPECT_EQ(ask("y\ny\n"), "");
  EXPECT_TRUE(state().off);
}

TEST_F(FirstRunReports, EnterKeepsReportsOn) {
  ask("\n\n");
  EXPECT_TRUE(sync_client::read_update_choice().automatic);
  EXPECT_FALSE(state().off);
  EXPECT_TRUE(std::filesystem::exists(state_path()));
}

}  // namespace
}  // namespace tw::health
