// The C client calls into this program on threads of its own, and a C++
// exception must never unwind through its frames: it would end the process
// through std::terminate, without a word of why. So every callback the
// client is given runs its body through guarded(), which is noexcept: what
// escapes the body is a run-time fault of the program, logged in the
// logger's fatal form with the name of the callback, and the process ends.

#pragma once

#include <exception>
#include <string_view>
#include <utility>

namespace emu {

// Logs "внутренняя ошибка в <callback>: <what>" and ends the process with
// kExitFailure.
[[noreturn]] void fatalInCallback(std::string_view callback, std::string_view what) noexcept;

template <typename Body>
auto guarded(std::string_view callback, Body&& body) noexcept -> decltype(body()) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    fatalInCallback(callback, e.what());
  } catch (...) {
    fatalInCallback(callback, "исключение неизвестного типа");
  }
}

}  // namespace emu
