// OtherProgram on Windows: CreateProcess with an anonymous pipe each way.
#ifdef _WIN32

#include <windows.h>

#include <cstdlib>
#include <string>

#include "tests/support/other_program.h"
#include "tests/support/test_support.h"

struct OtherProgram::Process {
  // Null in these fields means not started or already finished; the methods below test for it
  // before they use a handle.
  HANDLE process = nullptr;
  HANDLE to_child = nullptr;
  HANDLE from_child = nullptr;
};

OtherProgram::OtherProgram() : process_(new Process) {
  // TRUE makes all four pipe ends inheritable, which the child's two need; the flag is then taken
  // off the two ends kept here.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE child_in = nullptr, to_child = nullptr, from_child = nullptr, child_out = nullptr;
  if (!CreatePipe(&child_in, &to_child, &inherit, 0)) return;
  if (!CreatePipe(&from_child, &child_out, &inherit, 0)) {
    CloseHandle(child_in);
    CloseHandle(to_child);
    return;
  }
  // Our ends stay ours: a child holding them would keep its own input open.
  SetHandleInformation(to_child, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(from_child, HANDLE_FLAG_INHERIT, 0);

  std::string program = program_path("tv_other_program");
  // The quotes keep a path with spaces together as one argument.
  std::string command_line = "\"" + program + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_in;
  startup.hStdOutput = child_out;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  bool started = CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                nullptr, nullptr, &startup, &info);
  // The child has its own copies by now. If this process kept child_out open, ReadFile in answer()
  // would wait for ever after the helper had gone, instead of failing and giving -2.
  CloseHandle(child_in);
  CloseHandle(child_out);
  if (!started) {
    CloseHandle(to_child);
    CloseHandle(from_child);
    return;
  }
  // Only the process handle is needed later: running() tests it and finish() waits on it.
  CloseHandle(info.hThread);
  process_->process = info.hProcess;
  process_->to_child = to_child;
  process_->from_child = from_child;
}

OtherProgram::~OtherProgram() {
  finish();
  delete process_;
}

bool OtherProgram::running() const { return process_->process != nullptr; }

void OtherProgram::send(const std::string& command) {
  if (process_->to_child == nullptr) return;
  std::string line = command + "\n";
  DWORD written = 0;
  WriteFile(process_->to_child, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

int OtherProgram::answer() {
  if (process_->from_child == nullptr) return -2;
  std::string line;
  for (;;) {
    char c;
    DWORD n = 0;
    // One byte at a time, so the next answer stays in the pipe. A failed read gives -2, which
    // differs from the -1 the helper sends for a command that failed.
    if (!ReadFile(process_->from_child, &c, 1, &n, nullptr) || n != 1) return -2;
    if (c == '\n') break;
    if (c != '\r') line += c;  // its standard output is in text mode
  }
  return std::atoi(line.c_str());
}

// The helper leaves its loop at end of input, so its input is closed before the endless wait.
// Resetting the fields lets the destructor call this again after a test already has.
void OtherProgram::finish() {
  if (process_->process == nullptr) return;
  CloseHandle(process_->to_child);
  CloseHandle(process_->from_child);
  WaitForSingleObject(process_->process, INFINITE);
  CloseHandle(process_->process);
  *process_ = Process{};
}

#endif  // _WIN32
