// What a nats-server tells on its monitoring port (http: in its config):
// its answers, and the few facts the tests read from them.

#pragma once

#include <string>

namespace emu::testing {

// The body of one GET on a server's monitoring port; empty when the server
// does not answer within two seconds.
std::string monitor(int port, const std::string& path);

// A number member of a monitoring answer; -1 when it is not there.
long long jsonNumber(const std::string& body, const std::string& key);

// How many connections of this server are the emulator's, by the name its
// connection gives; -1 when the server does not answer.
long long publishersOn(int monitorPort);

// Whether a route of this server carries a subscription to `subject`, that
// is, whether the server knows of a subscriber on another member.
bool routesCarry(int monitorPort, const std::string& subject);

// The server's number for the connection of `user`, the one the client
// reports errors with; -1 when there is none.
long long connectionNumberOf(int monitorPort, const std::string& user);

}  // namespace emu::testing
