// NATS subjects as sets of subjects: whether one subject, wildcards and
// all, takes in every subject another takes in. A stream that is to keep
// what a subscriber watches must hold each of its subjects.

#pragma once

#include <string_view>

namespace emu {

// Whether every subject that `subject` matches is matched by `filter`. Both
// are dot-separated tokens, where "*" stands for any one token and ">", as
// the last token, for one or more. "korvo.>" covers "korvo.metrics.>" and
// "korvo.metrics.pbx-01"; "korvo.*" covers neither, and "korvo.metrics.*"
// does not cover "korvo.metrics.>".
bool subjectCovers(std::string_view filter, std::string_view subject);

}  // namespace emu
