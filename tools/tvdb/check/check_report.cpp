/*
 * Counts findings and prints them as they arrive, but holds back the later ones of a kind that
 * keeps recurring. The running count of each kind decides whether a line is shown, and
 * print_left_out, called after the last add, sums up the rest.
 */
#include "tools/tvdb/check/check_report.h"

#include <cstdio>

namespace {

// Numbers and quoted keys out: "offset 1536" and "offset 2048" are one kind.
void add_pattern(std::string& kind, const std::string& text) {
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A backslash takes the next character with it, so an escaped quote does not end the key.
      if (c == '\\' && i + 1 < text.size()) ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
      kind += "\"\"";
    } else if (c >= '0' && c <= '9') {
      if (kind.empty() || kind.back() != '#') kind += '#';
    } else {
      kind += c;
    }
  }
}

}  // namespace

std::string finding_kind(const std::string& file, const std::string& where, const std::string& what) {
  // The file name keeps its digits, so findings in differently named files stay separate kinds.
  std::string kind = file + '\0';
  add_pattern(kind, where);
  kind += '\0';
  add_pattern(kind, what);
  return kind;
}

void CheckReport::add(const std::string& file, const std::string& where, const std::string& what) {
  // Counted before the quiet return, so a quiet report still knows its number of findings.
  ++findings_;
  if (quiet_) return;
  const std::string line = file + ": " + where + ": " + what;
  if (every_line_) {
    std::printf("%s\n", line.c_str());
    return;
  }
  // The size before the push is the index the new kind gets.
  const auto [entry, fresh] = kind_of_.try_emplace(finding_kind(file, where, what), kinds_.size());
  if (fresh) kinds_.push_back(Kind{file, where + ": " + what, 0});
  Kind& kind = kinds_[entry->second];
  if (++kind.count <= findings_shown_per_kind) std::printf("%s\n", line.c_str());
}

void CheckReport::print_left_out() const {
  // Empty after a quiet or every-line run, since add returns before filling it.
  for (const Kind& kind : kinds_) {
    if (kind.count <= findings_shown_per_kind) continue;
    const std::size_t rest = kind.count - findings_shown_per_kind;
    std::printf("%s: %zu more finding%s like \"%s\" not shown; tvdb check --all shows every line\n",
                kind.file.c_str(), rest, rest == 1 ? "" : "s", kind.first.c_str());
  }
}
