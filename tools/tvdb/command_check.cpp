#include "tools/tvdb/commands.h"
int command_check(const Arguments&) { return usage_error("check: not yet"); }
