/*
 * Runs add_file against a seeded account and checks its answers, the account state and the files
 * on disk. The fixture gives the Runs collection a media property and makes a files folder beside
 * the account's data folder, so a test can point at paths outside and inside that data. A typical
 * test takes account_state first, makes a call, then compares with state_diff, where an empty text
 * means nothing differs. The count of stored files is checked separately, since it comes from the
 * disk and not from the account state. The size limit is tested on read_file_at_path directly,
 * where a small limit can be passed.
 */
#include "core/tools/write/file_tool.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tools/testing/seeded_account_test_support.h"
#include "core/tools/write/write_state_test_support.h"

namespace tw::tools {
namespace {

using namespace tw::tools::test_support;
namespace fs = std::filesystem;

constexpr std::string_view kPhotos = "01890000-0000-7000-8000-000000000904";  // media of Runs

// The first bytes of a 3 x 2 PNG: enough for the type and the size.
std::vector<uint8_t> tiny_png() {
  // Adds up to 29 bytes: 16 in the first row and 13 in the second. The answer's "size":29 in the
  // first test rests on this count, and its "height":2 on the second number of the second row, so
  // a change here must be carried over there.
  std::vector<uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                              0,    0,    0,    3,    0,    0,    0,    2,    8, 2, 0, 0,  0};
  return png;
}

class FileTool : public SeededAccountTest {
 protected:
  // The base SetUp comes first because apply needs the engine and the Runs collection to exist. A
  // failed ASSERT here keeps the test body from running, so no test meets an account without the
  // Photos property.
  void SetUp() override {
    SeededAccountTest::SetUp();
    ASSERT_TRUE(apply({fmt::format(
        R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Photos","kind":"media","config":{{"version":1,"multiple":true}}}})",
        kPhotos, kRuns)}));
    fs::create_directories(dir_ / "files");
  }
  std::string write_file(std::string_view name, std::string_view content) {
    // The stream is a temporary, so it is flushed and closed at the end of its statement, before
    // the path is handed to a tool. An existing file of the same name is replaced.
    const fs::path p = dir_ / "files" / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  std::string base64_args(std::string_view b64, std::string_view name = "photo.png") {
    // Goes through the JSON writer and not a format string, so line breaks inside the base64, as
    // in the wrapped form below, are escaped and the arguments stay valid JSON.
    return json::to_text(json::Value(json::Object{
        {"entry", "Morning run"}, {"property", "Photos"}, {"base64", std::string(b64)}, {"name", std::string(name)}}));
  }
  std::string path_args(std::string_view path) {
    return json::to_text(json::Value(json::Object{{"entry", "Morning run"}, {"property", "Photos"}, {"path", std::string(path)}}));
  }
  // Counts what lies on disk, which shows whether a second copy of the same bytes was stored.
  size_t stored_files() { return tw::testing::count_regular_files(dir_ / "data" / "Attachments"); }
};

TEST_F(FileTool, Base64AddsTheFileAsOneChangeThatUndoTakesBack) {
  const std::string before = account_state(engine());
  const std::vector<uint8_t> png = tiny_png();
  auto added = call("add_file", base64_args(core::base64_encode(png)));
  ASSERT_TRUE(added) << answer_text(added);
  const std::string id = added->find("attachment")->find("id")->as_string();
  const std::string group = added->find("group")->as_string();
  // The whole text is compared, so a new, renamed or reordered key in the answer fails here. The
  // id and the group differ between runs and are therefore taken from the answer first.
  EXPECT_EQ(answer_text(added),
            fmt::format(R"({{"attachment":{{"id":"{}","mime":"image/png","name":"photo.png","size":29}},)"
                        R"("entry":{{"id":"{}","title":"Morning run"}},"group":"{}","ok":true,"property":"Photos",)"
                        R"("undo":"Call undo with group {} to take this change back."}})",
                        id, kMorningRun, group, group));
  EXPECT_EQ(stored_files(), 1u);
  const std::string after = account_state(engine());
  // The file has to appear in the account as a member of its own, with the height read from its
  // bytes, and not just in the answer.
  EXPECT_NE(after.find(fmt::format(R"("kind":"file","memberId":"{}")", id)), std::string::npos) << after;
  EXPECT_NE(after.find(R"("height":2)"), std::string::npos);

  ASSERT_TRUE(call("undo", fmt::format(R"({{"group":"{}"}})", group)));
  EXPECT_EQ(state_diff(before, account_state(engine())), "");
}

// The same bytes must give the same attachment id however the base64 is written, and must not be
// stored twice.
TEST_F(FileTool, LenientBase64FormsDecodeToTheSameFileWhichIsReused) {
  const std::string b64 = core::base64_encode(tiny_png());
  auto first = call("add_file", base64_args(b64));
  ASSERT_TRUE(first) << answer_text(first);
  const std::string id = first->find("attachment")->find("id")->as_string();
  std::string url_safe = b64;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // The 29 bytes encode to 40 characters, the last of them one "=", so this form has 39 and its
  // length is no multiple of four.
  std::string unpadded = b64;
  std::erase(unpadded, '=');
  // Breaks the text after 10 and after 20 characters, once with a bare line feed and once with a
  // carriage return as well, so both line endings are met inside the data.
  std::string wrapped = b64.substr(0, 10) + "\n" + b64.substr(10, 10) + "\r\n" + b64.substr(20);
  for (const std::string& form : {url_safe, unpadded, wrapped}) {
    auto again = call("add_file", base64_args(form));
    ASSERT_TRUE(again) << answer_text(again);
    EXPECT_EQ(again->find("attachment")->find("id")->as_string(), id);
  }
  EXPECT_EQ(stored_files(), 1u);
}

TEST_F(FileTool, RefusalsWriteNothing) {
  // The length is given so that the view covers 12 bytes: 8 of signature and the 4 of "rest". It
  // is written before the state is taken, so the comparison covers the calls alone.
  const std::string png = write_file("a.png", std::string_view("\x89PNG\r\n\x1a\nrest", 12));
  const std::string before = account_state(engine());
  struct Case {
    std::string args;
    std::string answer;
  };
  // Passing both sources and passing neither share one answer, which is why the first two cases
  // expect the same text. The expected texts join the code, the message and the hint, so a change
  // of wording in any of them shows up here.
  const std::vector<Case> cases = {
      {R"({"entry":"Morning run","property":"Photos","path":"/x","base64":"AA"})",
       "invalid: Pass path or base64, not both. | path: a file on this computer; base64 with name: the bytes."},
      {R"({"entry":"Morning run","property":"Photos"})",
       "invalid: Pass path or base64, not both. | path: a file on this computer; base64 with name: the bytes."},
      {base64_args("AB*C"), "invalid: base64 is not valid. | Send standard base64."},
      // The kind is checked before path or base64 are looked at.
      {R"({"entry":"Morning run","property":"Distance","path":"/x","base64":"AA"})",
       "invalid: \"Distance\" is not a media property. | Pick a media property (describe_collection shows each kind)."},
      {path_args("files/a.png"),
       "invalid: The file files/a.png could not be read: it is not a full path. | Pass the full path of a file on this "
       "computer, or base64 with name."},
      {path_args((dir_ / "files").string()),
       fmt::format("invalid: The file {} could not be read: it is not a regular file. | Pass the full path of a file on "
                   "this computer, or base64 with name.",
                   (dir_ / "files").string())},
      {path_args((dir_ / "data" / "main.sqlite").string()),
       fmt::format("invalid: The file {} could not be read: it is inside this program's own data. | Pass the full path "
                   "of a file on this computer, or base64 with name.",
                   (dir_ / "data" / "main.sqlite").string())},
  };
  for (const Case& c : cases) EXPECT_EQ(call_text("add_file", c.args), c.answer) << c.args;
  // "AAAA" decodes well but comes without a name. Only the first 8 characters, the code and its
  // colon, are compared, which leaves the wording open.
  EXPECT_EQ(call_text("add_file", R"({"entry":"Morning run","property":"Photos","base64":"AAAA"})").substr(0, 8), "invalid:");
  EXPECT_EQ(state_diff(before, account_state(engine())), "");
  EXPECT_EQ(stored_files(), 0u);
  (void)png;
}

TEST_F(FileTool, APathIsReadOnlyAsTheRegularFileItNames) {
  const std::string real = write_file("notes.txt", "hello");
  // A link as the last part is not followed, a link to the data folder is refused as its target.
  fs::create_symlink(real, dir_ / "files" / "link.txt");
  auto linked = call("add_file", path_args((dir_ / "files" / "link.txt").string()));
  ASSERT_TRUE(linked) << answer_text(linked);  // resolved once: the link leads to notes.txt
  // The attachment is named after the path as it was passed, not after the file the link leads to.
  EXPECT_EQ(linked->find("attachment")->find("name")->as_string(), "link.txt");
  // The path through this link reads as if it lay in the files folder, so comparing its text with
  // the data folder would let it through. The refusal has to come from the resolved path.
  fs::create_directory_symlink(dir_ / "data", dir_ / "files" / "data-link");
  auto inside = call("add_file", path_args((dir_ / "files" / "data-link" / "main.sqlite").string()));
  ASSERT_FALSE(inside);
  EXPECT_NE(inside.error().message.find("inside this program's own data"), std::string::npos);
  // Opening a pipe for reading normally waits until someone opens it for writing, and nobody does
  // here. The refusal must come without such a wait, or the test hangs.
  ASSERT_EQ(::mkfifo((dir_ / "files" / "pipe").c_str(), 0600), 0);
  auto pipe = call("add_file", path_args((dir_ / "files" / "pipe").string()));
  ASSERT_FALSE(pipe);
  EXPECT_NE(pipe.error().message.find("not a regular file"), std::string::npos);

  // The content differs from notes.txt on purpose: equal bytes would reuse the attachment already
  // stored, and the name and type checked below would not be those of a new file.
  auto named = call("add_file", path_args(write_file("notes.md", "# other bytes")));
  ASSERT_TRUE(named) << answer_text(named);
  EXPECT_EQ(named->find("attachment")->find("name")->as_string(), "notes.md");
  EXPECT_EQ(named->find("attachment")->find("mime")->as_string(), "text/markdown");
}

TEST_F(FileTool, SizeLimitHoldsForWhatIsRead) {
  const std::string real = write_file("big.bin", std::string(100, 'x'));
  // The limit is inclusive: 100 bytes pass a limit of 100 and are refused at 99. The empty list
  // closes no folder.
  auto small = read_file_at_path(real, {}, 100);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->size(), 100u);
  auto over = read_file_at_path(real, {}, 99);
  ASSERT_FALSE(over);
  // The message has a fixed text and does not quote the limit that was passed.
  EXPECT_EQ(over.error().message, fmt::format("The file {} is bigger than 2 GB.", real));
}

TEST_F(FileTool, AnOutsideAiIsAskedBeforeThePathIsTouched) {
  // The path does not exist: an answer about the file would mean it was looked at.
  auto asked = call("add_file", path_args("/no/such/file.pdf"), mcp_actor());
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().code, ErrorCode::NeedsApproval) << answer_text(asked);
  // Stops the test when no approval came along, since the lines below read through it.
  ASSERT_TRUE(asked.error().approval);
  EXPECT_EQ(asked.error().approval->tool, std::optional<std::string>("add_file"));
  // The person decides from the summary, so it has to name both the path and the entry.
  EXPECT_NE(asked.error().approval->summary.value_or("").find("/no/such/file.pdf"), std::string::npos);
  EXPECT_NE(asked.error().approval->summary.value_or("").find("Morning run"), std::string::npos);
  // twk reads with the person's own rights, and base64 never asks.
  auto twk = call("add_file", path_args("/no/such/file.pdf"), twk_actor());
  ASSERT_FALSE(twk);
  // Invalid instead of NeedsApproval shows that the call went on to the path itself without
  // asking.
  EXPECT_EQ(twk.error().code, ErrorCode::Invalid);
  EXPECT_TRUE(call("add_file", base64_args(core::base64_encode(tiny_png())), mcp_actor()));
}

}  // namespace
}  // namespace tw::tools
