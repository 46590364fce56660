// The state of the watcher's own connection, as the views show it.

#pragma once

#include <string_view>

namespace emu {

// kNoServer: no connection yet, the servers away since the start; the
// client keeps trying as it does after a lost connection. kStreamFault:
// connected, but the stream gives no records (its consumer is gone, or its
// heartbeats stopped); the watcher keeps trying, and sees nothing meanwhile.
enum class LinkState { kConnected, kReconnecting, kNoServer, kStreamFault };

// "подключено", "переподключение", "нет соединения".
constexpr std::string_view linkStateText(LinkState state) {
  switch (state) {
    case LinkState::kConnected: return "подключено";
    case LinkState::kReconnecting: return "переподключение";
    case LinkState::kNoServer: return "нет соединения";
    case LinkState::kStreamFault: return "поток не отдаёт записи";
  }
  return "";
}

// "connected", "reconnecting", "no-server", for the JSON events.
constexpr std::string_view linkStateToken(LinkState state) {
  switch (state) {
    case LinkState::kConnected: return "connected";
    case LinkState::kReconnecting: return "reconnecting";
    case LinkState::kNoServer: return "no-server";
    case LinkState::kStreamFault: return "stream-fault";
  }
  return "";
}

}  // namespace emu
