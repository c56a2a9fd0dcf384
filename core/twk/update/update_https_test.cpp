// The self-update against a feed and download server of its own: a TLS server on 127.0.0.1
// with the test CA, driven through the same run_twk as the program.
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "core/sync-client/cloud_api.h"
#include "core/sync-client/https_module_loader.h"
#include "core/testing/fake_cloud/https_front.h"
#include "core/twk/cli/program_entry.h"
#include "core/twk/update/update_command.h"
#include "core/twk/update/update_records_json.h"
#include "core/twk/update/update_state.h"
#include "core/twk/update/update_test_support.h"

namespace tw::update {
namespace {

// What one in-process run left behind; the status of -1 differs from the 0 and 1 the tests expect,
// so a run that never happened cannot pass for one.
struct TwkRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Serves a signed 0.1.7 release to a program that is 0.1.6. The server's handler reads the
// fixture's members at each request, so a test can change the feed, its status or the served bytes
// between runs without restarting the server.
class UpdateHttps : public UpdateGround {
 protected:
  void SetUp() override {
    UpdateGround::SetUp();
    auto ca = testing::make_test_ca(dir_.path());
    ASSERT_TRUE(ca.has_value()) << ca.error();
    auto front = testing::HttpsFront::start(*ca, [this](const testing::HttpRequest& r) { return serve(r); });
    ASSERT_TRUE(front.has_value()) << front.error();
    front_ = std::move(*front);
    // The server's address is known only once it has started, so the settings, the download
    // address and the signed entry must all be made after this point.
    origin_ = front_->base();
    ca_file_ = ca->ca_file.string();
    apply_settings();
    download_url_ = origin_ + "/cli/twk-0.1.7-linux-x64";
    served_ = std::string(1024, 'n');
    // The entry records the size and digest of served_ as it is now; changing served_ later makes
    // the download disagree with the feed, which the refusal cases use.
    entry_ = signed_entry("0.1.7", served_, download_url_);
    set_feed();
    // Taken last, so that expect_nothing_changed also catches a program rewritten with the same
    // bytes.
    before_time_ = std::filesystem::last_write_time(program_);
  }

  // Renders entry_ into the text that is served. Call it after each change to entry_, or the
  // server goes on sending the former feed; a test that wants a malformed feed assigns feed_text_
  // itself.
  void set_feed() {
    Feed feed;
    feed.version = "0.1.7";
    feed.files["linux-x64"] = entry_;
    feed_text_ = json::to_json(feed);
  }

  testing::HttpResponse serve(const testing::HttpRequest& r) {
    testing::HttpResponse res;
    if (r.path == "/cli/latest.json") {
      res.status = feed_status_;
      // The target is a path this server answers with 404, so a client that followed the redirect
      // would leave a second request in the log.
      if (feed_status_ == 301) res.headers.emplace_back("Location", origin_ + "/elsewhere.json");
      res.body = feed_text_;
      return res;
    }
    if (r.path == "/cli/twk-0.1.7-linux-x64") {
      res.content_type = "application/octet-stream";
      res.body = served_;
      return res;
    }
    res.status = 404;
    return res;
  }

  // Runs a command line through the program's own entry and collects both streams. GoogleTest
  // allows one capture per stream at a time, so both are ended here before the next run, and
  // callers must not hold a capture of their own.
  TwkRun twk(const std::vector<std::string>& args) {
    TwkRun run;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    run.status = cli::run_twk(args);
    run.out = ::testing::internal::GetCapturedStdout();
    run.err = ::testing::internal::GetCapturedStderr();
    return run;
  }

  size_t download_requests() const {
    size_t n = 0;
    // Counts whatever is not the feed, so a followed redirect or a mistaken path shows up as well
    // as the download itself.
    for (const auto& r : front_->log()) n += r.path != "/cli/latest.json";
    return n;
  }

  // Checks the program's bytes and time, that neither a set-aside nor a half-installed copy lies
  // beside it, and that the staging folder holds no file. `why` names the case, as the refusal
  // table calls this in a loop.
  void expect_nothing_changed(const std::string& why) {
    EXPECT_EQ(read_file_text(program_), "old program") << why;
    EXPECT_EQ(std::filesystem::last_write_time(program_), before_time_) << why;
    EXPECT_FALSE(std::filesystem::exists(program_.parent_path() / "twk.old")) << why;
    EXPECT_FALSE(std::filesystem::exists(program_.parent_path() / "twk.new")) << why;
    EXPECT_EQ(testing::count_regular_files(staging_folder()), 0u) << why;
  }

