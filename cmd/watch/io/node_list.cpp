#include "cmd/watch/io/node_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/quote.h"
#include "lib/utf8.h"

namespace emu {

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A subject token holds no dot, blank or wildcard; a control character
// would pass NATS but is no name an operator meant, and shows as nothing.
bool subjectTokenValid(std::string_view id) {
  if (id.find_first_of(". *>") != std::string_view::npos) return false;
  return std::none_of(id.begin(), id.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// An id is the operator's own text, shown in labels and views as it is:
// bytes outside UTF-8 there are a slip.
bool validUTF8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = utf8SequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

// The id a line holds, or empty for a blank or comment line: the text
// before a # that starts the line or follows a blank, trimmed of blanks
// and of the CR a Windows line ends with.
std::string_view idOfLine(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::size_t start = line.find_first_not_of(kBlanks);
  if (start == std::string_view::npos || line[start] == '#') return {};
  line.remove_prefix(start);
  for (std::size_t hash = line.find('#'); hash != std::string_view::npos;
       hash = line.find('#', hash + 1)) {
    if (kBlanks.find(line[hash - 1]) != std::string_view::npos) {
      line = line.substr(0, hash);
      break;
    }
  }
  return line.substr(0, line.find_last_not_of(kBlanks) + 1);
}

// Why an id read from a file is refused, or empty: the check of an id on
// the command line, and what only a file can hold.
std::string fileIDMistake(std::string_view id) {
  if (id.find(',') != std::string_view::npos) {
    return "id " + quoteText(id) + " с запятой: в файле по одному id на строку";
  }
  if (id.starts_with('@')) {
    return "id " + quoteText(id) + " начинается с @: файл из файла не читается";
  }
  return nodeIDMistake(id);
}

// The whole file at `fd`, or false with the reason. A regular file too
// large is refused by its size, unread; of a device or a pipe, whose size
// is not known, reading stops past the largest size taken, so that one
// without end is refused too.
bool readAll(int fd, std::string& text, std::string& reason) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    reason = fileErrorReason(errno);
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    reason = fileErrorReason(EISDIR);
    return false;
  }
  bool tooLarge = S_ISREG(status.st_mode) && std::size_t(status.st_size) > kMaxNodeListBytes;
  char buffer[65536];
  while (!tooLarge) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reason = fileErrorReason(errno);
      return false;
    }
    if (got == 0) return true;
    text.append(buffer, std::size_t(got));
    tooLarge = text.size() > kMaxNodeListBytes;
  }
  reason = "файл больше 16 MiB";
  return false;
}

}  // namespace

std::string nodeIDMistake(std::string_view id) {
  if (!subjectTokenValid(id)) return "id " + quoteText(id) + " не годится для темы";
  if (!validUTF8(id)) return "id " + quoteText(id) + " не в UTF-8";
  return {};
}

NodeListText parseNodeList(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  NodeListText out;
  for (std::size_t number = 1; !text.empty(); ++number) {
    std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view id = idOfLine(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (id.empty()) continue;
    if (std::string mistake = fileIDMistake(id); !mistake.empty()) {
      return {{}, mistake, number};
    }
    out.ids.emplace_back(id);
  }
  if (out.ids.empty()) out.mistake = "ни одного id";
  return out;
}

bool readNodeListFile(std::string_view path, std::vector<std::string>& ids, std::string& reason) {
  if (path.empty()) {
    reason = "нет имени файла после @";
    return false;
  }
  std::string name(path);
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = name + ": " + fileErrorReason(errno);
    return false;
  }
  std::string text;
  bool read = readAll(fd, text, reason);
  close(fd);
  if (!read) {
    reason = name + ": " + reason;
    return false;
  }
  NodeListText list = parseNodeList(text);
  if (!list.mistake.empty()) {
    std::string where = list.line == 0 ? name : name + ":" + std::to_string(list.line);
    reason = where + ": " + list.mistake;
    return false;
  }
  ids.insert(ids.end(), list.ids.begin(), list.ids.end());
  return true;
}

std::string fileErrorReason(int error) {
  switch (error) {
    case ENOENT: return "нет такого файла";
    case EACCES:
    case EPERM: return "нет прав на чтение";
    case EISDIR: return "это каталог, а не файл";
    case ENOTDIR: return "часть пути не каталог";
    case ELOOP: return "петля символических ссылок";
    default: return std::string("не читается: ") + std::strerror(error);
  }
}

}  // namespace emu
