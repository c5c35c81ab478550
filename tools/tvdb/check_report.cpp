/*
 * Counts every finding, and prints it too unless the report is quiet.
 */
#include "tools/tvdb/check_report.h"

#include <cstdio>

void CheckReport::add(const std::string& file, const std::string& where, const std::string& what) {
  if (!quiet_) std::printf("%s: %s: %s\n", file.c_str(), where.c_str(), what.c_str());
  ++findings_;
}