  std::unique_ptr<testing::HttpsFront> front_;
  std::string download_url_;
  std::string served_;
  FileRef entry_;
  std::string feed_text_;
  uint16_t feed_status_ = 200;
  std::filesystem::file_time_type before_time_;
};

TEST_F(UpdateHttps, CheckTellsOfTheNewVersion) {
  const TwkRun run = twk({"update", "--check"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "twk 0.1.7 is out (you have 0.1.6). Run: twk update. Not this one: twk update --skip 0.1.7\n");
  EXPECT_EQ(run.err, "");
  // A check reads the feed only; fetching the program here would be a fault.
  EXPECT_EQ(download_requests(), 0u);
  const Seen s = read_update_state(update_state_path());
  EXPECT_EQ(s.checkedAt, now_);
  EXPECT_EQ(s.latest, "0.1.7");
  ASSERT_FALSE(front_->log().empty());
  EXPECT_EQ(front_->log()[0].header("user-agent"), "twk/0.1.6");
}

// With the built-in key, a placeholder no release is signed with, the check says in one line
// that this copy cannot install the new version instead of sending the person to a refusal.
TEST_F(UpdateHttps, CheckWithThePlaceholderKeySaysNoReleaseCanInstall) {
  // Without the test's key the built-in one applies, and the settings have to be applied again for
  // that to take effect.
  key_hex_.clear();
  apply_settings();
  const TwkRun run = twk({"update", "--check"});
  // Being unable to install is still a successful check, so the exit code stays 0.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "twk 0.1.7 is out (you have 0.1.6), but this twk cannot install releases: its built-in release-signing key "
            "is a placeholder. Build the new version from source instead.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(download_requests(), 0u);
  const TwkRun json_run = twk({"update", "--check", "--json"});
  EXPECT_EQ(json_run.status, 0) << json_run.err;
  EXPECT_NE(json_run.out.find("\"installable\": false"), std::string::npos) << json_run.out;
}

TEST_F(UpdateHttps, ACertificateThisComputerDoesNotTrustIsSaidSoAndSslCertFileTrustsIt) {
  // Kept because the member is cleared next, which takes the test CA out of the settings; the
  // second half names the same file through the environment.
  const std::string trusted = ca_file_;
  ca_file_.clear();
  apply_settings();
  {
    // Unset for this block so that a value from the surrounding environment cannot supply trust;
    // the former state returns at the block's end.
    const platform::ScopedEnvVar no_file("SSL_CERT_FILE", std::nullopt);
    const TwkRun run = twk({"update", "--check"});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("Could not reach " + origin_ + "/cli/latest.json: " +
                           std::string(sync_client::kUntrustedCertificateText)),
              std::string::npos)
        << run.err;
    // The server was reached and its certificate refused, so wording about a missing connection
    // would mislead.
    EXPECT_EQ(run.err.find("no connection"), std::string::npos) << run.err;
  }
  // The CA named in SSL_CERT_FILE is trusted, as by the cloud's client.
  const platform::ScopedEnvVar named("SSL_CERT_FILE", trusted);
  const TwkRun run = twk({"update", "--check"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "twk 0.1.7 is out (you have 0.1.6). Run: twk update. Not this one: twk update --skip 0.1.7\n");
}

// A module that cannot be loaded is a damaged install, whichever request meets it: the person is
// told what mends it, never that the server could not be reached (which waiting would mend).
TEST_F(UpdateHttps, AModuleThatCannotLoadIsToldAsADamagedInstall) {
  // Bytes that are no ELF file, so the real loader produces the fault text and the test need not
  // invent it.
  const std::string junk(200, 'x');
  const sync_client::HttpsModuleLoad broken =
      sync_client::load_https_module(std::span(reinterpret_cast<const unsigned char*>(junk.data()), junk.size()));
  ASSERT_FALSE(broken.has_value());
  ASSERT_NE(broken.error().module_fault.find("invalid ELF header"), std::string::npos) << broken.error().text;
  // Points at the local above, which must therefore outlive the runs below.
  https_module_ = &broken;
  apply_settings();
  const std::string damaged =
      "twk could not load its HTTPS module (" + broken.error().module_fault + "). twk is damaged: reinstall it.";
  // Each request's error, or none when it got through.
  const auto error_of = [](const auto& result) { return result ? std::nullopt : std::optional(result.error()); };
  struct Case {
    const char* name;
    std::function<std::optional<UpdateError>()> run;
  };
  const Case cases[] = {
      {"feed", [&] { return error_of(check_feed(15)); }},
      {"download", [&] { return error_of(download_update_file(entry_)); }},
  };
  for (const Case& c : cases) {
    // The empty chain matters: the damaged-install text stands alone, with no "could not reach"
    // wrapped around it.
    EXPECT_EQ(c.run(), (UpdateError{damaged, {}})) << c.name;
  }
  const TwkRun run = twk({"update", "--check"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: " + damaged + "\n");
  const TwkRun json_run = twk({"update", "--check", "--json"});
  EXPECT_EQ(json_run.status, 1);
  EXPECT_EQ(json_run.out, "{\"error\":\"" + damaged + "\"}\n");
  // An empty log proves that the module is needed before a connection is made, so the failure
  // cannot be blamed on the server.
  EXPECT_TRUE(front_->log().empty()) << "a request was sent without the module";
  expect_nothing_changed("damaged module");
}

TEST_F(UpdateHttps, UpdateInstallsTheServedProgram) {
  entry_ = signed_entry("0.1.7", served_, download_url_, "Faster sync.");
  set_feed();
  // Skipping silences a version but does not forbid it: an explicit update installs it anyway and
  // clears the skip, as checked below.
  change_update_state([](Seen& s) { s.skip = "0.1.7"; });
  const TwkRun run = twk({"update"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Progress goes to stderr, leaving stdout for the result; 1024 bytes round to 0.0 MB.
  EXPECT_EQ(run.err, "Downloading twk 0.1.7 (0.0 MB)...\n");
  EXPECT_EQ(run.out, "twk is now 0.1.7 (was 0.1.6). What's new: Faster sync.\n");
  EXPECT_EQ(read_file_text(program_), served_);
  EXPECT_EQ(read_file_text(program_.parent_path() / "twk.old"), "old program");
  const Seen s = read_update_state(update_state_path());
  EXPECT_FALSE(s.skip);
  EXPECT_EQ(s.notes, "Faster sync.");

  // With --json: sorted keys, two-space indentation, no progress line.
  write_file_text(program_, "old program");
  const TwkRun json_run = twk({"self-update", "--json"});
  EXPECT_EQ(json_run.status, 0) << json_run.out;
  EXPECT_EQ(json_run.err, "");
  EXPECT_EQ(json_run.out,
            "{\n  \"notes\": \"Faster sync.\",\n  \"updated\": true,\n  \"version\": \"0.1.7\",\n  \"was\": \"0.1.6\"\n}\n");
}

// Each row breaks one thing and expects its exact message with nothing altered on disk. The rows
// share the fixture and run in order, each changing only what differs from the one before, so
// moving or removing a row can break those after it.
TEST_F(UpdateHttps, RefusalsChangeNothing) {
  const FileRef good = entry_;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string err;
    // Whether the program file is requested at all: false where the refusal has to come before the
    // download.
    bool downloads;
  };
  const std::string feed_address = origin_ + "/cli/latest.json";
  const Case cases[] = {
      {"bad signature",
       [&] {
         entry_ = good;
         // A genuine signature made over other text, so it is well formed and only verification
         // can reject it. No "Downloading" line is expected, since signatures are checked first.
         entry_.signature = sign("something else");
         set_feed();
       },
       "Error: The download's release signature is wrong: Tarnwick did not make it. Nothing was changed.\n", false},
      {"no signature",
       [&] {
         entry_ = good;
         entry_.signature.reset();
         set_feed();
       },
       "Error: The download has no release signature. Nothing was changed.\n", false},
      {"one byte more",
       [&] {
         entry_ = good;
         set_feed();
         // The feed still says 1024, so the size alone gives this away.
         served_ = std::string(1025, 'n');
       },
       "Downloading twk 0.1.7 (0.0 MB)...\nError: The download has 1025 bytes, the feed says 1024. Nothing was changed; "
       "try again later.\n",
       true},
      {"wrong digest",
       [&] {
         // Builds on the feed set by the row before. The length is right again (5 + 1 + 1018 =
         // 1024) with one byte altered, so only the digest can tell.
         served_ = std::string(1024, 'n');
         served_[5] = 'x';
       },
       "Downloading twk 0.1.7 (0.0 MB)...\nError: The download's SHA-256 is " + core::sha256_hex(std::string(5, 'n') + "x" + std::string(1018, 'n')) +
           ", the feed says " + good.sha256 + ". Nothing was changed.\n",
       true},
      {"other host",
       [&] {
         served_ = std::string(1024, 'n');
         // Signed correctly for this address, which leaves the host as the only reason to refuse.
         entry_ = signed_entry("0.1.7", served_, "https://localhost:1/cli/twk-0.1.7-linux-x64");
         set_feed();
       },
       "Downloading twk 0.1.7 (0.0 MB)...\nError: The feed names a download outside " + origin_ +
           "/: https://localhost:1/cli/twk-0.1.7-linux-x64. Nothing was changed.\n",
       false},
      {"plain http",
       [&] {
         // Dropping the five letters of "https" keeps "://" and the rest, so the host and port
         // match and only the scheme differs.
         entry_ = signed_entry("0.1.7", served_, "http" + download_url_.substr(5));
         set_feed();
       },
       "Downloading twk 0.1.7 (0.0 MB)...\nError: The feed names a download outside " + origin_ + "/: http" +
           download_url_.substr(5) + ". Nothing was changed.\n",
       false},
      {"redirect",
       [&] {
         entry_ = good;
         set_feed();
         // The redirect must be reported, not followed; a request for its target would be counted
         // as a download.
         feed_status_ = 301;
       },
       "Error: " + feed_address + " answered 301 Moved Permanently.\n", false},
      {"duplicate key",
       [&] {
         // Undoes the status of the redirect row, which would otherwise hide this and the later
         // feed errors.
         feed_status_ = 200;
         // Column 28 is the closing quote of the second "version" key: the repeat is refused even
         // though both values agree. In the next row column 31 is the last letter of `null`.
         feed_text_ = R"({"version":"0.1.7","version":"0.1.7","files":{}})";
       },
       "Error: " + feed_address + " is not a twk feed.: duplicate field `version` at line 1 column 28\n", false},
      {"files null", [&] { feed_text_ = R"({"version":"0.1.7","files":null})"; },
       "Error: " + feed_address + " is not a twk feed.: invalid type: null, expected a map at line 1 column 31\n", false},
      {"too long", [&] { feed_text_ = R"({"version":"0.1.7","notes":")" + std::string(1 << 20, 'x') + "\"}"; },
       "Error: " + feed_address + " is not a twk feed.: the answer is longer than 1048576 bytes\n", false},
  };
  for (const Case& c : cases) {
    c.arrange();
    // Emptied for each row, so the count below covers this run alone.
    front_->clear_log();
    const TwkRun run = twk({"update"});
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(download_requests(), c.downloads ? 1u : 0u) << c.name;
    expect_nothing_changed(c.name);
  }
}

TEST_F(UpdateHttps, BackgroundStagesAndTheNextCommandPutsItInPlace) {
  // The background run only stages: the download waits in the staging folder, recorded in the
  // state, while the installed program keeps its old bytes.
  EXPECT_EQ(twk({"self-update", "--background"}).status, 0);
  Seen s = read_update_state(update_state_path());
  ASSERT_TRUE(s.staged) << update_state_text(s);
  EXPECT_EQ(s.staged->version, "0.1.7");
  EXPECT_EQ(read_file_text(s.staged->path), served_);
  EXPECT_EQ(read_file_text(program_), "old program");
  EXPECT_FALSE(std::filesystem::exists(home_dot_folder() / "twk-fetch.lock"));
  // Any command the parser accepted puts it in place at its end.
  platform::ScopedEnvVar data("TW_DATA_DIR", (dir_ / "data").string());
  const TwkRun run = twk({"collections"});
  EXPECT_NE(run.err.find("twk was updated to 0.1.7. What's new: "), std::string::npos) << run.err;
  EXPECT_EQ(read_file_text(program_), served_);
  // The record goes once the program is in place, so later commands do not try to apply it again.
  EXPECT_FALSE(read_update_state(update_state_path()).staged);
}

TEST_F(UpdateHttps, StagedDowngradeIsRefused) {
  const std::string older = "program 0.1.5";
  const auto path = staging_folder() / "twk-0.1.5";
  write_file_text(path, older);
  // The signature, size and digest all fit this older program, so the version comparison alone has
  // to refuse it.
  Staged staged{"0.1.5", signed_entry("0.1.5", older, origin_ + "/cli/twk-0.1.5-linux-x64"), path.string(), std::nullopt};
  auto r = apply_staged(program_, staged);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "twk 0.1.5 is not newer than 0.1.6.");
  EXPECT_EQ(read_file_text(program_), "old program");
  EXPECT_EQ(std::filesystem::last_write_time(program_), before_time_);
  // Shows the refusal came before the program was set aside. expect_nothing_changed does not fit
  // here, as it also wants an empty staging folder and this test put a file there.
  EXPECT_FALSE(std::filesystem::exists(program_.parent_path() / "twk.old"));
}

}  // namespace
}  // namespace tw::update
