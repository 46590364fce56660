// Bench tools have nothing to fall back on when the client fails: they say
// which step failed and stop, and the bench script reports the missing figure.

#pragma once

#include <nats/nats.h>

#include <cstdio>
#include <cstdlib>

namespace bench {

inline void check(natsStatus s, const char* step) {
  if (s == NATS_OK) return;
  std::fprintf(stderr, "%s: %s\n", step, natsStatus_GetText(s));
  std::exit(1);
}

}  // namespace bench
