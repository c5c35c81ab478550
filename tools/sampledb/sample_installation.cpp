/*
 * Builds the three installation files that go beside the sample database. The main template is
 * derived from a layout: its modes are replaced by a marker, the result is formatted as an
 * ordinary parameter file, and that text is then rewritten token by token. The other two files
 * have fixed contents. All three go through one writer, whose empty result means success.
 */
#include "tools/sampledb/sample_installation.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/file_failure.h"
#include "platform/whole_files.h"
#include "tools/database_model/layout_description.h"

namespace {

// A file mode no real layout uses, so that its tokens can be told apart from
// every other number of the parameter file.
constexpr std::int16_t mode_marker = -32000;

std::string write_installation_file(const std::string& path, const std::string& bytes) {
  if (!::write_whole_file(path.c_str(), bytes.data(), bytes.size()))
    return "cannot write " + path + ": " + file_failure_text(os_last_file_failure());
  return {};
}

std::string pos_parameter_template() {
  return "POS.P register parameters\r\n"
         "REGISTER-MODE #\r\n"
         "NETWORKED %\r\n"
         "JOURNAL @JOURNAL.DAT\r\n";
}

std::string configuration_record() {
  std::string record(294, '\0');
  std::memcpy(&record[0], "TVSC", 4);
  const char name[] = "NETWORK MASTER";
  // sizeof counts the terminating NUL, so 15 bytes land at offsets 4 to 18; the rest of the 294
  // bytes stay zero, apart from the four at the start.
  std::memcpy(&record[4], name, sizeof name);
  return record;
}

}  // namespace

std::string format_parameter_template(const DatabaseLayout& layout) {
  DatabaseLayout marked = layout;
  for (DataFileSpec& data : marked.data_files) {
    data.file_mode = mode_marker;
    for (IndexFileSpec& index : data.indexes) index.file_mode = mode_marker;
  }
  // Every data and index record holds its file name right after its file
  // number; those names get the '@' prefix.
  std::vector<std::string> names;
  for (const DataFileSpec& data : marked.data_files) {
    names.push_back(data.file_name);
    for (const IndexFileSpec& index : data.indexes) names.push_back(index.file_name);
  }
  std::istringstream lines(format_parameter_file(marked));
  std::ostringstream out;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream tokens(line);
    std::string token;
    std::string rebuilt;
    while (tokens >> token) {
      if (!rebuilt.empty()) rebuilt += ' ';
      if (token == std::to_string(mode_marker)) {
        rebuilt += '#';
      } else {
        bool is_name = false;
        // The whole token must equal a name; a name inside a longer token gets no prefix.
        for (const std::string& name : names) is_name = is_name || token == name;
        rebuilt += is_name ? "@" + token : token;
      }
    }
    // Splitting into tokens loses the indentation, so it is put back here; runs of spaces inside
    // the line still shrink to one. A blank line gives npos and comes out empty.
    const std::size_t indent = line.find_first_not_of(' ');
    out << std::string(indent == std::string::npos ? 0 : indent, ' ') << rebuilt << '\n';
  }
  return out.str();
}

// Stops at the first failure; files written before it stay in dir.
std::string write_sample_installation(const std::string& dir, const DatabaseLayout& layout) {
  if (std::string error = write_installation_file(dir + "/ZK$ZK$.P", format_parameter_template(layout));
      !error.empty())
    return error;
  if (std::string error = write_installation_file(dir + "/ZK$POS.P", pos_parameter_template());
      !error.empty())
    return error;
  return write_installation_file(dir + "/SYSCONFG.REC", configuration_record());
}
