// The emulator's command line: its three options with their defaults and
// usage texts, defined once for the program, its tests and its fuzzer.

#pragma once

#include <string>

#include "lib/duration.h"
#include "lib/flags.h"

namespace emu {

struct Options {
  std::string scenario = "normal";
  std::string natsURL = "nats://127.0.0.1:4222";
  Duration interval = 5 * kSecond;
};

// Defines -scenario, -nats and -interval on `flags`, each storing into its
// member of `options`, which must outlive `flags`. The usage of -scenario
// lists the scenario table's names.
void defineOptions(FlagSet& flags, Options& options);

}  // namespace emu
