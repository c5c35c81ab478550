// OtherProgram on POSIX: fork and exec with a pipe each way.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/other_program.h"
#include "tests/support/test_support.h"

struct OtherProgram::Process {
  // The defaults stand for a helper that was not started or has been finished: running(), send()
  // and answer() each test a field against them.
  pid_t pid = -1;
  int to_child = -1;
  int from_child = -1;
};

OtherProgram::OtherProgram() : process_(new Process) {
  // Close-on-exec, so that another such program started later does not hold
  // this one's input open.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    // process_ keeps its defaults here, so running() gives false, send() does nothing and answer()
    // gives -2.
    return;
  }
  const std::string program = program_path("tv_other_program");
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    // The copies made by dup2 do not carry the close-on-exec flag, so 0 and 1 stay open across the
    // exec.
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return;
  }
  process_->pid = pid;
  process_->to_child = in[1];
  process_->from_child = out[0];
}

OtherProgram::~OtherProgram() {
  finish();
  delete process_;
}

bool OtherProgram::running() const { return process_->pid > 0; }

void OtherProgram::send(const std::string& command) {
  if (process_->to_child < 0) return;
  std::string line = command + "\n";
  (void)!::write(process_->to_child, line.data(), line.size());
}

int OtherProgram::answer() {
  if (process_->from_child < 0) return -2;
  std::string line;
  for (;;) {
    char c;
    // Reads single bytes so that nothing past the newline is taken and no buffer has to last until
    // the next answer. End of file means the helper is gone.
    ssize_t n = ::read(process_->from_child, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return -2;
    if (c == '\n') break;
    line += c;
  }
  return std::atoi(line.c_str());
}

// Closing the helper's input ends its command loop, so this must come before the wait, which would
// otherwise block for good. The reset to defaults makes a second call, such as the destructor's,
// return at once.
void OtherProgram::finish() {
  if (process_->pid <= 0) return;
  ::close(process_->to_child);
  ::close(process_->from_child);
  int status = 0;
  while (::waitpid(process_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  *process_ = Process{};
}

#endif  // !_WIN32
