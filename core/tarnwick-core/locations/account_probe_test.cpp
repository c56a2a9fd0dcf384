/*
 * Tests the account probe and the choice built on it with databases made in a temporary folder.
 * The probe tests check what is read from one main.sqlite, including broken and live ones, and
 * that its bytes stay the same. The choice tests set up a default folder and package copies on
 * disk, probe them and compare the chosen folder, its source and the accounts listed beside it.
 * Where the environment matters they call compute_app_data_choice, because app_data_choice would
 * hold its first result across tests. The last test pins the exact text of the description.
 */
#include "core/tarnwick-core/locations/account_probe.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locations/location_test_fixtures.h"

namespace tw::core {
namespace {

using namespace location_testing;

using LocationAccountProbe = LocationEnvTest;

TEST_F(LocationAccountProbe, FindsNothingWithoutADatabaseWithContent) {
  EXPECT_EQ(probe_main_db(dir_ / "missing"), std::nullopt);
  // SQLite would open a file of no length as a valid empty database, so it takes the check before
  // the open to turn it away.
  write_file(dir_ / "empty" / "main.sqlite", "");
  EXPECT_EQ(probe_main_db(dir_ / "empty"), std::nullopt);
  // Here the name exists but belongs to a directory, which must not count as a database either.
  fs::create_directories(dir_ / "folder" / "main.sqlite");
  EXPECT_EQ(probe_main_db(dir_ / "folder"), std::nullopt);
}

TEST_F(LocationAccountProbe, ReadsNewestChangeDeviceIdSizeAndTime) {
  make_db(dir_ / "a", "device-a", 41);
  const fs::path db = dir_ / "a" / "main.sqlite";
  // The bytes and the time are taken before the probe, so that the checks below can show it
  // changed neither.
  const auto before = read_file(db);
  const auto modified = fs::last_write_time(db);

  auto p = probe_main_db(dir_ / "a");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->folder, dir_ / "a");
  EXPECT_EQ(p->newest_change, 41);
  EXPECT_EQ(p->device_id, "device-a");
  EXPECT_EQ(p->size, fs::file_size(db));
  EXPECT_EQ(p->modified, modified);
  // Probing only reads.
  EXPECT_EQ(read_file(db), before);
  EXPECT_EQ(fs::last_write_time(db), modified);

  // The log exists but has no lines, which must give a known 0 and not an unknown value. The
  // missing device id is unknown on its own.
  make_db(dir_ / "empty-log", std::nullopt, 0);
  auto e = probe_main_db(dir_ / "empty-log");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->newest_change, 0);
  EXPECT_EQ(e->device_id, std::nullopt);
}

TEST_F(LocationAccountProbe, UnreadableDatabasesGiveUnknownValues) {
  // The newest change cannot be read here, yet the device id still must be, since the two are
  // queried separately.
  make_db(dir_ / "no-log", "device", std::nullopt);
  auto no_log = probe_main_db(dir_ / "no-log");
  ASSERT_TRUE(no_log);
  EXPECT_EQ(no_log->newest_change, std::nullopt);
  EXPECT_EQ(no_log->device_id, "device");

  // SQLite reads the file header only when it first needs the content, so a junk file may open and
  // then fail at the queries. Length and time come from the file system and are still known.
  write_file(dir_ / "junk" / "main.sqlite", std::string(4096, 'j'));
  auto junk = probe_main_db(dir_ / "junk");
  ASSERT_TRUE(junk);
  EXPECT_EQ(junk->newest_change, std::nullopt);
  EXPECT_EQ(junk->device_id, std::nullopt);
  EXPECT_EQ(junk->size, 4096u);
}

