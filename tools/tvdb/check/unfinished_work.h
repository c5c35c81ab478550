// What an interrupted rebuild or repair left for the next run to finish:
// the first findings of both checks, plain and beside registers.
#pragma once

#include "tools/database_model/database_layout.h"
#include "tools/tvdb/check/check_report.h"

// A finding for each file a cut-off rebuild left behind and for each data
// file whose repair or rebuild has not yet told what it lost.
void report_unfinished_work(const DatabaseLayout& layout, CheckReport& report);
