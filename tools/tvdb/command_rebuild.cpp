#include "tools/tvdb/commands.h"
int command_rebuild(const Arguments&) { return usage_error("rebuild: not yet"); }
