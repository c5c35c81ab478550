#include "tools/solo/reset.h"

#include "tools/solo/parameter_swap.h"
#include "tools/solo/register_type.h"
#include "tools/solo/template_expander.h"

namespace {

// The utility always works in the database directory itself, so the '@'
// placeholders for a directory prefix are dropped.
constexpr const char* path_text = "$";

}  // namespace

int reset_parameter_files(std::int16_t register_type) {
  ModeDigits digits;
  if (!mode_digits_for(register_type, digits)) return 0;
  if (!expand_template("ZK$ZK$.P", "ZK$.PP", path_text, digits.first, digits.second)) return 0;
  if (!expand_template("ZK$POS.P", "POS.PP", path_text, digits.first, digits.second)) return 0;
  swap_parameter_files();
  return 1;
}
