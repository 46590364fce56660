# Debian's usual hardening for every program built here, so that the
# binaries the tests run are the ones the package ships: fortified libc
# calls, stack protector, position-independent executables, and relocations
# resolved at start-up and then made read-only.
#
# The sanitizer and fuzz builds go without it: AddressSanitizer replaces the
# checks that fortification and the stack protector add, ThreadSanitizer
# wants its own instrumentation alone, and they never ship.
# EMULATOR_HARDENED tells which kind of build this is.

set(EMULATOR_HARDENED OFF)
if(EMULATOR_SANITIZE OR EMULATOR_FUZZ OR EMULATOR_THREAD_SANITIZE)
  return()
endif()
set(EMULATOR_HARDENED ON)

# Fortified calls need the optimizer; an unoptimized build would only get a
# warning from glibc for each source file. The level is undefined first, so
# that one already given in CXXFLAGS is replaced rather than redefined.
add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
add_compile_options(-fstack-protector-strong)
add_link_options(-Wl,-z,relro -Wl,-z,now)

# Position-independent executables, the static library they link built
# with -fPIE as well: CMake's POSITION_INDEPENDENT_CODE would build it with
# -fPIC, which keeps calls between its functions from being inlined.
add_compile_options(-fPIE)
add_link_options(-pie)
