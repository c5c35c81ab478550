/*
 * Gives the tests scratch directories, a temporary change of working directory, whole-file reads
 * and writes, and the parts that differ between systems. The two scoped classes act in their
 * constructors, which throw on failure, and undo it in their destructors, which ignore errors.
 * Reading and writing try an ordinary stream first and turn to the handle this process already
 * holds when the stream does not open. Text is written through the byte writer in binary mode, so
 * line endings stay as given.
 */
#include "tests/support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "platform/held_file_access.h"

#ifndef TV_BIN_DIR
// Used when the build sets no directory; being relative, it counts from the current working
// directory.
#define TV_BIN_DIR "build/bin"
#endif

// $TMPDIR (or /tmp) on POSIX, %TMP% or %TEMP% on Windows. A directory made
// anew (create_directory fails on one that exists) under a random name.
TempDir::TempDir() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  static std::mt19937_64 names{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    // The mask keeps 48 bits, which is exactly 12 hex digits; with the 7 characters of the prefix
    // the name takes 19 of the 32.
    std::snprintf(name, sizeof name, "tvtest-%012llx",
                  static_cast<unsigned long long>(names() & 0xffffffffffffull));
    std::filesystem::path candidate = base / name;
    // This is false for a name already taken as well as for an error. Either way another name is
    // drawn, and only 100 failures in a row throw.
    if (std::filesystem::create_directory(candidate, error)) {
      // Forward slashes on every system, to match the "/" that file() puts in.
      path_ = candidate.generic_string();
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory under " + base.string());
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedChdir::ScopedChdir(const std::string& dir) {
  // Saved before the change, so nested objects must end in reverse order to get back to the first
  // directory.
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

// A file this program holds exclusive cannot be opened again on Windows: it
// is read, or replaced, through the program's own handle instead.
Bytes read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Bytes held;
    // If this fails too, the result is empty, the same as for an empty file.
    if (os_read_held_file(path.c_str(), &held)) return held;
    return {};
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

void write_file_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out && os_replace_held_file(path.c_str(), bytes)) return;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_file_text(const std::string& path, const std::string& text) {
  write_file_bytes(path, to_bytes(text));
}

Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Moving on by one character counts overlaps: "aa" is found twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

#ifdef _WIN32
void set_environment(const std::string& name, const char* value) {
  // _putenv_s removes a variable given an empty value, so null and "" do the same here.
  _putenv_s(name.c_str(), value != nullptr ? value : "");
}

bool ended_abruptly(const ProgramResult& result) { return result.exit_code == 137; }

bool running_under_wine() {
  // Wine's ntdll exports this function and the one in Windows does not.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string program_path(const std::string& name) {
  return std::string(TV_BIN_DIR) + "/" + name + ".exe";
}
#else
void set_environment(const std::string& name, const char* value) {
  if (value != nullptr) ::setenv(name.c_str(), value, 1);
  else ::unsetenv(name.c_str());
}

bool ended_abruptly(const ProgramResult& result) { return result.signal == SIGKILL; }

bool running_under_wine() { return false; }

std::string program_path(const std::string& name) { return std::string(TV_BIN_DIR) + "/" + name; }
#endif
