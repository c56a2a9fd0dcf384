// Reads arbitrary bytes as an edited `AGENTS.md` and as the person's Extra notes. Reading notes
// out of any file never fails. Notes written into the file (below a brief whose data blocks hold
// the other half of the bytes) read back as they were, line ends normalised, except that an
// escaped line loses its leading white space; notes that themselves hold the closing marker's
// text end there, as the file's format says, and are not compared.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/unicode_text.h"
#include "core/tools/brief/brief_file.h"
#include "core/tools/brief/brief_text.h"
#include "core/tools/lists/text_lists.h"

namespace {

// The text without each carriage return that stands right before a line feed.
std::string drop_cr_before_lf(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// What reading back must give for notes written into the file. A carriage return before a line
// end counts as part of it three times over: where the notes are split into lines to be written,
// where the file's "\r\n" become "\n", and where the notes read are split again; so each line
// loses up to three carriage returns at its end.
std::string expected_notes(std::string_view notes) {
  std::string plain(tw::schema::trim_unicode_space(notes));
  for (int pass = 0; pass < 3; ++pass) plain = drop_cr_before_lf(plain);
  std::string_view rest = plain;
  std::string out;
  bool first = true;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (!first) out += '\n';
    first = false;
    const std::string escaped = tw::tools::escape_note_line(line);
    out += escaped == line ? std::string(line) : escaped.substr(1);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::tools;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)extra_notes_from_file(text);

  const std::string_view shown = text.substr(0, size / 2);
  const std::string_view notes = text.substr(size / 2);
  if (notes.find(kNotesEndMarker) != std::string_view::npos) return 0;
  const std::vector<BriefPart> parts = {{"collections", "Collections", data_block("Collections", shown)},
                                        {"door", "This folder", "## This folder"}};
  const std::optional<std::string> back = extra_notes_from_file(write_brief_file(parts, notes));
  if (!back || *back != expected_notes(notes)) std::abort();
  return 0;
}
