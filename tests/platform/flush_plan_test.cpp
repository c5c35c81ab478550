// The choice of call for each written file at a flush: which files may only
// have their pages written out, and that a data sync always comes with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/flush_plan.h"

namespace {

// A file in a case: '-' not written, 'o' written with overwrites only, on a
// file system that overwrites in place, its blocks proven; 'g' the same
// but grown past its synced length; 'h' overwrites only, but its blocks not
// proven (a hole, or no data sync yet); 'f' overwrites only, proven, on a
// file system that does not overwrite in place; 'k' a closed file kept for
// a deferred flush (nothing known of it).
FlushCandidate candidate(char kind) {
  FlushCandidate file;
  if (kind == '-') return file;
  file.written = true;
  if (kind == 'k') return file;
  file.overwrites_in_place = kind != 'f';
  file.allocation_proven = kind != 'h';
  file.within_synced_length = kind != 'g';
  return file;
}

// The calls as a string: '-' none, 'w' write-out, 's' data sync.
std::string plan(const std::string& kinds) {
  std::vector<FlushCandidate> files;
  for (char kind : kinds) files.push_back(candidate(kind));
  std::vector<FlushCall> calls(files.size(), FlushCall::write_out);
  plan_flush(files.data(), files.size(), calls.data());
  std::string result;
  for (FlushCall call : calls)
    result += call == FlushCall::none ? '-' : call == FlushCall::write_out ? 'w' : 's';
  return result;
}

TEST(FlushPlan, EachFileGetsTheCallItNeeds) {
  struct Case {
    const char* files;
    const char* calls;
    const char* what;
  };
  const Case cases[] = {
      {"", "", "no files"},
      {"---", "---", "none written"},
      {"o", "s", "one file: its own sync flushes the cache"},
      {"g", "s", "one grown file"},
      {"goo", "sww", "an add: the data file grew, both indexes overwritten"},
      {"ogo", "wsw", "the grown file need not come first"},
      {"ooo", "wws", "overwrites only: the last file written is synced"},
      {"oo-", "ws-", "the last file written, not the last handle"},
      {"-o-o", "-w-s", "unwritten handles between"},
      {"ggo", "ssw", "two grown files"},
      {"ho", "sw", "blocks not proven (a hole, or not yet synced)"},
      {"fo", "sw", "a file system that does not overwrite in place"},
      {"ff", "ss", "no file may be written out"},
      {"ook", "wws", "deferred flush: the kept file is synced and flushes the cache"},
      {"kk", "ss", "only kept files"},
      {"hhh", "sss", "first flush after opening: nothing proven yet"},
  };
  for (const Case& c : cases) EXPECT_EQ(plan(c.files), c.calls) << c.what << " (" << c.files << ")";
}

// Whatever the files, written-out pages are never left without a data sync
// in the same flush, and no file that needs a sync is only written out.
TEST(FlushPlan, NoWriteOutWithoutASyncEveryMix) {
  const std::string kinds = "-oghfk";
  for (std::size_t a = 0; a < kinds.size(); ++a)
    for (std::size_t b = 0; b < kinds.size(); ++b)
      for (std::size_t c = 0; c < kinds.size(); ++c) {
        const std::string files{kinds[a], kinds[b], kinds[c]};
        const std::string calls = plan(files);
        bool written = false;
        bool synced = false;
        for (std::size_t i = 0; i < files.size(); ++i) {
          written = written || files[i] != '-';
          synced = synced || calls[i] == 's';
          EXPECT_EQ(calls[i] == '-', files[i] == '-') << files;
          if (files[i] != 'o') {
            EXPECT_NE(calls[i], 'w') << files;
          }
        }
        EXPECT_EQ(synced, written) << files;
      }
}

}  // namespace
