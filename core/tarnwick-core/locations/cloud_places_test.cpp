/*
 * Checks each rule of the cloud and network detection on its own, then the order between them.
 * Most tests pass a made-up environment, so the variables of the machine running them do not
 * matter; one sets a real variable to cover the default lookup. Folders named "Sky" and "Box"
 * match no component rule, which ties a hit to the variable or settings file under test. Near
 * misses such as "SkyOld" and "Boxes" guard the border between a folder and a longer name.
 */
#include "core/tarnwick-core/locations/cloud_places.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/platform/environment.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

// An environment of exactly these variables.
EnvLookup environment_of(std::map<std::string, std::string, std::less<>> vars) {
  // The lambda owns the map, so the lookup outlives the call that made it. A variable set to "" is
  // returned as an empty string, not as unset, which the tests for empty values depend on.
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// This is a callable lookup that finds nothing, unlike an empty EnvLookup, which would make
// folder_place_kind read the process environment.
const EnvLookup kNoVariables = environment_of({});

void put_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of the statement, so the text is written out before
  // a test reads the file.
  std::ofstream(path, std::ios::binary) << text;
}

// Any one of the three variables is enough by itself, and the drive folder counts as inside
// itself.
TEST(CloudPlaces, AFolderBelowTheOneDriveVariableIsOneDrive) {
  tw::testing::TempDir dir;
  const fs::path drive = dir / "Sky";  // a name no component rule knows
  fs::create_directories(drive / "Tarnwick");
  for (std::string_view variable : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
    const EnvLookup env = environment_of({{std::string(variable), drive.string()}});
    EXPECT_EQ(detect_cloud_drive(drive / "Tarnwick", env), "OneDrive") << variable;
    EXPECT_EQ(detect_cloud_drive(drive, env), "OneDrive") << variable;
    EXPECT_TRUE(in_cloud_drive(drive / "Tarnwick", env)) << variable;
    EXPECT_EQ(folder_place_kind(drive / "Tarnwick", env), "OneDrive") << variable;
  }
  const EnvLookup env = environment_of({{"OneDrive", drive.string()}});
  // Neither "SKY" nor "x" is created; the comparison works on text, so the folder need not exist.
  EXPECT_EQ(detect_cloud_drive(dir / "SKY" / "x", env), "OneDrive");  // compared without case
  // "skyold" begins with "sky", but the next character is "o" and not a slash.
  EXPECT_EQ(detect_cloud_drive(dir / "SkyOld" / "x", env), std::nullopt);
  EXPECT_EQ(detect_cloud_drive(dir / "Elsewhere", env), std::nullopt);
  EXPECT_FALSE(in_cloud_drive(dir / "Elsewhere", env));
  // An empty variable is passed over, leaving only the component names, and "Sky" is not one of
  // them.
  EXPECT_EQ(detect_cloud_drive(drive / "x", environment_of({{"OneDrive", ""}})), std::nullopt);
  // Where the backslash is no separator, both texts are relative paths and get the same working
  // directory in front, so they still compare as folder and subfolder.
  const EnvLookup windows = environment_of({{"OneDrive", "C:\\Users\\someone\\OneDrive"}});
  EXPECT_EQ(detect_cloud_drive("C:\\Users\\someone\\ONEDRIVE\\x", windows), "OneDrive");
  EXPECT_EQ(detect_cloud_drive("C:\\Users\\someone\\OneDriveOld", windows), std::nullopt);
}

TEST(CloudPlaces, TheCloudCheckReadsTheProcessEnvironmentByDefault) {
  tw::testing::TempDir dir;
  const fs::path folder = dir / "Sky" / "Tarnwick";
  platform::ScopedEnvVar one_drive("OneDrive", (dir / "Sky").string());
  // With no lookup given, the default is empty and process_env_lookup takes its place. The folder
  // is found through the variable, since its components name no drive.
  EXPECT_TRUE(in_cloud_drive(folder));
  EXPECT_EQ(folder_place_kind(folder), "OneDrive");
  EXPECT_EQ(detect_cloud_drive(folder, process_env_lookup()), "OneDrive");
}

