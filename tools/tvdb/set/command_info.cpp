// tvdb info: what each file of the set is: its name and number, data or
// index, sharing mode, record or node length, extension size, file size,
// active and released slots and serial counter; for each index member its
// key length, duplicate rule, key count, tree height, node count and fill.
// One readable table, or JSON with --json. Changes no file. The headers are
// read with plain reads, so a file the set cannot open is still described;
// the tree figures need the set open, which holds the files that are there,
// and are left out for the others. Beside running registers (unless
// --exclusive) the set is opened to read beside them, the counts come from
// headers read under their header locks, and a tree that does not look
// sound is walked again before it is called damaged.
#include <cstdio>
#include <map>

#include "isam/isam.h"
#include "isam/isam_examine.h"
#include "tools/database_model/layout_description.h"
#include "tools/tvdb/arguments.h"
#include "tools/tvdb/check/check_data_space.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/set/file_access.h"
#include "tools/tvdb/set/open_set.h"
#include "tools/tvdb/set/reading_beside.h"

namespace {

struct FileRow {
  std::string name;
  FileNumber number = 0;
  bool data = true;
  std::string problem;  // why the file could not be described
  FileHeader header;
  std::uint64_t size = 0;
  std::uint64_t active = 0, released = 0;
};

struct KeyRow {
  std::string index_name;
  FileNumber number = 0;
  FileHeader header;
  bool have_header = false;
  bool shaped = false;  // the tree was walked
  bool sound = false;
  TreeShape shape;
};

std::string mode_text(std::uint16_t mode) {
  std::string text = (mode & mode_read_only) != 0 ? "read-only" : (mode & mode_shared) != 0 ? "shared" : "exclusive";
  if ((mode & mode_permanent) != 0) text += "+permanent";
  return text;
}

std::string fill_text(const KeyRow& key) {
  if (!key.shaped || key.shape.key_room == 0) return "-";
  return std::to_string(key.shape.keys_held * 100 / key.shape.key_room) + "%";
}

std::string json_text(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

void describe_file(FileRow& row, bool beside_others) {
  const std::string why =
      beside_others ? why_file_cannot_be_read_beside_others(row.name) : why_file_cannot_be_read(row.name);
  if (!why.empty()) {
    row.problem = why;
    return;
  }
  RawFile file;
  if (!file.open(row.name) || !file.read_header(0, row.header)) {
    row.problem = "its header cannot be read";
    return;
  }
  row.size = file.length();
  if (row.data) {
    CheckReport quiet(true);
    const SlotMap map = check_data_space(row.name, file, quiet);
    if (!map.usable) {
      row.problem = "its header cannot be used";
      return;
    }
    row.active = map.active.size();
    for (std::uint8_t released : map.released) row.released += released;
  }
}

void print_table(const std::vector<FileRow>& files, const std::vector<KeyRow>& keys) {
  std::printf("%-14s %4s %-5s %-20s %6s %9s %11s %9s %9s %10s\n", "FILE", "NO", "KIND", "MODE", "LENGTH", "EXTENSION",
              "SIZE", "ACTIVE", "RELEASED", "SERIAL");
  for (const FileRow& row : files) {
    if (!row.problem.empty()) {
      std::printf("%-14s %4d %-5s %s\n", row.name.c_str(), row.number, row.data ? "data" : "index", row.problem.c_str());
      continue;
    }
    const FileHeader& h = row.header;
    if (row.data)
      std::printf("%-14s %4d %-5s %-20s %6u %9u %11llu %9llu %9llu %10u\n", row.name.c_str(), row.number, "data",
                  mode_text(h.file_mode).c_str(), h.record_length, h.extension_size,
                  static_cast<unsigned long long>(row.size), static_cast<unsigned long long>(row.active),
                  static_cast<unsigned long long>(row.released), h.serial_counter);
    else
      std::printf("%-14s %4d %-5s %-20s %6u %9u %11llu %9s %9s %10s\n", row.name.c_str(), row.number, "index",
                  mode_text(h.file_mode).c_str(), h.node_length, h.extension_size,
                  static_cast<unsigned long long>(row.size), "-", "-", "-");
  }
  if (keys.empty()) return;
  std::printf("\n%-14s %4s %6s %-10s %9s %6s %9s %5s\n", "INDEX", "KEY", "LENGTH", "DUPLICATES", "KEYS", "HEIGHT", "NODES",
              "FILL");
  for (const KeyRow& key : keys) {
    if (!key.have_header) {
      std::printf("%-14s %4d not open\n", key.index_name.c_str(), key.number);
      continue;
    }
    const std::string height = key.shaped ? std::to_string(key.shape.levels) : "-";
    const std::string nodes = key.shaped ? std::to_string(key.shape.nodes) : "-";
    std::printf("%-14s %4d %6d %-10s %9u %6s %9s %5s%s\n", key.index_name.c_str(), key.number, key.header.key_length,
                key.header.duplicate_flag == 1 ? "yes" : "no", key.header.entry_count, height.c_str(), nodes.c_str(),
                fill_text(key).c_str(), key.shaped && !key.sound ? "  (damaged: run tvdb check)" : "");
  }
}

void print_json(const std::vector<FileRow>& files, const std::vector<KeyRow>& keys) {
  std::printf("{\"files\": [");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileRow& row = files[i];
    const FileHeader& h = row.header;
    std::printf("%s\n  {\"name\": %s, \"number\": %d, \"kind\": \"%s\"", i == 0 ? "" : ",", json_text(row.name).c_str(),
                row.number, row.data ? "data" : "index");
    if (!row.problem.empty()) {
      std::printf(", \"problem\": %s}", json_text(row.problem).c_str());
      continue;
    }
    std::printf(", \"mode\": \"%s\", \"file_mode\": %u, \"%s\": %u, \"extension_size\": %u, \"size\": %llu",
                mode_text(h.file_mode).c_str(), h.file_mode, row.data ? "record_length" : "node_length",
                row.data ? h.record_length : h.node_length, h.extension_size, static_cast<unsigned long long>(row.size));
    if (row.data)
      std::printf(", \"active\": %llu, \"released\": %llu, \"serial_counter\": %u",
                  static_cast<unsigned long long>(row.active), static_cast<unsigned long long>(row.released),
                  h.serial_counter);
    std::printf("}");
  }
  std::printf("\n], \"keys\": [");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const KeyRow& key = keys[i];
    std::printf("%s\n  {\"index\": %s, \"number\": %d", i == 0 ? "" : ",", json_text(key.index_name).c_str(), key.number);
    if (key.have_header)
      std::printf(", \"key_length\": %d, \"duplicates\": %s, \"keys\": %u", key.header.key_length,
                  key.header.duplicate_flag == 1 ? "true" : "false", key.header.entry_count);
    if (key.shaped)
      std::printf(", \"height\": %d, \"nodes\": %llu, \"fill_percent\": %llu, \"sound\": %s", key.shape.levels,
                  static_cast<unsigned long long>(key.shape.nodes),
                  static_cast<unsigned long long>(key.shape.key_room == 0 ? 0 : key.shape.keys_held * 100 / key.shape.key_room),
                  key.sound ? "true" : "false");
    std::printf("}");
  }
  std::printf("\n]}\n");
}

