#include "tools/tvdb/repair/file_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

#include "platform/named_files.h"
#include "platform/os_files.h"
#include "tools/tvdb/set/file_access.h"

std::string copy_open_file(int handle, const std::string& target) {
  const std::string part = target + ".part";
  const std::int64_t length = os_file_length(handle);
  if (length < 0 || os_file_seek(handle, 0) != 0) return "the file cannot be read for its copy";
  const int out = os_file_create(part.c_str());
  if (out < 0) return "cannot create " + part;
  std::vector<std::uint8_t> block(1u << 20);
  bool written = true;
  for (std::int64_t done = 0; done < length && written;) {
    const int got = os_file_read(handle, block.data(),
                                 static_cast<std::uint32_t>(std::min<std::int64_t>(block.size(), length - done)));
    if (got <= 0) {
      // Giving up on the copy: the part file is never taken for one, removed or not.
      static_cast<void>(os_file_close(out));
      static_cast<void>(os_file_remove(part.c_str()));
      return "the file cannot be read for its copy";
    }
    written = os_file_write(out, block.data(), static_cast<std::uint32_t>(got)) == got;
    done += got;
  }
  written = written && os_file_sync(out) == 0;
  if (os_file_close(out) != 0 || !written) {
    static_cast<void>(os_file_remove(part.c_str()));  // never taken for a copy, removed or not
    return "cannot write " + part;
  }
  if (os_file_replace(part.c_str(), target.c_str()) != 0 || os_sync_directory_of(target.c_str()) != 0)
    return "cannot complete " + target;
  return {};
}

std::string copy_named_file(const std::string& source, const std::string& target) {
  const int handle = os_file_open_reading(source.c_str());
  if (handle < 0) return source + " cannot be read for its copy";
  std::string error = copy_open_file(handle, target);
  static_cast<void>(os_file_close(handle));  // only read
  return error;
}

std::string keep_old_index(const std::string& name, bool resumed) {
  // Once per run: a later step of the same run (the rebuild after an index
  // was made anew) must not copy what an earlier step made over the old one.
  static std::set<std::string> kept;
  const std::string backup = name + ".bak";
  if (kept.count(name) != 0 || !file_is_there(name) || (resumed && file_is_there(backup))) return {};
  kept.insert(name);
  // An older copy (the index before an earlier repair, say) is not
  // overwritten: it moves to NAME.bak.1, NAME.bak.2, ..., the first free.
  if (file_is_there(backup)) {
    for (int n = 1;; ++n) {
      const std::string aside = backup + "." + std::to_string(n);
      if (file_is_there(aside)) continue;
      if (os_file_replace(backup.c_str(), aside.c_str()) != 0) return backup + " cannot be moved to " + aside;
      std::printf("%s: the older copy %s is kept as %s\n", name.c_str(), backup.c_str(), aside.c_str());
      break;
    }
  }
  if (std::string error = copy_named_file(name, backup); !error.empty()) return error;
  std::printf("%s: copied to %s\n", name.c_str(), backup.c_str());
  return {};
}
