/*
 * Creates the data and index files of a database from its layout. Each spec is turned into a
 * geometry, which goes with the joined path to create_data_file or create_index_file. Without
 * `overwrite`, a first pass checks the whole list of names and refuses before anything is created.
 * The first error ends the work and is returned as text; an empty string means success.
 */
#include "tools/database_model/create_database.h"

#include "platform/dos_names.h"

namespace {

std::string joined(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

}  // namespace

DataFileGeometry data_geometry(const DataFileSpec& data) {
  DataFileGeometry geometry;
  // The casts keep only the low 16 bits, so the layout's values must already lie within 0 to
  // 65535.
  geometry.record_length = static_cast<std::uint16_t>(data.record_length);
  geometry.extension_size = static_cast<std::uint16_t>(data.extension_size);
  geometry.file_mode = static_cast<std::uint16_t>(data.file_mode);
  return geometry;
}

IndexFileGeometry index_geometry(const DatabaseLayout& layout, const IndexFileSpec& index) {
  IndexFileGeometry geometry;
  geometry.node_length = layout.node_length();
  geometry.extension_size = static_cast<std::uint16_t>(index.extension_size);
  geometry.file_mode = static_cast<std::uint16_t>(index.file_mode);
  // Members are added in the order of index.keys(), so a key's place in that list is its place in
  // the geometry.
  for (const KeySpec* key : index.keys()) {
    IndexMemberGeometry member;
    member.key_length = key->key_length;
    member.key_type = 0;
    member.duplicate_flag = key->allows_duplicates() ? 1 : 0;
    geometry.members.push_back(member);
  }
  return geometry;
}

std::vector<std::string> layout_file_names(const DatabaseLayout& layout) {
  std::vector<std::string> names;
  for (const DataFileSpec& data : layout.data_files) names.push_back(data.file_name);
  for (const DataFileSpec& data : layout.data_files)
    for (const IndexFileSpec& index : data.indexes) names.push_back(index.file_name);
  return names;
}

std::string create_database_files(const DatabaseLayout& layout, const std::string& dir,
                                  bool overwrite, std::vector<std::string>* created) {
  if (!overwrite) {
    // A file that differs from a name only in case is the file DOS would
    // open under that name: it counts as existing, and is named as it is.
    std::string existing;
    for (const std::string& name : layout_file_names(layout)) {
      const ResolvedName found = resolve_dos_name(joined(dir, name).c_str(), NamePurpose::create);
      if (!found.found)
        return name + " cannot be created: " + file_failure_text(found.failure);
      if (!found.exists) continue;
      // Only the last parts of the two names are compared. For a layout name C:\DATA\ITEM.DAT
      // found on disk as item.dat, ITEM.DAT differs from item.dat and the message gains "(as
      // item.dat)".
      const std::size_t slash = found.path.rfind('/');
      const std::string entry = slash == std::string::npos ? found.path : found.path.substr(slash + 1);
      const std::size_t name_start = name.find_last_of("\\/:");
      const std::string written = name_start == std::string::npos ? name : name.substr(name_start + 1);
      existing += (existing.empty() ? "" : ", ") + name;
      if (entry != written) existing += " (as " + entry + ")";
    }
    // Returned only after the loop, so that one message names all the files in the way.
    if (!existing.empty()) return "not overwriting existing files: " + existing;
  }
  for (const DataFileSpec& data : layout.data_files) {
    std::string error = create_data_file(joined(dir, data.file_name), data_geometry(data), overwrite);
    if (!error.empty()) return "data file " + std::to_string(data.number) + ": " + error;
    // Added only once the file has been made, so after an error `created` tells the caller which
    // files now exist; nothing here removes them.
    if (created != nullptr) created->push_back(data.file_name);
  }
  for (const DataFileSpec& data : layout.data_files)
    for (const IndexFileSpec& index : data.indexes) {
      std::string error =
          create_index_file(joined(dir, index.file_name), index_geometry(layout, index), overwrite);
      if (!error.empty()) return "index file " + std::to_string(index.number()) + ": " + error;
      if (created != nullptr) created->push_back(index.file_name);
    }
  return {};
}