// The set without the files that cannot be looked at (a data file goes with
// its indexes); the control blocks stay as many, so every number holds.
DatabaseLayout layout_of_files_there(const DatabaseLayout& layout, const std::vector<FileRow>& files) {
  const auto there = [&](const std::string& name) {
    for (const FileRow& row : files)
      if (row.name == name) return row.problem.empty();
    return true;
  };
  DatabaseLayout kept = layout;
  kept.data_files.clear();
  int dropped = 0;
  for (DataFileSpec data : layout.data_files) {
    if (!there(data.file_name)) {
      ++dropped;
      continue;
    }
    std::vector<IndexFileSpec> indexes;
    for (const IndexFileSpec& index : data.indexes)
      if (there(index.file_name)) indexes.push_back(index);
    data.indexes = indexes;
    kept.data_files.push_back(data);
  }
  kept.declared_index_file_count = layout.index_file_count() + dropped;
  return kept;
}

// A data file's figures from its header read under its header lock.
void take_locked_data_figures(FileRow& row) {
  FileHeader header;
  if (inspect_header_locked(row.number, header) != 0 || inspect_data_geometry(header) != 0) return;
  const std::uint16_t stored_mode = row.header.file_mode;  // ours is the set's, not the file's
  row.header = header;
  row.header.file_mode = stored_mode;
  const std::int64_t first = inspect_first_slot(header.record_length);
  const std::int64_t slots = header.last_used_byte < first ? 0 : (header.last_used_byte + 1 - first) / header.record_length;
  row.active = header.entry_count;
  row.released = slots > static_cast<std::int64_t>(header.entry_count) ? static_cast<std::uint64_t>(slots) - header.entry_count : 0;
}

}  // namespace

