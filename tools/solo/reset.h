// Resetting the parameter files for a register type: both templates are
// expanded first, and only then are the files in use replaced.
#pragma once

#include <cstdint>

// Returns 1 when ZK$ZK$.P and ZK$POS.P were expanded into ZK$.PP and POS.PP
// and the parameter files were swapped; 0, with no parameter file touched,
// when the type is not a register type or either expansion failed (ZK$.PP
// is then left behind when only the second one failed).
int reset_parameter_files(std::int16_t register_type);