TEST(CloudPlaces, ComponentRulesNameTheDrive) {
  // Each path is paired with the expected place, and std::nullopt marks a near miss.
  // "/d/mydropbox/Work" shows that a name must begin the component, "/d/Dropboxes" that it must
  // end there or go on with an accepted suffix.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"/home/a/OneDrive - Acme/x", "OneDrive"},
      {"/home/a/OneDrive/Tarnwick", "OneDrive"},
      {"/home/a/onedrive (old)/x", "OneDrive"},
      {"/x/onedrive-backup", "OneDrive"},
      {"/x/onedrivefiles", std::nullopt},
      {"/x/OneDriveOld/y", std::nullopt},
      {"/d/Dropbox (Personal)/Work", "Dropbox"},
      {"/d/Dropbox - Team/Work", "Dropbox"},
      {"/d/mydropbox/Work", std::nullopt},
      {"/d/Dropboxes", std::nullopt},
      {"/g/My Drive/x", "Google Drive"},
      {"/g/My Drives/x", std::nullopt},
      {"/g/Google Drive - me@example.com/x", "Google Drive"},
      {"/g/GoogleDrive/x", "Google Drive"},
      {"/g/GoogleDrive-me@example.com/x", "Google Drive"},
      {"/i/iCloud Drive/x", "iCloud Drive"},
      {"/i/iCloud Drive (Archive)/x", "iCloud Drive"},
      {"/i/iCloudDrive/x", "iCloud Drive"},
      {"/i/Mobile Documents/x", "iCloud Drive"},
      {"/home/a/Documents/Tarnwick", std::nullopt},
      // Paths written the Windows way read the same, "\\" taken as "/".
      {"C:\\Users\\someone\\OneDrive - Company\\Notes", "OneDrive"},
      {"G:\\My Drive\\x", "Google Drive"},
      {"D:\\Dropbox (Personal)\\Work", "Dropbox"},
      {"\\\\server\\share\\x", std::nullopt},
      // The first component that names a drive decides.
      {"/d/Dropbox/OneDrive/x", "Dropbox"},
  };
  for (const auto& [path, place] : cases) {
    EXPECT_EQ(detect_cloud_drive(path, kNoVariables), place) << path;
    // The probe reports a local file system, so paths without a drive name must give nothing
    // rather than "a network drive".
    EXPECT_EQ(folder_place_kind(path, kNoVariables, [](const fs::path&) { return std::optional<uint64_t>(0xEF53); }),
              place)
        << path;
  }
}

// The names are given in lower case because component_matches does no case folding itself. For
// "dropbox-acme" the rest is "-acme", which lacks the spaces of " - "; for "dropbox " it is a lone
// space, which is neither suffix.
TEST(CloudPlaces, ComponentMatchesTheNameOrItsVariants) {
  EXPECT_TRUE(component_matches("dropbox", "dropbox"));
  EXPECT_TRUE(component_matches("dropbox - acme", "dropbox"));
  EXPECT_TRUE(component_matches("dropbox (personal)", "dropbox"));
  EXPECT_FALSE(component_matches("dropbox-acme", "dropbox"));
  EXPECT_FALSE(component_matches("dropbox ", "dropbox"));
  EXPECT_FALSE(component_matches("drop", "dropbox"));
}

TEST(CloudPlaces, NormalisesForComparison) {
  EXPECT_EQ(normalize_for_compare("/Home/A/OneDrive/"), "/home/a/onedrive");
  // Covers several steps at once: "b/.." is folded away, the backslash becomes a slash, the
  // letters are lowered and the trailing slashes go.
  EXPECT_EQ(normalize_for_compare("/a/b/../C\\D//"), "/a/c/d");
  EXPECT_EQ(normalize_for_compare("/ÄÖ/ÉCOLE"), "/äö/école");
  EXPECT_EQ(normalize_for_compare("/x/\xFF"), "/x/\xEF\xBF\xBD");
  EXPECT_EQ(normalize_for_compare("/\xC4\xB0STANBUL"), "/i\xCC\x87stanbul");  // capital I with a dot
  EXPECT_EQ(normalize_for_compare(""), "");
  // The first argument is already normalised, as path_is_within requires; the folder may have any
  // case and a trailing slash.
  EXPECT_TRUE(path_is_within("/a/b", "/A/B/"));
  EXPECT_TRUE(path_is_within("/a/b/c", "/a/b"));
  EXPECT_FALSE(path_is_within("/a/bc", "/a/b"));
  EXPECT_FALSE(path_is_within("/a", "/"));  // the root normalises to the empty text
}