TEST_F(LocationAccountProbe, ReadsAnEnginesDataFolder) {
  std::string device;
  {
    // The inner block ends the engine before the file's bytes are compared, so its own writes
    // cannot fall between the two reads.
    auto e = Engine::open_at({dir_ / "engine", std::nullopt});
    ASSERT_TRUE(e) << e.error().text();
    device = e->device_id();
    // While the engine runs, what it committed may still sit in the write-ahead log.
    auto live = probe_main_db(dir_ / "engine");
    ASSERT_TRUE(live);
    // Probes while the engine still has the database open, so reading must work beside a running
    // writer.
    EXPECT_EQ(live->device_id, device);
  }
  const std::string before = read_file(dir_ / "engine" / "main.sqlite");
  auto p = probe_main_db(dir_ / "engine");
  ASSERT_TRUE(p);
  EXPECT_EQ(read_file(dir_ / "engine" / "main.sqlite"), before);
  EXPECT_EQ(p->device_id, device);
  // A newly created data folder has no log lines yet, so the result is a known 0.
  EXPECT_EQ(p->newest_change, 0);
}

// The default folder and package copies as each case of the choice sets them up.
struct Account {
  // Without a value the database carries no device id, and the comparison falls back to length and
  // time.
  std::optional<std::string> device;
  // Without a value the newest change cannot be read; 0 stands for a readable but empty log.
  std::optional<int64_t> newest;
};

class LocationAppDataChoice : public LocationEnvTest {
 protected:
  fs::path roaming() const { return dir_ / "Roaming" / "Tarnwick"; }
  // Lies under Local, so a test that sets LOCALAPPDATA to that folder makes
  // compute_app_data_choice look at the same copies.
  fs::path packages() const { return dir_ / "Local" / "Packages"; }
  fs::path copy() const { return packages() / kKnownPackageFamily / "LocalCache" / "Roaming" / "Tarnwick"; }

  // Gathers candidates as compute_app_data_choice does, but from the test's own folder and without
  // the environment. The list is empty when there is no copy.
  std::vector<PackagedAccount> candidates() const {
    std::vector<PackagedAccount> out;
    if (auto c = probe_packaged_account(packages(), kKnownPackageFamily)) out.push_back(*c);
    return out;
  }
};

TEST_F(LocationAppDataChoice, ChoosesTheNewerAccountAndNamesTheOther) {
  struct Case {
    std::string name;
    std::optional<Account> in_default, in_copy;
    bool copy_chosen;
    // False both when there is no second account and when the two databases count as the same one.
    bool other_listed;
  };
  // One account needs equal ids and equal newest changes: d with 5 twice is one, d with 5 and d
  // with 6 are two. Two unknown values count as equal, a tie between different accounts stays with
  // the default folder, and a known 0 beats an unknown value.
  const std::vector<Case> cases = {
      {"no copy", Account{"d", 5}, std::nullopt, false, false},
      {"only the copy", std::nullopt, Account{"c", 5}, true, false},
      {"same device and newest change", Account{"d", 5}, Account{"d", 5}, true, false},
      {"same device, copy's newest unknown", Account{"d", 5}, Account{"d", std::nullopt}, false, true},
      {"same device, both newest unknown", Account{"d", std::nullopt}, Account{"d", std::nullopt}, true, false},
      {"same device, copy ahead", Account{"d", 5}, Account{"d", 6}, true, true},
      {"other devices, a tie", Account{"d", 5}, Account{"c", 5}, false, true},
      {"other devices, copy newer", Account{"d", 5}, Account{"c", 9}, true, true},
      {"other devices, default newer", Account{"d", 9}, Account{"c", 5}, false, true},
      {"default's newest unknown", Account{"d", std::nullopt}, Account{"c", 0}, true, true},
  };
  for (const auto& c : cases) {
    // All cases share the same two places, so a database left from the case before would turn up
    // as an extra account.
    fs::remove_all(dir_ / "Roaming");
    fs::remove_all(dir_ / "Local");
    if (c.in_default) make_db(roaming(), c.in_default->device, c.in_default->newest);
    if (c.in_copy) make_db(copy(), c.in_copy->device, c.in_copy->newest);

    const AppDataChoice got = choose_app_data(roaming(), candidates());
    const fs::path chosen = c.copy_chosen ? copy() : roaming();
    const fs::path other = c.copy_chosen ? roaming() : copy();
    const auto& chosen_account = c.copy_chosen ? c.in_copy : c.in_default;
    const auto& other_account = c.copy_chosen ? c.in_default : c.in_copy;
    EXPECT_EQ(got.folder, chosen) << c.name;
    EXPECT_EQ(got.newest_change, chosen_account ? chosen_account->newest : std::nullopt) << c.name;
    const AppDataSource want_source = c.copy_chosen ? AppDataSource::packaged(std::string(kKnownPackageFamily))
                                                    : AppDataSource{AppDataSource::Kind::AppDataFolder, {}};
    EXPECT_EQ(got.source, want_source) << c.name;
    // An ASSERT, because the checks below index the first entry. A wrong count therefore ends the
    // test, and later cases do not run.
    ASSERT_EQ(got.other_accounts.size(), c.other_listed ? 1u : 0u) << c.name;
    if (c.other_listed) {
      EXPECT_EQ(got.other_accounts[0].folder, other) << c.name;
      EXPECT_EQ(got.other_accounts[0].newest_change, other_account->newest) << c.name;
    }
  }
}

