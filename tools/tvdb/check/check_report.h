// The findings of tvdb check: one line each on standard output, naming the
// file, the place (offset, node or key) and what is wrong. A damaged file
// can give a finding for every record; past the first lines of a kind (the
// same file and the same words but for numbers and keys) the rest are only
// counted, and told in one line at the end, unless every line is asked for.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

inline constexpr std::size_t findings_shown_per_kind = 50;

class CheckReport {
 public:
  // A quiet report only counts; the rebuild reads slots through it.
  explicit CheckReport(bool quiet = false, bool every_line = false) : quiet_(quiet), every_line_(every_line) {}
  void add(const std::string& file, const std::string& where, const std::string& what);
  int findings() const { return findings_; }
  // One line for each kind of finding that had lines left out: how many,
  // and how to see them. Printed after the findings, before the summary.
  void print_left_out() const;

 private:
  struct Kind {
    std::string file;
    std::string first;  // the place and words of its first line
    std::size_t count = 0;
  };
  bool quiet_;
  bool every_line_;
  int findings_ = 0;
  std::vector<Kind> kinds_;
  std::unordered_map<std::string, std::size_t> kind_of_;
};

// The kind of a finding: its file, place and words with every number and
// every text in double quotes taken out.
std::string finding_kind(const std::string& file, const std::string& where, const std::string& what);
