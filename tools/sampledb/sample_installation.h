// The rest of a sample Tavrel installation beside its database: the
// templates from which TVSOLO regenerates the parameter files, and the
// system configuration record whose register-type field it rewrites.
#pragma once

#include <string>

#include "tools/database_model/database_layout.h"

// The template of the main parameter file: the layout's ZK$.P with every file
// mode written as '#' (0, exclusive, for a single register; 3, shared and
// permanent, on a network) and every file name behind an '@' (where the path
// to a master's drive would go).
std::string format_parameter_template(const DatabaseLayout& layout);

// Writes ZK$ZK$.P, ZK$POS.P and SYSCONFG.REC (registered as a network master,
// as the shared files of the sample are) into dir. Empty on success,
// otherwise what failed.
std::string write_sample_installation(const std::string& dir, const DatabaseLayout& layout);
