# What every program of the tree gets beside its own sources. Each program's
# CMakeLists calls emulator_program() on its executable; the top-level build
# and the benchmark's build both include this file.

# Under ThreadSanitizer: the start-up call that keeps the runtime from losing
# an early stop signal (see tsan_signal_context.cpp).
function(emulator_program target)
  if(EMULATOR_THREAD_SANITIZE)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tsan_signal_context.cpp)
  endif()
endfunction()
