#include "tools/solo/template_expander.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_failure.h"
#include "platform/whole_files.h"

namespace {

void report(const char* doing, const char* name) {
  std::fprintf(stderr, "tvsolo: cannot %s %s: %s\n", doing, name,
               file_failure_text(os_last_file_failure()).c_str());
}

std::string expansion(const std::string& text, const char* path_text, char first_digit,
                      char second_digit) {
  const bool no_path = path_text == nullptr || path_text[0] == '$';
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '#') out += first_digit;
    else if (c == '%') out += second_digit;
    else if (c == '@') out += no_path ? "" : path_text;
    else out += c;
  }
  return out;
}

}  // namespace

int expand_template(const char* template_name, const char* target_name, const char* path_text,
                    char first_digit, char second_digit) {
  std::string text;
  if (!read_whole_file(template_name, text, template_max_size)) {
    report("read", template_name);
    return 0;
  }
  if (text.size() < static_cast<std::size_t>(template_min_size)) {
    std::fprintf(stderr, "tvsolo: %s is too short to be a template (%zu bytes)\n", template_name,
                 text.size());
    return 0;
  }
  // The old parameter files are replaced by this one only after it returns
  // 1, so a full disk must not pass for success: every byte has to be
  // written and be on the disk before the target counts as written.
  const std::string out = expansion(text, path_text, first_digit, second_digit);
  if (!write_whole_file(target_name, out.data(), out.size(), true)) {
    report("write", target_name);
    return 0;
  }
  return 1;
}