TEST(CloudPlaces, DropboxFoldersComeFromItsInfoFile) {
  tw::testing::TempDir dir;
  const fs::path box = dir / "Box";  // a name no component rule knows
  // The "other" entry is a number, not an object, so the scan must step over it without giving up
  // on the file.
  const std::string info = R"({"personal": {"path": ")" + box.string() + R"(", "host": 7}, "other": 3})";
  const fs::path inside = box / "Tarnwick";

  put_text(dir / "roaming" / "Dropbox" / "info.json", info);
  // Only APPDATA is set, so neither LOCALAPPDATA nor the home folder can supply the answer.
  EXPECT_EQ(detect_cloud_drive(inside, environment_of({{"APPDATA", (dir / "roaming").string()}})), "Dropbox");
  put_text(dir / "local" / "Dropbox" / "info.json", info);
  EXPECT_EQ(detect_cloud_drive(inside, environment_of({{"LOCALAPPDATA", (dir / "local").string()}})), "Dropbox");
  // Where the Linux client keeps it.
  put_text(dir / "home" / ".dropbox" / "info.json", info);
  EXPECT_EQ(detect_cloud_drive(inside, environment_of({{"HOME", (dir / "home").string()}})), "Dropbox");
  // USERPROFILE stands in for HOME when HOME is unset.
  EXPECT_EQ(detect_cloud_drive(inside, environment_of({{"USERPROFILE", (dir / "home").string()}})), "Dropbox");
  // An empty HOME ends the search for a home folder, so USERPROFILE is not consulted although it
  // leads to a valid file.
  EXPECT_EQ(detect_cloud_drive(inside, environment_of({{"HOME", ""}, {"USERPROFILE", (dir / "home").string()}})),
            std::nullopt);
  // "Boxes" shares the prefix "Box" but is a sibling folder.
  EXPECT_EQ(detect_cloud_drive(dir / "Boxes", environment_of({{"APPDATA", (dir / "roaming").string()}})),
            std::nullopt);

  // Files that hold no usable path are passed over, and a later one still counts.
  const std::string_view unusable[] = {"not json", "[1, 2]", R"({"personal": {"host": 7}})",
                                       R"({"personal": {"path": 7}})", R"({"personal": "x"})", ""};
  // The texts fail at different steps: two have no object at the root or do not parse as an object
  // at all, others have no "path", a "path" that is a number, or an account that is a string.
  for (std::string_view text : unusable) {
    put_text(dir / "bad" / "Dropbox" / "info.json", text);
    EXPECT_EQ(detect_cloud_drive(inside, environment_of({{"APPDATA", (dir / "bad").string()}})), std::nullopt)
        << text;
    // A bad file under APPDATA must not end the search, because the good one under LOCALAPPDATA is
    // read next.
    EXPECT_EQ(detect_cloud_drive(inside, environment_of({{"APPDATA", (dir / "bad").string()},
                                                         {"LOCALAPPDATA", (dir / "local").string()}})),
              "Dropbox")
        << text;
  }
}

TEST(CloudPlaces, ICloudFoldersUnderTheHomeFolder) {
  tw::testing::TempDir dir;
  const EnvLookup env = environment_of({{"HOME", dir.path().string()}});
  // The home rule answers before the component names are looked at; those names would give the
  // same place here.
  EXPECT_EQ(detect_cloud_drive(dir / "Library" / "Mobile Documents" / "com~apple~CloudDocs" / "x", env),
            "iCloud Drive");
  EXPECT_EQ(detect_cloud_drive(dir / "Library" / "CloudStorage" / "iCloud Drive" / "x", env), "iCloud Drive");
  // Library itself is not a cloud folder, only the two folders named below it.
  EXPECT_EQ(detect_cloud_drive(dir / "Library" / "Other", env), std::nullopt);
}

TEST(CloudPlaces, NetworkKindsComeFromTheFileSystemKind) {
  // An unknown kind, given as std::nullopt, must not be taken for a network drive.
  const std::pair<std::optional<uint64_t>, bool> kinds[] = {
      {platform::kNfsFileSystem, true},   {platform::kSmbFileSystem, true},       {platform::kCifsFileSystem, true},
      {platform::kSmb2FileSystem, true},  {platform::kAfsFileSystem, true},       {platform::kKernelAfsFileSystem, true},
      {0xEF53, false} /* ext4 */,         {0x01021994, false} /* tmpfs */,       {std::nullopt, false},
  };
  for (const auto& [kind, network] : kinds) {
    // The probe gives the same kind for whatever path it is asked about, so the expected result
    // depends on the kind alone.
    const platform::FileSystemTypeProbe probe = [kind](const fs::path&) { return kind; };
    EXPECT_EQ(is_network_path("/mnt/share/Tarnwick", probe), network);
    EXPECT_EQ(folder_place_kind("/mnt/share/Tarnwick", kNoVariables, probe),
              network ? std::optional<std::string>("a network drive") : std::nullopt);
    // detect_cloud_drive takes no probe, so a network mount without a drive name gives nothing
    // there.
    EXPECT_EQ(detect_cloud_drive("/mnt/share/Tarnwick", kNoVariables), std::nullopt);
  }
  // A cloud drive on a network mount is named as the cloud drive.
  const platform::FileSystemTypeProbe nfs = [](const fs::path&) { return std::optional<uint64_t>(0x6969); };
  EXPECT_EQ(folder_place_kind("/mnt/share/Dropbox/Tarnwick", kNoVariables, nfs), "Dropbox");
  // The probe is asked about the absolute path.
  fs::path asked;
  (void)is_network_path("relative/folder", [&](const fs::path& p) {
    // Keeps the path the probe received, so that it can be checked after the call.
    asked = p;
    return std::optional<uint64_t>();
  });
  EXPECT_TRUE(asked.is_absolute());
}

}  // namespace
}  // namespace tw::core