TEST_F(LocationAppDataChoice, FilesWithoutDeviceIdsAreOneAccountWhenLengthAndTimeAgree) {
  make_db(roaming(), std::nullopt, 3);
  make_db(copy(), std::nullopt, 3);
  const auto t = fs::last_write_time(roaming() / "main.sqlite");
  // Both databases are built alike and so have the same length; giving the copy the default's time
  // makes the two files agree in everything that is compared without ids.
  fs::last_write_time(copy() / "main.sqlite", t);
  AppDataChoice same = choose_app_data(roaming(), candidates());
  EXPECT_EQ(same.folder, copy());
  EXPECT_TRUE(same.other_accounts.empty());

  // A different time makes them two accounts; with equal newest changes the default wins.
  fs::last_write_time(copy() / "main.sqlite", t - std::chrono::seconds(10));
  AppDataChoice two = choose_app_data(roaming(), candidates());
  EXPECT_EQ(two.folder, roaming());
  ASSERT_EQ(two.other_accounts.size(), 1u);
  EXPECT_EQ(two.other_accounts[0].folder, copy());
}

TEST_F(LocationAppDataChoice, EmptyDefaultDatabaseCountsAsNone) {
  // The empty file finds no account, so the copy is chosen without a comparison and the default
  // folder is not listed as another account.
  write_file(roaming() / "main.sqlite", "");
  make_db(copy(), "c", 2);
  AppDataChoice got = choose_app_data(roaming(), candidates());
  EXPECT_EQ(got.folder, copy());
  EXPECT_TRUE(got.other_accounts.empty());
}

TEST_F(LocationAppDataChoice, CandidatesAreRankedByNewestChangeAndForeignFamiliesDropped) {
  make_db(roaming(), "d", 1);
  make_db(dir_ / "five", "five", 5);
  make_db(dir_ / "unknown", "u", std::nullopt);
  make_db(dir_ / "nine", "nine", 9);
  make_db(dir_ / "foreign", "f", 100);
  // Expects a database in the folder, since it takes the probe's value without checking it. The
  // family name is given freely and need not match where the folder lies.
  auto as = [&](std::string family, const char* folder) {
    return PackagedAccount{std::move(family), *probe_main_db(dir_ / folder)};
  };
  const std::string known(kKnownPackageFamily);
  // Other_family is dropped despite its 100, and the rest rank as 9, 5, unknown. The 9 then beats
  // the default's 1, so the default comes first among the others, followed by five and unknown in
  // rank order.
  AppDataChoice got = choose_app_data(
      roaming(), {as(known, "unknown"), as(known, "five"), as("Other_family", "foreign"), as(known, "nine")});
  EXPECT_EQ(got.folder, dir_ / "nine");
  std::vector<fs::path> others;
  for (const auto& o : got.other_accounts) others.push_back(o.folder);
  EXPECT_EQ(others, (std::vector<fs::path>{roaming(), dir_ / "five", dir_ / "unknown"}));
}

