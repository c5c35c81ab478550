// POSIX only. Running a piece of a test in a forked child, which opens its own handles
// (a child must not use the parent's: they would share its open file
// descriptions and therefore its locks).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// Runs body in a child and returns its result (0 to 255), or -1 when the
// child did not end normally.
inline int run_in_child(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A child that runs alongside the test, stepped through pipes: the parent
// tells it to go on with step(), the child answers each step with one byte.
class SteppedChild {
 public:
  // body(wait_for_step, answer): wait_for_step() blocks until the parent
  // calls step() (and ends the child when the parent finishes it);
  // answer(byte) sends the byte back.
  using Body = std::function<void(const std::function<void()>&, const std::function<void(char)>&)>;

  explicit SteppedChild(const Body& body) {
    if (pipe(to_child_) != 0 || pipe(to_parent_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child_[1]);
      close(to_parent_[0]);
      int in = to_child_[0], out = to_parent_[1];
      // The parent gone or done: the child ends.
      body([in] { char c; if (read(in, &c, 1) != 1) _exit(0); },
           [out](char c) { (void)!write(out, &c, 1); });
      _exit(0);
    }
    close(to_child_[0]);
    close(to_parent_[1]);
  }
  ~SteppedChild() { finish(); }

  // Lets the child go on to its next step and returns its answer ('?' when
  // it is gone).
  char step() {
    go();
    return answer();
  }
  // The two halves of step(), for a parent that acts between them.
  void go() {
    char g = 'g';
    (void)!write(to_child_[1], &g, 1);
  }
  char answer() {
    char a = '?';
    if (read(to_parent_[0], &a, 1) != 1) return '?';
    return a;
  }
  // Waits for the child to end; 0 when it ended normally.
  int finish() {
    if (pid_ <= 0) return -1;
    close(to_child_[1]);
    close(to_parent_[0]);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? 0 : -1;
  }

 private:
  int to_child_[2] = {-1, -1};
  int to_parent_[2] = {-1, -1};
  pid_t pid_ = 0;
};
