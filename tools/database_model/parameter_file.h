// Reading and writing parameter files is in layout_description.h; this name
// is kept for the files that still include it.
#pragma once

#include "tools/database_model/layout_description.h"
