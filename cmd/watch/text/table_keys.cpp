/*
 * Turns one key at a time into a change of the view, without drawing or touching a terminal.
 * applyKey checks its modes in a fixed order: the quit key, then a filter being typed, then the
 * help, then the ordinary keys, so one byte can be filter text, a way out of the help or a
 * command. Moves don't know how many nodes there are; they shift the first row freely and rely on
 * the table to clamp it and to supply the page size.
 */
#include "cmd/watch/text/table_keys.h"

#include "lib/utf8.h"

namespace emu {

namespace {

// The largest index there is, meaning "as far down as possible"; the table's clamp turns it into
// the last page.
constexpr std::size_t kLast = static_cast<std::size_t>(-1);

// Must list the same cycle as nextOrder, reversed, or `<` would no longer undo `>`.
SortOrder previousOrder(SortOrder order) {
  switch (order) {
    case SortOrder::kWorst: return SortOrder::kAge;
    case SortOrder::kId: return SortOrder::kWorst;
    case SortOrder::kRate: return SortOrder::kId;
    case SortOrder::kAge: return SortOrder::kRate;
  }
  return SortOrder::kWorst;
}

SortOrder nextOrder(SortOrder order) {
  switch (order) {
    case SortOrder::kWorst: return SortOrder::kId;
    case SortOrder::kId: return SortOrder::kRate;
    case SortOrder::kRate: return SortOrder::kAge;
    case SortOrder::kAge: return SortOrder::kWorst;
  }
  return SortOrder::kWorst;
}

// The filter less its last character, a whole code point.
void dropLastCharacter(std::string& text) {
  // UTF-8 continuation bytes are 10xxxxxx, so bytes go until a lead byte has gone: for d1 83, 83
  // is popped and the loop goes on, then d1 is popped and it stops.
  while (!text.empty()) {
    bool continuation = (static_cast<unsigned char>(text.back()) & 0xc0) == 0x80;
    text.pop_back();
    if (!continuation) return;
  }
}

void editFilter(TableView& view, const TableKey& key) {
  switch (key.kind) {
    // Returns before the reset below: the filter is unchanged, so the scroll position still holds.
    case TableKey::Kind::kEnter: view.editing = false; return;
    case TableKey::Kind::kEscape:
      view.editing = false;
      view.filter.clear();
      break;
    case TableKey::Kind::kBackspace: dropLastCharacter(view.filter); break;
    case TableKey::Kind::kText:
      // The cast matters where char is signed: bytes of a Cyrillic letter would be negative there
      // and be dropped as control bytes.
      if (static_cast<unsigned char>(key.text) < 0x20 || key.text == 0x7f) return;
      view.filter += key.text;
      break;
    default: return;
  }
  view.first = 0;
}

void move(TableView& view, const TableKey& key) {
  // A page of 0 would leave PgUp and PgDn without effect.
  std::size_t page = view.page > 0 ? view.page : 1;
  switch (key.kind) {
    case TableKey::Kind::kUp: view.first = view.first > 0 ? view.first - 1 : 0; break;
    case TableKey::Kind::kDown: view.first = view.first == kLast ? kLast : view.first + 1; break;
    case TableKey::Kind::kPageUp: view.first = view.first > page ? view.first - page : 0; break;
    case TableKey::Kind::kPageDown:
      // Compares before adding, as the sum could wrap round to a small index.
      view.first = view.first > kLast - page ? kLast : view.first + page;
      break;
    case TableKey::Kind::kHome: view.first = 0; break;
    case TableKey::Kind::kEnd: view.first = kLast; break;
    default: break;
  }
}

}  // namespace

std::string_view sortOrderName(SortOrder order) {
  switch (order) {
    case SortOrder::kWorst: return "худшие";
    case SortOrder::kId: return "id";
    case SortOrder::kRate: return "зап/с";
    case SortOrder::kAge: return "возраст";
  }
  return "";
}

void startFilter(TableView& view) {
  view.editing = true;
  view.filter.clear();
  view.first = 0;
}

void sortBy(TableView& view, SortOrder order) {
  view.sort = order;
  view.first = 0;
}

bool applyKey(TableView& view, const TableKey& key) {
  // Stands ahead of the editing check so that this key quits even in the middle of a filter.
  if (key.kind == TableKey::Kind::kQuit) return false;
  if (view.editing) {
    editFilter(view, key);
    return true;
  }
  if (view.help) {
    // Any key but q leaves the help for the table.
    view.help = false;
    return !(key.kind == TableKey::Kind::kText && (key.text == 'q' || key.text == 'Q'));
  }
  if (key.kind == TableKey::Kind::kHelp) {
    view.help = true;
    return true;
  }
  if (key.kind == TableKey::Kind::kEscape) {
    view.filter.clear();
    view.first = 0;
    return true;
  }
  if (key.kind == TableKey::Kind::kFilter) {
    startFilter(view);
    return true;
  }
  if (key.kind != TableKey::Kind::kText) {
    move(view, key);
    return true;
  }
  switch (key.text) {
    case 'q':
    case 'Q': return false;
    case '/':
    case '\\': startFilter(view); return true;
    case 's':
    case 'S':
    case '>':
    case '.': sortBy(view, nextOrder(view.sort)); return true;
    case '<':
    case ',': sortBy(view, previousOrder(view.sort)); return true;
    case 'h':
    case '?': view.help = true; return true;
    default: return true;
  }
}

}  // namespace emu
