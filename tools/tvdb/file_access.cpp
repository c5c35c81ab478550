#include "tools/tvdb/file_access.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/os_files.h"

std::string why_file_cannot_be_read(const std::string& name) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(name, error);
  if (status.type() == std::filesystem::file_type::not_found) return "is missing";
  if (error) return "cannot be looked at (" + error.message() + ")";
  if (status.type() != std::filesystem::file_type::regular) return "is not a regular file";
  if (!std::ifstream(name, std::ios::binary).is_open()) return "cannot be read (permission denied)";
  // A plain open works; the sharing mode of another opener may still refuse us.
  const int handle = os_file_open(name.c_str(), ShareMode::read_only);
  if (handle < 0) return "is in use by another program";
  os_file_close(handle);
  return {};
}
