/*
 * Checks the node list reader at three depths: the verdict on a single id, the parse of a text
 * held in memory, and the reading of real files, a pipe and a device through readNodeListFile. The
 * in-memory groups run tables of cases in a loop and stream the input or a short label, so a
 * failure names its case. The file tests share a fixture that hands each one an emptied directory
 * and removes it afterwards. Messages are compared whole, except where the system words an errno
 * itself, so rewording one in the reader means changing it here too.
 */
#include "cmd/watch/io/node_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace emu {
namespace {

using Ids = std::vector<std::string>;

// The ids with # and @ pass because those characters mean something only to the list syntax around
// an id, which nodeIDMistake does not judge.
TEST(NodeIDMistake, RefusesWhatNoSubjectTokenOrLabelShouldHold) {
  struct Case {
    std::string id;
    std::string mistake;
  };
  // The NUL case gives its length, since a string built from the bare literal would end before the
  // NUL and test plain "pbx", which is valid. The byte 0xff is neither below 0x20 nor 0x7f, so it
  // gets through the token check and is caught by the UTF-8 check after it.
  const Case cases[] = {
      {"pbx-01", ""},
      {"узел-01", ""},
      {"pbx#2", ""},
      {"pbx@1", ""},
      {"pbx.02", "id \"pbx.02\" не годится для темы"},
      {"pbx 02", "id \"pbx 02\" не годится для темы"},
      {"pbx\t02", "id \"pbx\\t02\" не годится для темы"},
      {"pbx\r", "id \"pbx\\r\" не годится для темы"},
      {"pbx*", "id \"pbx*\" не годится для темы"},
      {">", "id \">\" не годится для темы"},
      {std::string("pbx\0", 4), "id \"pbx\\x00\" не годится для темы"},
      {"pbx\x7f", "id \"pbx\\x7f\" не годится для темы"},
      {"bad\xff", "id \"bad\\xff\" не в UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(nodeIDMistake(c.id), c.mistake) << c.id;
}

TEST(ParseNodeList, TakesOneIDALineAroundCommentsBlanksAndWindowsLineEnds) {
  struct Case {
    std::string what;
    std::string text;
    Ids ids;
  };
  // In "pbx#3 # third" the first # follows a 3 and is kept; the search goes on to the second,
  // which follows a blank, and cuts there, so trimming leaves "pbx#3". In "pbx-02 \r" the CR goes
  // first, which is what lets the space before it be trimmed.
  const Case cases[] = {
      {"one a line", "pbx-01\npbx-02\n", {"pbx-01", "pbx-02"}},
      {"no newline at the end", "pbx-01\npbx-02", {"pbx-01", "pbx-02"}},
      {"comment lines", "# fleet\n  # indented\n\t#tabbed\npbx-01\n", {"pbx-01"}},
      {"a comment after a blank", "pbx-01 # main\npbx-02\t#spare\n", {"pbx-01", "pbx-02"}},
      {"a # inside an id", "pbx#2\npbx#3 # third\n", {"pbx#2", "pbx#3"}},
      {"blank lines and blanks around",
       "\n  pbx-01  \n\t\n \n\tpbx-02\t\n\n",
       {"pbx-01", "pbx-02"}},
      {"CR LF", "pbx-01\r\npbx-02 \r\n\r\n# c\r\npbx-03 # c\r\n", {"pbx-01", "pbx-02", "pbx-03"}},
      {"a byte-order mark", "\xEF\xBB\xBFpbx-01\npbx-02\n", {"pbx-01", "pbx-02"}},
      {"UTF-8 ids", "узел-01\nノード\n", {"узел-01", "ノード"}},
      {"the file's order, repeats kept",
       "pbx-02\npbx-01\npbx-02\n",
       {"pbx-02", "pbx-01", "pbx-02"}},
  };
  for (const Case& c : cases) {
    NodeListText list = parseNodeList(c.text);
    EXPECT_EQ(list.mistake, "") << c.what;
    // Zero is the default of `line`: only a mistake found in a particular line sets it.
    EXPECT_EQ(list.line, 0u) << c.what;
    EXPECT_EQ(list.ids, c.ids) << c.what;
  }
}

TEST(ParseNodeList, RefusesTheFirstBadIDWithItsLineAndAListOfNone) {
  struct Case {
    std::string what;
    std::string text;
    std::size_t line;
    std::string mistake;
  };
  const Case cases[] = {
      {"a dot", "pbx-01\npbx.02\n", 2, "id \"pbx.02\" не годится для темы"},
      {"two ids on a line", "pbx-01 pbx-02\n", 1, "id \"pbx-01 pbx-02\" не годится для темы"},
      {"a # without a blank before", "# c\npbx-1#x.y\n", 2, "id \"pbx-1#x.y\" не годится для темы"},
      {"lines counted past comments and blanks", "a\n\n# c\n   \nbad\xff\n", 5,
       "id \"bad\\xff\" не в UTF-8"},
      {"lines counted over CR LF", "a\r\n\r\nb*\r\n", 3, "id \"b*\" не годится для темы"},
      {"a CR left inside", "pbx\r\r\n", 1, "id \"pbx\\r\" не годится для темы"},
      {"a control character", "pbx\x01\n", 1, "id \"pbx\\x01\" не годится для темы"},
      {"a comma", "pbx-01,pbx-02\n", 1,
       "id \"pbx-01,pbx-02\" с запятой: в файле по одному id на строку"},
      {"a file named in the file", "pbx-01\n@/etc/more\n", 2,
       "id \"@/etc/more\" начинается с @: файл из файла не читается"},
      {"the first mistake told", "a.b\nc.d\n", 1, "id \"a.b\" не годится для темы"},
      {"no text", "", 0, "ни одного id"},
      {"comments and blanks alone", "# none yet\n\n  \r\n\t# later\n", 0, "ни одного id"},
      {"a byte-order mark alone", "\xEF\xBB\xBF\n", 0, "ни одного id"},
  };
  for (const Case& c : cases) {
    NodeListText list = parseNodeList(c.text);
    EXPECT_EQ(list.mistake, c.mistake) << c.what;
    EXPECT_EQ(list.line, c.line) << c.what;
    // Holds even where good ids came before the bad one, as in "pbx-01\npbx.02\n": the parser
    // returns a fresh result, not the ids gathered so far.
    EXPECT_TRUE(list.ids.empty()) << c.what;
  }
}

TEST(FileErrorReason, SaysTheCommonOnesInTheWatchersWords) {
  struct Case {
    int error;
    std::string reason;
  };
  const Case cases[] = {
      {ENOENT, "нет такого файла"},       {EACCES, "нет прав на чтение"},
      {EPERM, "нет прав на чтение"},      {EISDIR, "это каталог, а не файл"},
      {ENOTDIR, "часть пути не каталог"}, {ELOOP, "петля символических ссылок"},
  };
  for (const Case& c : cases) EXPECT_EQ(fileErrorReason(c.error), c.reason) << c.error;
  // rfind from position 0 can match only at the start, so this is a prefix check. What follows
  // comes from strerror, whose text depends on the platform.
  EXPECT_EQ(fileErrorReason(EIO).rfind("не читается: ", 0), 0u) << fileErrorReason(EIO);
}

// A directory of this process alone: ctest runs the unit tests side by side.
class NodeListFile : public ::testing::Test {
 protected:
  NodeListFile()
      : dir_(std::filesystem::path(::testing::TempDir()) /
             ("node-list-test-" + std::to_string(getpid()))) {
    // Clears what a process with the same id may have left by ending before its destructor ran; a
    // directory that is not there is no error to remove_all.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~NodeListFile() override { std::filesystem::remove_all(dir_); }

  // Binary mode keeps CR and LF as given. The stream is a temporary, closed at the end of its
  // statement, so the text is in the file before the path is returned.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string path(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

TEST_F(NodeListFile, AppendsTheIDsOfTheFile) {
  std::string file = write("nodes", "# the fleet\npbx-02\r\npbx-03  # spare\n");
  // Starts with an id of its own, to show that the file's ids are added after it and do not
  // replace it.
  Ids ids = {"pbx-01"};
  std::string reason;
  ASSERT_TRUE(readNodeListFile(file, ids, reason)) << reason;
  EXPECT_EQ(ids, (Ids{"pbx-01", "pbx-02", "pbx-03"}));
}

TEST_F(NodeListFile, ReadsAPipe) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string text = "pbx-01\npbx-02\n";
  // The leading :: is needed: inside the fixture a plain write is the helper that makes files.
  ASSERT_EQ(::write(ends[1], text.data(), text.size()), ssize_t(text.size()));
  // The reader stops when read returns 0, which a pipe gives only once its write end is closed;
  // left open, the read below would wait forever.
  close(ends[1]);
  Ids ids;
  std::string reason;
  EXPECT_TRUE(readNodeListFile("/dev/fd/" + std::to_string(ends[0]), ids, reason)) << reason;
  close(ends[0]);
  EXPECT_EQ(ids, (Ids{"pbx-01", "pbx-02"}));
}

TEST_F(NodeListFile, RefusesWhatCannotBeReadOrHoldsAMistakeNamingTheFile) {
  std::string plain = write("plain", "pbx-01\n");
  std::string bad = write("bad", "pbx-01\n# c\npbx.03\n");
  std::string empty = write("empty", "");
  std::string commented = write("commented", "# pbx-01\n");
  struct Case {
    std::string path;
    std::string reason;
  };
  // path("") joins an empty name and so gives the directory itself with a trailing slash: it opens
  // for reading, and the refusal comes from the S_ISDIR check in readAll.
  const Case cases[] = {
      {path("none"), path("none") + ": нет такого файла"},
      {path(""), path("") + ": это каталог, а не файл"},
      {plain + "/nodes", plain + "/nodes: часть пути не каталог"},
      {bad, bad + ":3: id \"pbx.03\" не годится для темы"},
      {empty, empty + ": ни одного id"},
      {commented, commented + ": ни одного id"},
      {"", "нет имени файла после @"},
  };
  for (const Case& c : cases) {
    Ids ids = {"pbx-09"};
    std::string reason;
    EXPECT_FALSE(readNodeListFile(c.path, ids, reason)) << c.path;
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(ids, (Ids{"pbx-09"})) << c.path;
  }
}

// 16 MiB is taken whole and a byte more is refused, from a file by its size
// and from a device without end by what it gave.
TEST_F(NodeListFile, RefusesMoreThanSixteenMiB) {
  // Spelled out here and not taken from kMaxNodeListBytes, so raising or lowering that constant
  // fails this test.
  constexpr std::size_t kLimit = 16 * 1024 * 1024;
  std::string id = "pbx-01\n";
  // Seven bytes of id and 16777209 newlines make exactly 16777216 bytes; the newlines are blank
  // lines, so one id comes out.
  std::string full = write("full", id + std::string(kLimit - id.size(), '\n'));
  Ids ids;
  std::string reason;
  EXPECT_TRUE(readNodeListFile(full, ids, reason)) << reason;
  EXPECT_EQ(ids, (Ids{"pbx-01"}));

  std::string over = write("over", id + std::string(kLimit - id.size() + 1, '\n'));
  // /dev/zero is no regular file, so its size is not consulted: 256 full reads of 65536 bytes
  // reach the limit exactly, and the next one passes it.
  for (const std::string& file : {over, std::string("/dev/zero")}) {
    Ids none;
    EXPECT_FALSE(readNodeListFile(file, none, reason)) << file;
    EXPECT_EQ(reason, file + ": файл больше 16 MiB");
    EXPECT_TRUE(none.empty()) << file;
  }
}

TEST_F(NodeListFile, RefusesAFileWithoutTheRightToReadIt) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file of any mode";
  std::string file = write("private", "pbx-01\n");
  // Deleting a file needs rights on its directory, not on the file, so the fixture can still clean
  // up after this.
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  Ids ids;
  std::string reason;
  EXPECT_FALSE(readNodeListFile(file, ids, reason));
  EXPECT_EQ(reason, file + ": нет прав на чтение");
}

}  // namespace
}  // namespace emu
