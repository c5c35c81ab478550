// Names with DOS letters: a parameter file written on DOS names MÜLLER.DAT
// with the OEM byte 0x9A, and that byte must open the file whose name the
// system shows as MÜLLER.DAT, not one named in the ANSI code page's reading
// of it. The files are made and looked for by their wide names, which do not
// depend on how the narrow calls read their bytes.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/named_files.h"
#include "platform/os_files.h"
#include "tests/support/test_support.h"

namespace {

std::wstring wide(const std::string& bytes, UINT code_page) {
  const int n = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
  return text;
}

bool wide_name_exists(const std::wstring& name) {
  return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(OemNames, ADosNameWithLettersAbove127NamesTheFileDosMeant) {
  TempDir dir;
  const std::string oem_name = "M\x9aLLER.DAT";  // MÜLLER.DAT as DOS wrote it
  const std::string path = dir.file(oem_name);
  const std::wstring as_dos_meant = wide(path, CP_OEMCP);
  ASSERT_NE(GetOEMCP(), GetACP()) << "both code pages read the byte alike: nothing to tell apart";
  ASSERT_NE(as_dos_meant, wide(path, CP_ACP));

  HANDLE made = CreateFileW(as_dos_meant.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(made, "0123", 4, &n, nullptr));
  CloseHandle(made);

  EXPECT_TRUE(os_file_exists(path.c_str()));
  int handle = os_file_open(path.c_str(), ShareMode::shared);
  ASSERT_GE(handle, 0);
  char bytes[4] = {};
  EXPECT_EQ(os_file_read(handle, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "0123");
  EXPECT_EQ(os_file_close(handle), 0);
  handle = os_file_open_reading(path.c_str());
  ASSERT_GE(handle, 0);
  EXPECT_EQ(os_file_close(handle), 0);

  // A file made, replaced and removed by its DOS name is the one DOS meant.
  const std::string created = dir.file("\x84RGER.TMP");  // ÄRGER.TMP
  handle = os_file_create(created.c_str());
  ASSERT_GE(handle, 0);
  EXPECT_EQ(os_file_close(handle), 0);
  EXPECT_TRUE(wide_name_exists(wide(created, CP_OEMCP)));
  const std::string target = dir.file("Z\x81RICH.DAT");  // ZÜRICH.DAT
  ASSERT_EQ(os_file_replace(created.c_str(), target.c_str()), 0);
  EXPECT_TRUE(wide_name_exists(wide(target, CP_OEMCP)));
  EXPECT_FALSE(wide_name_exists(wide(created, CP_OEMCP)));
  ASSERT_EQ(os_file_remove(target.c_str()), 0);
  EXPECT_FALSE(wide_name_exists(wide(target, CP_OEMCP)));
  ASSERT_EQ(os_file_remove(path.c_str()), 0);
}

}  // namespace
