// A handle of ours on a file is found by the file's full name, as the file
// cannot be opened to learn its identity while we hold it exclusive.
#include "platform/held_file_access.h"

#include <windows.h>

#include <string>

#include "platform/windows/handle_table.h"
#include "platform/windows/named_open.h"

namespace {

// Full paths are compared without regard to case, so a relative name and a full one find the same
// entry; the first match wins. With for_writing, read_only handles are passed over, since
// WriteFile would be refused on them.
OsHandle* handle_on(const char* name, bool for_writing) {
  const std::string full = full_path_name(name);
  if (full.empty()) return nullptr;
  OsHandle* found = nullptr;
  for_each_handle([&](OsHandle& entry) {
    if (found == nullptr && lstrcmpiA(entry.full_path.c_str(), full.c_str()) == 0 &&
        (!for_writing || entry.mode != ShareMode::read_only))
      found = &entry;
  });
  return found;
}

}  // namespace

bool os_read_held_file(const char* name, std::vector<std::uint8_t>* bytes) {
  OsHandle* entry = handle_on(name, false);
  LARGE_INTEGER size{};
  // The cap of 2^31 - 1 bytes keeps each count within a DWORD and each offset within where.Offset,
  // so OffsetHigh can stay 0.
  if (entry == nullptr || !GetFileSizeEx(entry->file, &size) || size.QuadPart > 0x7fffffff)
    return false;
  bytes->assign(static_cast<std::size_t>(size.QuadPart), 0);
  DWORD done = 0;
  while (done < bytes->size()) {
    OVERLAPPED where{};
    where.Offset = done;
    DWORD n = 0;
    // A read of 0 bytes means the file ended before the size taken above; without this test the
    // loop would not end.
    if (!ReadFile(entry->file, bytes->data() + done, static_cast<DWORD>(bytes->size()) - done, &n,
                  &where) ||
        n == 0)
      return false;
    done += n;
  }
  return true;
}

bool os_replace_held_file(const char* name, const std::vector<std::uint8_t>& bytes) {
  OsHandle* entry = handle_on(name, true);
  if (entry == nullptr) return false;
  // The length is set before the bytes are written, so no old tail remains: 200 bytes put over a
  // 500-byte file leave 200.
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(bytes.size());
  if (!SetFileInformationByHandle(entry->file, FileEndOfFileInfo, &end, sizeof end)) return false;
  DWORD done = 0;
  while (done < bytes.size()) {
    OVERLAPPED where{};
    where.Offset = done;
    DWORD n = 0;
    if (!WriteFile(entry->file, bytes.data() + done, static_cast<DWORD>(bytes.size()) - done, &n,
                   &where) ||
        n == 0)
      return false;
    done += n;
  }
  return true;
}
