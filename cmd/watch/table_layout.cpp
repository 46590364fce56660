#include "cmd/watch/table_layout.h"

#include <algorithm>
#include <unordered_set>

#include "lib/utf8.h"

namespace emu {

namespace {

bool startsCodePoint(char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }

// The first `columns` display columns of `text`.
std::string_view headOf(std::string_view text, std::size_t columns) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!startsCodePoint(text[i])) continue;
    if (w == columns) return text.substr(0, i);
    ++w;
  }
  return text;
}

// The last `columns` display columns of `text`.
std::string_view tailOf(std::string_view text, std::size_t columns) {
  std::size_t w = 0;
  std::size_t start = text.size();
  while (start > 0 && w < columns) {
    --start;
    if (startsCodePoint(text[start])) ++w;
  }
  return text.substr(start);
}

// `id` in `width` columns, keeping `tail` columns of its end after the mark.
std::string cutAt(std::string_view id, std::size_t width, std::size_t tail) {
  if (displayWidth(id) <= width) return std::string(id);
  std::size_t head = width - displayWidth(kCutMark) - tail;
  std::string out(headOf(id, head));
  out += kCutMark;
  out += tailOf(id, tail);
  return out;
}

bool allDistinct(const std::vector<std::string>& texts) {
  std::unordered_set<std::string_view> seen;
  for (const std::string& t : texts) {
    if (!seen.insert(t).second) return false;
  }
  return true;
}

// The cut of every id with `tail` columns of its end kept.
std::vector<std::string> cutAll(std::span<const std::string> ids, std::size_t width,
                                std::size_t tail) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) out.push_back(cutAt(id, width, tail));
  return out;
}

}  // namespace

NameColumn cutNames(std::span<const std::string> ids, std::size_t width) {
  std::size_t longest = 0;
  for (const std::string& id : ids) longest = std::max(longest, displayWidth(id));
  width = std::max<std::size_t>(width, 3);
  for (; width < longest; ++width) {
    std::size_t room = width - displayWidth(kCutMark);
    // Ends tell ids apart as often as starts do (-a and -b, dc1 and dc2):
    // a third of the room goes to the end first, then every other share.
    std::vector<std::size_t> tails{room / 3};
    for (std::size_t t = 0; t < room; ++t) {
      if (t != room / 3) tails.push_back(t);
    }
    for (std::size_t tail : tails) {
      std::vector<std::string> shown = cutAll(ids, width, tail);
      if (allDistinct(shown)) return {width, std::move(shown)};
    }
  }
  std::vector<std::string> shown(ids.begin(), ids.end());
  return {longest, std::move(shown)};
}

std::vector<bool> columnsShown(std::span<const LayoutColumn> columns, std::size_t width,
                               std::size_t gap) {
  std::vector<bool> shown(columns.size(), true);
  auto total = [&] {
    std::size_t sum = 0, count = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (!shown[i]) continue;
      sum += columns[i].width;
      ++count;
    }
    return sum + (count > 0 ? (count - 1) * gap : 0);
  };
  std::vector<std::size_t> byKeep(columns.size());
  for (std::size_t i = 0; i < byKeep.size(); ++i) byKeep[i] = i;
  std::stable_sort(byKeep.begin(), byKeep.end(),
                   [&](std::size_t a, std::size_t b) { return columns[a].keep < columns[b].keep; });
  for (std::size_t i : byKeep) {
    if (total() <= width) break;
    if (columns[i].keep != kAlwaysKept) shown[i] = false;
  }
  return shown;
}

std::string fitText(std::string_view text, std::size_t width) {
  std::string out(headOf(text, width));
  std::size_t w = displayWidth(out);
  out.append(width - w, ' ');
  return out;
}

}  // namespace emu
