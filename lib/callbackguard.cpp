/*
 * Joins the callback's name and the fault into one line and ends through logFatal.
 */
#include "lib/callbackguard.h"

#include <string>

#include "lib/logger.h"

namespace emu {

void fatalInCallback(std::string_view callback, std::string_view what) noexcept {
  std::string message = "внутренняя ошибка в ";
  message += callback;
  message += ": ";
  message += what;
  logFatal(message);
}

}  // namespace emu
