// Another program holding files and locks while a test runs: the helper
// tv_other_program, driven over its standard input and output. Works on every
// system, unlike a forked child, and is a separate program in every respect
// (its own handles, its own sharing modes and locks).
#pragma once

#include <cstdint>
#include <string>

#include "platform/os_files.h"

class OtherProgram {
 public:
  OtherProgram();  // starts it; running() tells whether that worked
  ~OtherProgram();  // ends its input, which ends it and drops what it holds
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  bool running() const;
  // The handle it opened, or -1.
  int open(const std::string& path, ShareMode mode);
  // The same with os_file_open_beside_others.
  int open_beside_others(const std::string& path);
  // 0, or -1.
  int lock(int handle, std::uint32_t position);
  int unlock(int handle, std::uint32_t position);
  int close(int handle);
  // The two halves of a command, for a test that acts between them: send()
  // gives the command, answer() waits for its result (-2 when it is gone).
  void send(const std::string& command);
  int answer();
  // Ends it and waits; what it held is released once this returns.
  void finish();

 private:
  struct Process;
  Process* process_;
};
