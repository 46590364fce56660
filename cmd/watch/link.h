// The state of the watcher's own connection, as the views show it.

#pragma once

#include <string_view>

namespace emu {

enum class LinkState { kConnected, kReconnecting, kClosed };

// "подключено", "переподключение", "закрыто".
constexpr std::string_view linkStateText(LinkState state) {
  switch (state) {
    case LinkState::kConnected: return "подключено";
    case LinkState::kReconnecting: return "переподключение";
    case LinkState::kClosed: return "закрыто";
  }
  return "";
}

// "connected", "reconnecting", "closed", for the JSON events.
constexpr std::string_view linkStateToken(LinkState state) {
  switch (state) {
    case LinkState::kConnected: return "connected";
    case LinkState::kReconnecting: return "reconnecting";
    case LinkState::kClosed: return "closed";
  }
  return "";
}

}  // namespace emu
