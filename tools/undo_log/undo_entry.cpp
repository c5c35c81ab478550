/*
 * Turns one change of a record slot into a line of the undo log and such a line back into its
 * parts. Writing is plain joining of words by single blanks; parsing takes the same words in the
 * same order through one cursor, and refuses the line at the first that does not fit. An entry
 * line is written first and a done or failed line with the same id later, so a change's outcome is
 * known only by matching the two. Both formats of entry share the parser for the place and the
 * bytes.
 */
#include "tools/undo_log/undo_entry.h"

#include <charconv>
#include <ctime>

namespace {

constexpr std::size_t longest_record = 65535;
// Inclusive: file numbers 0 to 49 are accepted.
constexpr FileNumber highest_file_number = 49;

std::string hex_of(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: the byte 79 becomes "4F", and bytes_of turns it back as 4 * 16 + 15.
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool bytes_of(std::string_view hex, std::size_t length, std::vector<std::uint8_t>& bytes) {
  // The stated length must match the text exactly, which shows up a line cut short: length 200
  // needs 400 digits. It also keeps the indexes below within the text.
  if (hex.size() != length * 2) return false;
  bytes.resize(length);
  for (std::size_t i = 0; i < length; ++i) {
    const int high = hex_digit(hex[2 * i]);
    const int low = hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

// The words of a line, split at single blanks (the log never writes two).
class Words {
 public:
  explicit Words(std::string_view line) : rest_(line) {}
  // Takes the next word and moves past the blank after it. False at the end of the line, and also
  // for an empty word, which is what two blanks in a row or a leading blank give.
  bool next(std::string_view& word) {
    if (rest_.empty()) return false;
    const std::size_t blank = rest_.find(' ');
    word = rest_.substr(0, blank);
    rest_ = blank == std::string_view::npos ? std::string_view() : rest_.substr(blank + 1);
    // After the last word of "done 812 " nothing is left, just as without the trailing blank; the
    // flag keeps the difference, so that at_end refuses such a line.
    if (blank != std::string_view::npos && rest_.empty()) dangling_ = true;
    return !word.empty();
  }
  // Consumes the word even when it does not match, so a caller that only wants to look ahead must
  // do it on a copy.
  bool expect(std::string_view wanted) {
    std::string_view word;
    return next(word) && word == wanted;
  }
  bool at_end() const { return rest_.empty() && !dangling_; }

 private:
  std::string_view rest_;
  bool dangling_ = false;  // a blank ended the line
};

template <typename Number>
bool number_of(std::string_view text, Number& value) {
  if (text.empty()) return false;
  // from_chars skips no blanks, takes no plus sign and reports a value too large for the type. The
  // end is compared as well because "812x" would otherwise pass as 812.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Checks the shape alone: 20 characters with the T at index 10 and a closing Z, as in
// "2024-05-01T10:00:00Z". The digits are not examined.
bool looks_like_time(std::string_view word) { return word.size() == 20 && word.back() == 'Z' && word[10] == 'T'; }

bool action_of(std::string_view word, UndoAction& action) {
  // The names come from undo_action_name, so writer and parser cannot drift apart; a new action
  // has to be added to this list too, or its lines are refused.
  for (UndoAction a : {UndoAction::rewrite, UndoAction::release, UndoAction::restore, UndoAction::relink,
                        UndoAction::fill})
    if (word == undo_action_name(a)) {
      action = a;
      return true;
    }
  return false;
}

// "file N NAME @OFFSET length L old HEX [new HEX]", the tail both formats share.
bool parse_place_and_bytes(Words& words, UndoChange& change, bool new_allowed) {
  std::string_view word;
  if (!words.expect("file") || !words.next(word) || !number_of(word, change.file) || change.file < 0 ||
      change.file > highest_file_number)
    return false;
  if (!words.next(word)) return false;
  change.file_name = std::string(word);
  // "@1024" gives offset 1024. A bare "@" and offset 0 are refused.
  if (!words.next(word) || word.size() < 2 || word[0] != '@' || !number_of(word.substr(1), change.offset) ||
      change.offset == 0)
    return false;
  std::size_t length = 0;
  if (!words.expect("length") || !words.next(word) || !number_of(word, length) || length == 0 ||
      length > longest_record)
    return false;
  if (!words.expect("old") || !words.next(word) || !bytes_of(word, length, change.old_bytes)) return false;
  // Stopping after the old bytes is fine here for either format; whether the action needs new
  // bytes is for the caller to check.
  if (words.at_end()) return true;
  if (!new_allowed || !words.expect("new") || !words.next(word) || !bytes_of(word, length, change.new_bytes))
    return false;
  return words.at_end();
}

}  // namespace

const char* undo_action_name(UndoAction action) {
  switch (action) {
    case UndoAction::rewrite: return "rewrite";
    case UndoAction::release: return "release";
    case UndoAction::restore: return "restore";
    case UndoAction::relink: return "relink";
    case UndoAction::fill: return "fill";
  }
  return "?";
}

// The id has to be the byte position at which this line will start in the log, since the reader
// compares the two. program and file_name must be non-empty and hold no blank, because the parser
// splits there.
std::string undo_entry_line(UndoId id, const std::string& time, const UndoChange& change) {
  std::string line = time + " entry " + std::to_string(id) + " " + undo_action_name(change.action) + " by " +
                     change.program;
  if (change.undoes) line += " of " + std::to_string(*change.undoes);
  line += " file " + std::to_string(change.file) + " " + change.file_name + " @" + std::to_string(change.offset) +
          " length " + std::to_string(change.old_bytes.size()) + " old " + hex_of(change.old_bytes);
  // No new bytes means no "new" part at all, the form the parser requires of a release and refuses
  // for the other actions.
  if (!change.new_bytes.empty()) line += " new " + hex_of(change.new_bytes);
  return line + "\n";
}

std::string undo_done_line(UndoId id, const std::string& time) {
  return time + " done " + std::to_string(id) + "\n";
}

std::string undo_failed_line(UndoId id, const std::string& time, std::int16_t status) {
  return time + " failed " + std::to_string(id) + " status " + std::to_string(status) + "\n";
}

bool parse_undo_line(std::string_view line, UndoLine& parsed) {
  // Clears what an earlier line left in parsed. After a false result it may be partly filled and
  // is not to be used.
  parsed = UndoLine{};
  Words words(line);
  std::string_view word;
  if (!words.next(word) || !looks_like_time(word)) return false;
  parsed.time = std::string(word);
  if (!words.next(word)) return false;
  if (word == "done" || word == "failed") {
    parsed.kind = word == "done" ? UndoLineKind::done : UndoLineKind::failed;
    if (!words.next(word) || !number_of(word, parsed.id)) return false;
    if (parsed.kind == UndoLineKind::failed &&
        (!words.expect("status") || !words.next(word) || !number_of(word, parsed.status)))
      return false;
    return words.at_end();
  }
  UndoChange& change = parsed.change;
  if (word == "set-key" || word == "delete") {
    // The older format: the command, then the place and the old bytes.
    parsed.kind = UndoLineKind::old_entry;
    change.program = std::string(word);
    // The old format has no action word, so it is derived from the command: delete released a
    // slot, set-key rewrote one.
    change.action = word == "delete" ? UndoAction::release : UndoAction::rewrite;
    return parse_place_and_bytes(words, change, false);
  }
  if (word != "entry" || !words.next(word) || !number_of(word, parsed.id)) return false;
  parsed.kind = UndoLineKind::entry;
  if (!words.next(word) || !action_of(word, change.action)) return false;
  if (!words.expect("by") || !words.next(word)) return false;
  change.program = std::string(word);
  // The "of ID" part is optional, so a copy of the cursor looks ahead; when the next word is
  // "file" instead, words still stands before it.
  Words rest = words;
  if (rest.expect("of")) {
    UndoId undone = 0;
    if (!words.expect("of") || !words.next(word) || !number_of(word, undone)) return false;
    change.undoes = undone;
  }
  if (!parse_place_and_bytes(words, change, true)) return false;
  // A release leaves no record behind; the two others must say what they left.
  return (change.action == UndoAction::release) == change.new_bytes.empty();
}

std::string undo_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  const std::tm* utc = std::gmtime(&now);
  if (utc != nullptr) parts = *utc;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}
