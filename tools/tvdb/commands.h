// The commands of tvdb. Each takes the arguments after its name and returns
// the exit code: 0 success, 1 failure or damage found, 2 bad usage, 3 (check
// only) the database could not be looked at, 4 (repair and rebuild) done, but
// records the old index names are lost.
#pragma once

#include <string>
#include <vector>

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
constexpr int exit_not_checked = 3;
constexpr int exit_lost = 4;
// check --online: the database changed too much while it was checked to tell.
constexpr int exit_unsure = 5;

using Arguments = std::vector<std::string>;

int command_create(const Arguments& args);
int command_load(const Arguments& args);
int command_check(const Arguments& args);
int command_rebuild(const Arguments& args);
int command_sample(const Arguments& args);
int command_repair(const Arguments& args);
int command_info(const Arguments& args);
int command_export(const Arguments& args);
int command_show(const Arguments& args);
int command_set_key(const Arguments& args);
int command_delete(const Arguments& args);
int command_undo(const Arguments& args);

// What tvdb --help prints.
extern const char help_text[];

// Prints "tvdb: " and the message to stderr, then a pointer to --help; returns exit_usage.
int usage_error(const std::string& message);
