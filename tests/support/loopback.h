// Loopback TCP for the tests: addresses, free ports, and waiting for or
// standing in for a listener.

#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace emu::testing {

// 127.0.0.1:port as a socket address.
sockaddr_in loopbackAddress(int port);

// A loopback TCP port nobody listens on at the moment of asking.
int freeLoopbackPort();

// `count` such ports, all different.
std::vector<int> distinctFreePorts(std::size_t count);

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool waitListening(int port, std::chrono::milliseconds timeout);

// Takes one call on `port` and hangs up at once: it shows the moment a
// reconnecting client made an attempt. False when nobody called in time.
bool answerOneCallAndHangUp(int port, std::chrono::milliseconds timeout);

}  // namespace emu::testing
