// Running programs on Windows: CreateProcess with standard input, output and
// error redirected to files, a timed wait, TerminateProcess at the limit.
#ifdef _WIN32

#include <windows.h>

#include <string>

#include <stdexcept>

#include "tests/support/test_support.h"

namespace {

// One argument quoted so that the C runtime's parsing of the command line
// gives it back unchanged: backslashes are literal except before a quote.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(2 * backslashes + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

HANDLE inheritable_file(const std::string& path, bool for_writing) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     for_writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Standard output and error are in text mode on Windows: every line ends in
// CR LF. The tests compare with the texts as written, with LF.
std::string text_of(const Bytes& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += static_cast<char>(bytes[i]);
  }
  return text;
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& directory, const std::string& input,
                          int limit_seconds) {
  // Files, not pipes, for the same reasons as on POSIX: a program that stops
  // reading never blocks the test, a large output never fills a pipe.
  TempDir scratch;
  std::string in_path = scratch.file("stdin");
  std::string out_path = scratch.file("stdout");
  std::string err_path = scratch.file("stderr");
  write_file_text(in_path, input);

  // A test that names a built program as on POSIX (TV_BIN_DIR "/tvsolo")
  // means its .exe.
  const std::string executable =
      file_exists(program) || (program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0)
          ? program
          : program + ".exe";
  std::string command_line = quoted(executable);
  for (const std::string& a : args) command_line += " " + quoted(a);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable_file(in_path, false);
  startup.hStdOutput = inheritable_file(out_path, true);
  startup.hStdError = inheritable_file(err_path, true);
  PROCESS_INFORMATION process{};
  const bool handles_open = startup.hStdInput != INVALID_HANDLE_VALUE &&
                            startup.hStdOutput != INVALID_HANDLE_VALUE &&
                            startup.hStdError != INVALID_HANDLE_VALUE;
  // Under Wine on a loaded machine a start now and then fails for reasons of
  // the emulator's own (the test then saw exit code 127 and nothing else);
  // a few more tries, a little apart, tell that apart from a program that
  // cannot be started at all.
  bool started = false;
  DWORD start_error = 0;
  for (int attempt = 0; handles_open && !started && attempt < 4; ++attempt) {
    if (attempt > 0) Sleep(static_cast<DWORD>(200 * attempt));
    started = CreateProcessA(executable.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             directory.c_str(), &startup, &process);
    if (!started) start_error = GetLastError();
  }
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  ProgramResult result;
  if (!started) {
    result.exit_code = 127;  // as a shell reports a program it could not start
    result.errors = handles_open ? "could not start " + executable + ": error " + std::to_string(start_error)
                                 : "could not open the files for standard input and output";
    return result;
  }
  CloseHandle(process.hThread);
  bool lingering = false;  // still there 30 s after TerminateProcess
  DWORD wait = WaitForSingleObject(
      process.hProcess, limit_seconds > 0 ? static_cast<DWORD>(limit_seconds) * 1000 : INFINITE);
  if (wait == WAIT_TIMEOUT) {
    result.timed_out = true;
    TerminateProcess(process.hProcess, 1);
    // A bounded wait: should a terminated process never end (under Wine a
    // test has hung until ctest's limit), the run is reported as timed out
    // and the test goes on.
    lingering = WaitForSingleObject(process.hProcess, 30000) == WAIT_TIMEOUT;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  // An exception or a break ends a program with an NTSTATUS error code, the
  // counterpart of death by a signal; a program's own exit codes are small.
  if (!result.timed_out && code < 0xC0000000u) result.exit_code = static_cast<int>(code);
  result.output = text_of(read_file_bytes(out_path));
  result.errors = text_of(read_file_bytes(err_path));
  if (lingering) result.errors += "\n(the program did not end within 30 s of being terminated)";
  return result;
}

#endif  // _WIN32
