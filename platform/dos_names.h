// File names as the registers wrote them. A parameter file made on DOS names
// its files the way DOS found them: in any case of letters, with backslashes,
// and on a networked register with a drive letter (F:\TAVREL\INVENT.DAT).
// Every operation of this layer that takes a name turns it into a path here,
// so that a program finds the same file DOS would have found, and never
// creates a second file that differs from an existing one only in case.
//
// On a system whose file names are case-sensitive and have no drives:
//   - a backslash separates directories, like a slash;
//   - a leading drive letter X: (either case) stands for the directory named
//     by the environment variable TAVREL_DRIVE_X (the letter in upper case);
//     a drive with no such variable is not guessed at: the name fails with
//     drive_not_mapped, naming the variable;
//   - each component is used as written when an entry of exactly that name
//     exists; otherwise the one entry of its directory that matches it
//     ignoring ASCII case is used, and two or more such entries fail with
//     ambiguous_name rather than picking one.
// The directory is read only when the exact name is missing, so a database
// whose names match costs nothing more to open.
//
// On Windows, whose file systems ignore case and know drive letters, names go
// to the system as they are.
#pragma once

#include <string>

#include "platform/file_failure.h"

enum class NamePurpose {
  existing,  // the name must lead to an existing entry
  create,    // the directories must exist; the last component may be new
};

struct ResolvedName {
  bool found = false;        // path is usable (for create: the directories exist)
  bool exists = false;       // an entry is there under path
  std::string path;          // what to give the system
  FileFailureReport failure; // why not, when !found
};

// Backslashes and the drive letter only, without looking at any directory:
// the path to try first. found is false only for an unmapped drive.
[[nodiscard]] ResolvedName translate_dos_name(const char* name);

// The whole resolution. For create, path names an existing entry that matches
// the last component ignoring case when there is one (exists is then true),
// and the name as written otherwise.
[[nodiscard]] ResolvedName resolve_dos_name(const char* name, NamePurpose purpose);
