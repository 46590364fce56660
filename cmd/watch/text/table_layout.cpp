#include "cmd/watch/text/table_layout.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "lib/utf8.h"

namespace emu {

namespace {

bool startsCodePoint(char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }

// Where each code point of `text` starts and the columns it takes; a stray
// byte stands alone, one column wide, and an escape as the ids are shown
// with (`\u202e`, `\xff`, `\"`) is one piece, never cut in its middle.
struct Glyph {
  std::size_t at;
  std::size_t width;
};

// The length of the escape at the start of `text`, or 0 for none.
std::size_t escapeLength(std::string_view text) {
  if (text.size() < 2 || text[0] != '\\') return 0;
  auto hex = [&](std::size_t from, std::size_t count) {
    if (text.size() < from + count) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  };
  if (text[1] == 'u' && hex(2, 4)) return 6;
  if (text[1] == 'U' && hex(2, 8)) return 10;
  if (text[1] == 'x' && hex(2, 2)) return 4;
  return 2;
}

std::vector<Glyph> glyphsOf(std::string_view text) {
  std::vector<Glyph> glyphs;
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t escape = escapeLength(text.substr(i)); escape > 0) {
      glyphs.push_back({i, escape});
      i += escape;
      continue;
    }
    std::size_t n = utf8SequenceLength(text.substr(i));
    glyphs.push_back({i, n == 0 ? 1 : codePointWidth(codePointOf(text.substr(i), n))});
    i += n == 0 ? 1 : n;
  }
  return glyphs;
}

// The most of the start of `text` that takes at most `columns` columns: a
// wide character that would cross the edge is left out whole.
std::string_view headOf(std::string_view text, std::size_t columns) {
  std::size_t w = 0;
  for (const Glyph& g : glyphsOf(text)) {
    if (w + g.width > columns) return text.substr(0, g.at);
    w += g.width;
  }
  return text;
}

// The most of the end of `text` that takes at most `columns` columns.
std::string_view tailOf(std::string_view text, std::size_t columns) {
  std::vector<Glyph> glyphs = glyphsOf(text);
  std::size_t w = 0;
  std::size_t start = text.size();
  for (auto g = glyphs.rbegin(); g != glyphs.rend(); ++g) {
    if (w + g->width > columns) break;
    w += g->width;
    start = g->at;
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

// How many whole code points two texts share at their start.
std::size_t sharedHead(std::string_view a, std::string_view b) {
  std::size_t n = static_cast<std::size_t>(
      std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first -
      a.begin());
  // A code point the first difference falls in is not shared.
  while (n > 0 &&
         ((n < a.size() && !startsCodePoint(a[n])) || (n < b.size() && !startsCodePoint(b[n])))) {
    --n;
  }
  return displayWidth(a.substr(0, n));
}

// How many whole code points two texts share at their end.
std::size_t sharedTail(std::string_view a, std::string_view b) {
  std::size_t n = static_cast<std::size_t>(
      std::mismatch(a.rbegin(), a.rbegin() + std::min(a.size(), b.size()), b.rbegin()).first -
      a.rbegin());
  while (n > 0 && (!startsCodePoint(a[a.size() - n]) || !startsCodePoint(b[b.size() - n]))) --n;
  return displayWidth(a.substr(a.size() - n));
}

// Two ids longer than the column, and the code points they share at each
// end: while both are cut they read the same with any tail of at most
// `tail` columns that leaves a head of at most `head`.
struct LikePair {
  std::size_t shorter;  // the width of the shorter id
  std::size_t head;
  std::size_t tail;
};

std::vector<LikePair> likePairs(std::span<const std::string> ids,
                                const std::vector<std::size_t>& widths, std::size_t width) {
  std::vector<LikePair> pairs;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (widths[i] <= width) continue;
    for (std::size_t j = i + 1; j < ids.size(); ++j) {
      if (widths[j] <= width) continue;
      pairs.push_back(
          {std::min(widths[i], widths[j]), sharedHead(ids[i], ids[j]), sharedTail(ids[i], ids[j])});
    }
  }
  return pairs;
}

// For each tail at `width`, whether two ids that are both cut would read the
// same with it. What a cut id shares with one shown whole is left to the
// last comparison of the texts themselves: that takes a whole id holding the
// cut mark.
std::vector<bool> tailsThatJoin(const std::vector<LikePair>& pairs, std::size_t width,
                                std::size_t room) {
  std::vector<int> starts(room + 1, 0);
  for (const LikePair& p : pairs) {
    if (p.shorter <= width) continue;
    // The heads match when room - tail <= p.head, the tails when tail <= p.tail.
    std::size_t from = room > p.head ? room - p.head : 0;
    std::size_t to = std::min(p.tail, room - 1);
    if (from > to) continue;
    ++starts[from];
    --starts[to + 1];
  }
  std::vector<bool> joined(room);
  int open = 0;
  for (std::size_t t = 0; t < room; ++t) {
    open += starts[t];
    joined[t] = open > 0;
  }
  return joined;
}

}  // namespace

NameColumn cutNames(std::span<const std::string> ids, std::size_t width) {
  std::vector<std::size_t> widths;
  widths.reserve(ids.size());
  for (const std::string& id : ids) widths.push_back(displayWidth(id));
  std::size_t longest = widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end());
  width = std::max<std::size_t>(width, 3);
  // Ids the same in full read the same at any width.
  std::vector<std::string> whole(ids.begin(), ids.end());
  if (width >= longest || !allDistinct(whole)) return {longest, std::move(whole)};

  // What each pair shares is found once: trying every cut of every id at
  // every width costs too much once ids run to thousands of characters.
  std::vector<LikePair> pairs = likePairs(ids, widths, width);
  for (; width < longest; ++width) {
    std::size_t room = width - displayWidth(kCutMark);
    std::vector<bool> joined = tailsThatJoin(pairs, width, room);
    // Ends tell ids apart as often as starts do (-a and -b, dc1 and dc2):
    // a third of the room goes to the end first, then every other share.
    std::vector<std::size_t> tails{room / 3};
    for (std::size_t t = 0; t < room; ++t) {
      if (t != room / 3) tails.push_back(t);
    }
    for (std::size_t tail : tails) {
      if (joined[tail]) continue;
      std::vector<std::string> shown = cutAll(ids, width, tail);
      if (allDistinct(shown)) return {width, std::move(shown)};
    }
  }
  return {longest, std::move(whole)};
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
