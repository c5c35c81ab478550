// Judging how a built program run on a damaged database ended.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"

// Empty when the run ended well: by exit, with code 0 unless any code is
// allowed, and without a sanitizer report. Otherwise what went wrong, with
// the part of stderr or stdout that shows it.
std::string judge_run(const ProgramResult& result, bool any_exit_code);
