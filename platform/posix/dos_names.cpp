// Resolution of DOS names on a case-sensitive file system (see dos_names.h).
// Directory entries are compared ignoring ASCII case only: DOS knew no other
// case, and a byte above 127 in a name is compared as it is.
#include "platform/dos_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

namespace {

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_ignoring_case(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i)
    if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
  // Both must end together, so "DATA" does not match an entry "DATA.IDX".
  return i == a.size() && b[i] == '\0';
}

// Any failure of stat counts as absent, a link whose target is gone included. An empty path means
// the working directory.
bool entry_exists(const std::string& path) {
  struct stat st {};
  return stat(path.empty() ? "." : path.c_str(), &st) == 0;
}

// The entries of `dir` ("" is the working directory) whose names match
// `component` ignoring case.
std::vector<std::string> case_variants(const std::string& dir, const std::string& component) {
  std::vector<std::string> found;
  DIR* listing = opendir(dir.empty() ? "." : dir.c_str());
  // A directory that cannot be listed looks like one without a match.
  if (listing == nullptr) return found;
  while (const dirent* entry = readdir(listing)) {
    if (same_ignoring_case(component, entry->d_name)) found.emplace_back(entry->d_name);
  }
  closedir(listing);
  return found;
}

std::string joined(const std::string& dir, const std::string& component) {
  if (dir.empty()) return component;
  if (dir.back() == '/') return dir + component;
  return dir + "/" + component;
}

ResolvedName failed(FileFailure kind, std::string detail = {}) {
  ResolvedName result;
  result.failure.kind = kind;
  result.failure.detail = std::move(detail);
  return result;
}

}  // namespace

ResolvedName translate_dos_name(const char* name) {
  if (name == nullptr || name[0] == '\0') return failed(FileFailure::no_such_file);
  std::string text = name;
  std::string path;
  const char letter = upper_ascii(text[0]);
  // With TAVREL_DRIVE_F set to /srv/data, "f:SUB\A.DAT" becomes "/srv/data/SUB/A.DAT".
  if (text.size() >= 2 && text[1] == ':' && letter >= 'A' && letter <= 'Z') {
    const std::string variable = std::string("TAVREL_DRIVE_") + letter;
    const char* directory = std::getenv(variable.c_str());
    if (directory == nullptr || directory[0] == '\0')
      return failed(FileFailure::drive_not_mapped, variable);
    path = directory;
    text.erase(0, 2);
    // "F:NAME" is relative to the drive's directory, as "F:\NAME" is.
    if (!text.empty() && text[0] != '\\' && text[0] != '/' && path.back() != '/') path += '/';
  }
  for (char& c : text)
    if (c == '\\') c = '/';
  path += text;
  ResolvedName result;
  // Found means only that the name could be translated; the disk has not been looked at yet.
  result.found = true;
  result.path = std::move(path);
  return result;
}

ResolvedName resolve_dos_name(const char* name, NamePurpose purpose) {
  ResolvedName translated = translate_dos_name(name);
  if (!translated.found) return translated;
  const std::string& path = translated.path;
  // An exact spelling wins at once, even when entries differing only in case lie beside it, so it
  // is never reported as ambiguous.
  if (entry_exists(path)) {
    translated.exists = true;
    return translated;
  }

  // Component by component, from the root or the working directory.
  std::string resolved = path[0] == '/' ? "/" : "";
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    // Slashes after a component do not stop it from being the last: in "NEW//" that is "NEW",
    // which may then be created.
    const bool last = end >= path.size() || path.find_first_not_of('/', end) == std::string::npos;
    start = end + 1;
    if (component.empty() || component == ".") continue;
    const std::string exact = joined(resolved, component);
    // A ".." is appended as it stands and left to the system to follow. An exact match again goes
    // before the case variants, here for a single component.
    if (component == ".." || entry_exists(exact)) {
      resolved = exact;
      continue;
    }
    const std::vector<std::string> variants = case_variants(resolved, component);
    // Picking one could open the wrong file, so all candidates are reported; three read "a, b and
    // c".
    if (variants.size() > 1) {
      std::string list;
      for (std::size_t i = 0; i < variants.size(); ++i)
        list += (i == 0 ? "" : i + 1 == variants.size() ? " and " : ", ") + joined(resolved, variants[i]);
      return failed(FileFailure::ambiguous_name, list);
    }
    if (variants.empty()) {
      // Only the last component may be missing, and it keeps the caller's spelling below the
      // directories already matched. A missing directory fails even for create.
      if (last && purpose == NamePurpose::create) {
        ResolvedName result;
        result.found = true;
        result.path = exact;
        return result;
      }
      return failed(FileFailure::no_such_file);
    }
    resolved = joined(resolved, variants[0]);
  }
  ResolvedName result;
  result.found = true;
  // Asked again because a variant comes from the directory listing alone: a dangling link is
  // listed, yet stat fails on it. For create such a path is still returned, with exists false.
  result.exists = entry_exists(resolved);
  result.path = resolved;
  if (!result.exists && purpose == NamePurpose::existing) return failed(FileFailure::no_such_file);
  return result;
}
