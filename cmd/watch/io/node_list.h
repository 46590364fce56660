// The ids -nodes takes: each checked as a subject token carries it, given
// on the command line or, for an inventory too long for one, read from a
// file named as "@FILE".
//
// The file holds one id a line:
//
//   # the Moscow exchange
//   pbx-01
//   pbx-02    # spare, powered on in January
//
// A line whose first non-blank character is # is a comment, and so is the
// rest of a line from a # that follows a blank; an id holds no blank, so a
// # inside an id ("pbx#2") stays part of it. Blank lines are skipped;
// spaces and tabs around an id, a CR before the line's end and a UTF-8
// byte-order mark before the first line (a file saved on Windows) are not
// part of it.
//
// A file that yields no id at all is refused: a watcher told to take its
// inventory from a file and given none would expect nothing and pass every
// probe, which is what a file truncated by a failed generator looks like;
// who means no inventory leaves -nodes out.

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

// Why `id` cannot be a node id, in the words of the option error (for
// "pbx.02": `id "pbx.02" не годится для темы`), or empty when it can: it
// must be valid UTF-8, with no dot, blank, wildcard or control character.
std::string nodeIDMistake(std::string_view id);

// The ids of a file's text, or the first mistake in it.
struct NodeListText {
  std::vector<std::string> ids;  // in the file's order; empty on a mistake
  std::string mistake;           // why the text is refused; empty when it is taken
  std::size_t line = 0;          // the mistake's line, from 1; 0 when it is the whole text's
};

// Parses the text of a node list file as described above.
NodeListText parseNodeList(std::string_view text);

// The largest file read, 16 MiB: over 500,000 ids of 30 bytes. A larger
// file is refused rather than read, since it is no inventory.
inline constexpr std::size_t kMaxNodeListBytes = std::size_t{16} << 20;

// Reads the file at `path` (a pipe too, such as a shell's <(...)), parses
// it and appends its ids to `ids`. False, with `ids` untouched, when the
// file cannot be read or is refused; `reason` then names the file and,
// for a bad id, its line, as "/etc/emulator-watch/nodes:7: id ...".
bool readNodeListFile(std::string_view path, std::vector<std::string>& ids, std::string& reason);

// Why a file could not be opened or read, for the `errno` value `error`,
// in the watcher's words ("нет такого файла", "нет прав на чтение").
std::string fileErrorReason(int error);

}  // namespace emu
