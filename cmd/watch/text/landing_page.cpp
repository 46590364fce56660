#include "cmd/watch/text/landing_page.h"

#include <string_view>

namespace emu {
namespace {

// `text` safe as HTML text or a quoted attribute's value.
std::string htmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// The charset is declared first in the head, as a browser looks for it
// only in the page's first 1024 bytes; the server's Content-Type says it
// too, but a page saved to disk keeps only this.
std::string landingPage(const WatchMetrics& m) {
  return "<!DOCTYPE html>\n"
         "<html lang=\"ru\">\n"
         "<head>\n"
         "<meta charset=\"utf-8\">\n"
         "<title>emulator-watch</title>\n"
         "</head>\n"
         "<body>\n"
         "<h1>emulator-watch</h1>\n"
         "<p>Версия " +
         htmlEscaped(m.version) +
         "</p>\n"
         "<ul>\n"
         "<li><a href=\"metrics\">/metrics</a> — метрики в формате Prometheus</li>\n"
         "<li><a href=\"-/healthy\">/-/healthy</a> — жив ли наблюдатель</li>\n"
         "</ul>\n"
         "</body>\n"
         "</html>\n";
}

}  // namespace emu
