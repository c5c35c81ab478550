// LMDB's load beside tvdb load in programs.sh: the raw Inventory records of
// tv_bench --inventory put in one write transaction, by item number (a
// database of whole records) and by description (a database with duplicates
// from the description to the item number), committed to disk: the same two
// indexes that tvdb load and SQLite's .import build.
#pragma once

#include <string>

// Replaces the environment file at lmdb_path. false (with the reason on
// standard error) when the records cannot be read or put.
bool lmdb_import_inventory(const std::string& raw_path, const std::string& lmdb_path);
