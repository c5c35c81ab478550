// tvdb-undo.log: its lines read back as written, lines that are not its own
// left out, and what became of each entry (done, failed, never marked,
// undone) decides what tvdb undo would take back.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tools/undo_log/undo_log_read.h"
#include "tools/undo_log/undo_log_write.h"

namespace {

const std::string time_text = "2024-05-01T10:00:00Z";

// Takes ints so that characters and values such as 0xFF can share one list; each is cut to its low
// 8 bits.
Bytes bytes(std::initializer_list<int> values) {
  Bytes result;
  for (int v : values) result.push_back(static_cast<std::uint8_t>(v));
  return result;
}

TEST(UndoLogLines, EveryKindOfEntryReadsBackAsWritten) {
  // A restore carries both old and new bytes, and its undoes field names the entry it takes back,
  // which the line must preserve too.
  UndoChange undo = undo_restore("undo", 12, "VENDOR.DAT", 4096, bytes({0xFF, 0, 0, 0, 0}), bytes({'1', 2, 3, 4, 5}));
  undo.undoes = 812;
  // The values probe the text form: zero bytes must not end a string, 0x80 and 0xFF must not turn
  // negative, and the offset 0xFFFFF000 does not fit a signed 32-bit number.
  const UndoChange changes[] = {
      undo_rewrite("set-key", 1, "INVENT.DAT", 1024, bytes({' ', '1', 0, 0xAB}), bytes({' ', '2', 0, 0xAB})),
      undo_release("tvmend", 5, "CUSTOMER.DAT", 0xFFFFF000u, bytes({0, 1, 0x7F, 0x80, 0xFF})),
      undo,
  };
  for (const UndoChange& change : changes) {
    SCOPED_TRACE(change.program);
    const std::string line = undo_entry_line(4711, time_text, change);
    ASSERT_EQ(line.back(), '\n');
    UndoLine parsed;
    // The parser is given the line without its LF, as a reader splitting the file at line ends
    // would have it.
    ASSERT_TRUE(parse_undo_line(line.substr(0, line.size() - 1), parsed)) << line;
    EXPECT_EQ(parsed.kind, UndoLineKind::entry);
    EXPECT_EQ(parsed.id, 4711u);
    EXPECT_EQ(parsed.time, time_text);
    EXPECT_EQ(parsed.change.action, change.action);
    EXPECT_EQ(parsed.change.program, change.program);
    EXPECT_EQ(parsed.change.undoes, change.undoes);
    EXPECT_EQ(parsed.change.file, change.file);
    EXPECT_EQ(parsed.change.file_name, change.file_name);
    EXPECT_EQ(parsed.change.offset, change.offset);
    EXPECT_EQ(parsed.change.old_bytes, change.old_bytes);
    EXPECT_EQ(parsed.change.new_bytes, change.new_bytes);
  }
  UndoLine old;
  // The older format has neither an entry number nor a program after "by". Its "delete" is read as
  // a release, and the hex digits 20FF become the bytes 0x20 and 0xFF.
  ASSERT_TRUE(parse_undo_line(time_text + " delete file 1 INVENT.DAT @512 length 2 old 20FF", old));
  EXPECT_EQ(old.kind, UndoLineKind::old_entry);
  EXPECT_EQ(old.change.action, UndoAction::release);
  EXPECT_EQ(old.change.old_bytes, bytes({0x20, 0xFF}));
}

TEST(UndoLogLines, LinesThatAreNotTheLogsAreRefused) {
  // A sound beginning, so that a refusal of the lines built on it comes from what follows. The
  // later lines test the marks: "done" needs a numeric id, "failed" needs a status after its id,
  // and a line must start with a proper time.
  const std::string head = time_text + " entry 0 ";
  for (const std::string& line : {
           head + "rewrite by set-key file 1 INVENT.DAT @512 length 2 old 2020",         // no new bytes
           head + "release by delete file 1 INVENT.DAT @512 length 2 old 2020 new 2121",  // a release leaves none
           head + "release by delete file 1 INVENT.DAT @512 length 3 old 2020",           // too few bytes
           head + "release by delete file 1 INVENT.DAT @512 length 2 old 20G0",           // not hex
           head + "release by delete file 1 INVENT.DAT @0 length 2 old 2020",             // no record at 0
           head + "release by delete file 50 INVENT.DAT @512 length 2 old 2020",          // no such number
           head + "release by delete file 1 INVENT.DAT @512 length 70000 old 2020",
           head + "move by delete file 1 INVENT.DAT @512 length 2 old 2020",
           head + "release by delete file 1 INVENT.DAT @512 length 2 old 2020 ",
           time_text + " done x",
           time_text + " failed 12",
           std::string("yesterday done 12"),
           std::string(),
       }) {
    UndoLine parsed;
    EXPECT_FALSE(parse_undo_line(line, parsed)) << line;
  }
}

TEST(UndoLogFile, WhatBecameOfEachEntryDecidesWhatIsUndone) {
  TempDir dir;
  // The log is opened by a relative name, so the test has to stand in the temporary directory.
  // Declared after dir, this object is destroyed before it.
  ScopedChdir inside(dir.path());
  // Starts a release entry and returns its id, leaving the caller to mark it or not. The check is
  // an EXPECT because a gtest ASSERT returns without a value, which a lambda returning an id
  // cannot do.
  const auto begin = [](const std::string& program, RecordOffset offset) {
    const UndoAppend entry = undo_log_begin(undo_release(program, 1, "INVENT.DAT", offset, bytes({'A', 'B'})));
    EXPECT_TRUE(entry.written) << entry.error;
    return entry.id;
  };
  const UndoId done = begin("delete", 512);
  EXPECT_EQ(undo_log_done(done), "");
  const UndoId failed = begin("delete", 1024);
  EXPECT_EQ(undo_log_failed(failed, 42), "");
  // Gets no mark on purpose, as if the program had stopped between logging the change and
  // finishing it.
  const UndoId never_marked = begin("tvmend", 1536);
  const UndoId undone = begin("tvmend", 2048);
  EXPECT_EQ(undo_log_done(undone), "");
  // Mirrors the release at 2048: the bytes that release logged as old are the new ones here. The
  // link in undoes, not the matching offset alone, names the entry taken back.
  UndoChange taking_back = undo_restore("undo", 1, "INVENT.DAT", 2048, bytes({0xFF, 0}), bytes({'A', 'B'}));
  taking_back.undoes = undone;
  // Taking back a change is logged like any other change, with its own id and its own done mark.
  const UndoAppend undo = undo_log_begin(taking_back);
  ASSERT_TRUE(undo.written);
  EXPECT_EQ(undo_log_done(undo.id), "");
  const UndoId newest = begin("delete", 2560);
  EXPECT_EQ(undo_log_done(newest), "");
  // A line of the older format, and one that is nobody's.
  Bytes log = read_file_bytes(dir.file(undo_log_name));
  for (char c : time_text + " set-key file 1 INVENT.DAT @3072 length 2 old 4142\nnot a line\n") log.push_back(c);
  write_file_bytes(dir.file(undo_log_name), log);

  UndoLogContents contents;
  ASSERT_EQ(read_undo_log(contents, undo_log_name), "");
  ASSERT_EQ(contents.entries.size(), 7u);
  EXPECT_EQ(contents.unreadable, std::vector<std::size_t>{13});
  EXPECT_EQ(contents.entries[0].id, done);
  EXPECT_EQ(contents.entries[0].state, UndoState::done);
  EXPECT_EQ(contents.entries[1].state, UndoState::failed);
  EXPECT_EQ(contents.entries[1].failed_status, 42);
  EXPECT_EQ(contents.entries[2].id, never_marked);
  EXPECT_EQ(contents.entries[2].state, UndoState::pending);
  // Index 3 is the fourth entry begun, the one at 2048. Marks add no entries of their own, so
  // indexes follow the order of the begin calls.
  EXPECT_EQ(contents.entries[3].undone_by, undo.id);
  EXPECT_TRUE(contents.entries[6].old_format);
  const std::vector<const UndoEntry*> undoable = undoable_entries(contents);
  // Of the seven entries five drop out: the failed one, the unmarked one, the one already undone,
  // the undo itself and the one in the older format.
  ASSERT_EQ(undoable.size(), 2u);
  EXPECT_EQ(undoable[0]->id, newest) << "newest first";
  EXPECT_EQ(undoable[1]->id, done);
}

}  // namespace
