// The findings of tvdb check: one line each on standard output, naming the
// file, the place (offset, node or key) and what is wrong.
#pragma once

#include <string>

class CheckReport {
 public:
  // A quiet report only counts; the rebuild reads slots through it.
  explicit CheckReport(bool quiet = false) : quiet_(quiet) {}
  void add(const std::string& file, const std::string& where, const std::string& what);
  int findings() const { return findings_; }

 private:
  bool quiet_;
  int findings_ = 0;
};
