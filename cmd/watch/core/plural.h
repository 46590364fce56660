// Russian plural forms, for every place a count meets a noun: "1 нода",
// "2 ноды", "5 нод", "21 нода", "11 нод".

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace emu {

// The three forms of a noun: for 1 (and 21, 101), for 2–4 (and 22–24), for
// 0, 5–20 and the rest.
struct PluralForms {
  std::string_view one;
  std::string_view few;
  std::string_view many;
};

inline constexpr PluralForms kNodeForms{"нода", "ноды", "нод"};
inline constexpr PluralForms kViolationForms{"нарушение", "нарушения", "нарушений"};
inline constexpr PluralForms kTimeForms{"раз", "раза", "раз"};
inline constexpr PluralForms kByteForms{"байт", "байта", "байт"};
inline constexpr PluralForms kPassForms{"проход", "прохода", "проходов"};

// The form that goes with `n`.
std::string_view pluralForm(std::int64_t n, const PluralForms& forms);

// "5 нод".
std::string countOf(std::int64_t n, const PluralForms& forms);

}  // namespace emu