int command_info(const Arguments& args) {
  bool json = false;
  bool exclusive = false;
  std::vector<std::string> positional;
  for (const std::string& arg : args) {
    if (arg == "--json") json = true;
    else if (arg == "--exclusive") exclusive = true;
    else if (!arg.empty() && arg[0] == '-') return usage_error("info: unknown option '" + arg + "'");
    else positional.push_back(arg);
  }
  FileNumber only = -1;
  if (positional.size() > 1 || (positional.size() == 1 && !parse_file_number(positional[0], only)))
    return usage_error("info: at most one file number (0 to 49)");
  DatabaseLayout layout;
  if (std::string error = read_parameter_file(default_parameter_file, layout); !error.empty()) {
    std::fprintf(stderr, "tvdb info: %s: %s\n", default_parameter_file, error.c_str());
    return exit_failed;
  }
  if (only >= 0 && layout.data_file(only) == nullptr && layout.key(only) == nullptr) {
    std::fprintf(stderr, "tvdb info: %d is not a file of the set\n", only);
    return exit_failed;
  }

  std::vector<FileRow> files;
  std::vector<KeyRow> keys;
  for (const DataFileSpec& data : layout.data_files) {
    const DataFileSpec* owner = nullptr;
    if (only >= 0 && data.number != only && (layout.key(only, &owner) == nullptr || owner != &data)) continue;
    FileRow row;
    row.name = data.file_name;
    row.number = data.number;
    files.push_back(row);
    for (const IndexFileSpec& index : data.indexes) {
      row.name = index.file_name;
      row.number = index.number();
      row.data = false;
      files.push_back(row);
      for (const KeySpec* key_spec : index.keys()) {
        KeyRow key;
        key.index_name = index.file_name;
        key.number = key_spec->number;
        keys.push_back(key);
      }
    }
  }
  for (FileRow& row : files) describe_file(row, !exclusive);

  std::string error;
  library_work_in_progress = true;
  const DatabaseLayout there = layout_of_files_there(layout, files);
  const bool open =
      open_layout(exclusive ? read_only_layout(there) : beside_others_layout(there), error) == 0;
  for (FileRow& row : files) {
    if (open && !exclusive && row.data && row.problem.empty()) take_locked_data_figures(row);
  }
  for (KeyRow& key : keys) {
    if (!open) break;
    key.have_header = exclusive ? inspect_file_header(key.number, key.header)
                                : inspect_header_locked(key.number, key.header) == 0;
    if (!key.have_header) continue;
    // Beside registers a walk may meet a split or a deletion half done:
    // only a tree that fails each time is called damaged.
    for (int walk = 0; walk < (exclusive ? 1 : 3) && !key.sound; ++walk) {
      std::vector<TreeFinding> findings;
      key.shape = TreeShape{};
      key.sound = index_check_member(key.number, findings, &key.shape) == 0;
    }
    key.shaped = true;
  }
  if (open) static_cast<void>(isam_close());  // opened read-only: nothing to lose
  library_work_in_progress = false;

  if (json) print_json(files, keys);
  else print_table(files, keys);
  if (!open) std::fprintf(stderr, "tvdb info: the tree figures are missing: %s\n", error.c_str());
  return exit_ok;
}
