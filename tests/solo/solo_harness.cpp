/*
 * Runs a program as a child process and gathers its standard output and how it ended, and turns
 * directories into comparable maps and back. On Windows the run is handed to run_program;
 * elsewhere it is a fork and exec with a pipe, which lets a file-size limit be set on the child
 * alone. create_entries lays out what picture_of later reads, both using the same notation, so a
 * test can compare a directory before and after a run. old_config supplies the record such
 * directories start with.
 */
#include "tests/solo/solo_harness.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;

#ifdef _WIN32

bool file_size_limits_work() { return false; }

SoloRun run_in(const std::string& program, const std::vector<std::string>& args,
               const std::string& directory, std::optional<std::uint64_t> file_size_limit) {
  // Throwing keeps a case from passing without its limit; callers ask file_size_limits_work first.
  if (file_size_limit) throw std::runtime_error("no file-size limit on Windows");
  const ProgramResult result = run_program(program, args, directory);
  SoloRun run;
  run.exit_code = result.exit_code;
  run.output = result.output;
  return run;
}

#else

bool file_size_limits_work() { return true; }

SoloRun run_in(const std::string& program, const std::vector<std::string>& args,
               const std::string& directory, std::optional<std::uint64_t> file_size_limit) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    // _exit skips the exit handlers and stdio buffers copied from the parent. A failed setup
    // reaches the test as exit code 127.
    if (in < 0 || ::chdir(directory.c_str()) != 0) _exit(127);
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    if (file_size_limit) {
      const rlim_t bytes = static_cast<rlim_t>(*file_size_limit);
      const struct rlimit limit {bytes, bytes};
      std::signal(SIGXFSZ, SIG_IGN);  // an ignored signal stays ignored across exec
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    // The directory has already changed, so a relative program path is looked up from there.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    _exit(127);
  }
  ::close(out[1]);
  SoloRun run;
  char chunk[4096];
  // The read returns 0 only once every write end is closed, hence the parent closing its own
  // above. Draining before waitpid matters: a child blocked on a full pipe would never exit.
  for (;;) {
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

#endif  // _WIN32

DirectoryPicture picture_of(const std::string& directory) {
  DirectoryPicture picture;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    // Links are tested first because is_directory follows them, and opening one to /dev/full would
    // read without end.
    if (entry.is_symlink()) {
      picture[name] = "<link to " + fs::read_symlink(entry.path()).string() + ">";
    } else if (entry.is_directory()) {
      picture[name] = "<dir>";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      picture[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return picture;
}

void create_entries(const std::string& directory, const DirectoryPicture& entries) {
  const std::string link_prefix = "<link to ";
  for (const auto& [name, contents] : entries) {
    const fs::path path = fs::path(directory) / name;
    if (contents == "<dir>") {
      fs::create_directory(path);
    } else if (contents.rfind(link_prefix, 0) == 0) {
      // "<link to /dev/full>" has 19 characters: less the prefix of 9 and the closing bracket, 9
      // remain, "/dev/full".
      fs::create_symlink(contents.substr(link_prefix.size(),
                                         contents.size() - link_prefix.size() - 1),
                         path);
    } else {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
      if (!out) throw std::runtime_error("cannot write " + path.string());
    }
  }
}

std::string old_config() {
  std::string record;
  for (int i = 0; i < 300; ++i) record += static_cast<char>('a' + i % 26);
  // The explicit length 18 keeps the NUL; without it the string would stop at 17 and the record
  // shrink to 299 bytes.
  record.replace(4, 18, std::string("NETWORK SUBMASTER\0", 18));
  return record;
}