TEST_F(LocationAppDataChoice, PackageCopiesAreLookedAtOnlyWhenLocalAppDataIsSet) {
  set("APPDATA", dir_ / "Roaming");
  make_db(roaming(), "d", 1);
  // The copy is newer, 7 against 1, and would win if it were looked at. Getting the roaming folder
  // below thus shows that the packages were not searched.
  make_db(copy(), "c", 7);
  EXPECT_EQ(default_app_data_folder(), roaming());

  // An empty variable must act like a missing one. The word "unset" is just a marker for the
  // branch that removes the variable.
  for (const char* value : {"", "unset"}) {
    if (std::string_view(value) == "unset") {
      unset("LOCALAPPDATA");
    } else {
      set("LOCALAPPDATA", value);
    }
    AppDataChoice got = compute_app_data_choice();
    EXPECT_EQ(got.folder, roaming()) << value;
    EXPECT_EQ(got.source.kind, AppDataSource::Kind::AppDataFolder) << value;
    EXPECT_TRUE(got.other_accounts.empty()) << value;
  }
  set("LOCALAPPDATA", dir_ / "Local");
  // With the variable in place the copy is found and wins, and the roaming folder moves to the
  // other accounts.
  AppDataChoice got = compute_app_data_choice();
  EXPECT_EQ(got.folder, copy());
  ASSERT_EQ(got.other_accounts.size(), 1u);
  EXPECT_EQ(got.other_accounts[0].folder, roaming());
}

TEST_F(LocationAppDataChoice, DefaultFolderFallsBackToTheLinuxDataFolder) {
  set("HOME", "/home/me");
  // Each variable stays set while the next one is added, so these checks also show the order:
  // XDG_DATA_HOME goes before HOME, and APPDATA before both.
  EXPECT_EQ(default_app_data_folder(), fs::path("/home/me/.local/share/Tarnwick"));
  set("XDG_DATA_HOME", "/data");
  EXPECT_EQ(default_app_data_folder(), fs::path("/data/Tarnwick"));
  set("APPDATA", "/roaming");
  EXPECT_EQ(default_app_data_folder(), fs::path("/roaming/Tarnwick"));
}

TEST(LocationAppDataText, DescribesTheChoiceAndEveryOtherAccount) {
  // The source is left at its default, AppDataFolder, which gives the words "the app data folder".
  AppDataChoice choice;
  choice.folder = "/home/me/.local/share/Tarnwick";
  choice.newest_change = 812;
  AccountProbe other;
  other.folder = "/local/Packages/Claude_pzs8sxrjxfjjc/LocalCache/Roaming/Tarnwick";
  other.newest_change = 77;
  choice.other_accounts = {other};
  EXPECT_EQ(describe_app_data_choice(choice),
            "data folder /home/me/.local/share/Tarnwick (the app data folder, newest change 812); TWO ACCOUNTS: "
            "another one, not opened, in /local/Packages/Claude_pzs8sxrjxfjjc/LocalCache/Roaming/Tarnwick (newest "
            "change 77)");

  // The newest change is left unknown, so the text leaves that part out for the chosen folder,
  // while the first other account must say "unknown".
  AppDataChoice packaged;
  packaged.folder = "/copy";
  packaged.source = AppDataSource::packaged("Claude_pzs8sxrjxfjjc");
  AccountProbe unknown;
  unknown.folder = "/a";
  AccountProbe negative;
  negative.folder = "/b";
  // The number must be printed as it stands, even one below 0.
  negative.newest_change = -3;
  packaged.other_accounts = {unknown, negative};
  EXPECT_EQ(describe_app_data_choice(packaged),
            "data folder /copy (the account kept for programs started from the packaged app Claude_pzs8sxrjxfjjc, "
            "opened by its real path); TWO ACCOUNTS: another one, not opened, in /a (newest change unknown); TWO "
            "ACCOUNTS: another one, not opened, in /b (newest change -3)");

  AppDataChoice env;
  env.folder = "/env";
  // Set by hand, because choose_app_data does not make this kind of source.
  env.source.kind = AppDataSource::Kind::FromDataDirEnv;
  // A known 0 must be printed and not be taken for an unknown value.
  env.newest_change = 0;
  EXPECT_EQ(describe_app_data_choice(env), "data folder /env (from TW_DATA_DIR, newest change 0)");
}

}  // namespace
}  // namespace tw::core
