// The texts the log shows for what the NATS client reports.

#pragma once

#include <string>
#include <string_view>

namespace emu {

// The text for a client status code (a natsStatus value): the texts users of
// NATS clients know ("nats: no servers available for connection", ...), else
// "nats: " and the library's own text in lower case.
std::string natsErrorText(int status);

// The text for a failed connect: natsErrorText(status), and for a TLS
// failure the reason the client's detail gives (`lastError`, as
// nats_GetLastError returns it: "(conn.c:733): SSL handshake error:
// 62:hostname mismatch:...") after a colon, since "ssl error" alone does not
// tell an untrusted certificate from a wrong host name.
std::string connectErrorText(int status, std::string_view lastError);

// The line for an error the server reports outside any call:
// "nats: <server text> on connection [<id>]\n".
std::string asyncErrorLine(std::string_view serverText, unsigned long long connectionID);

}  // namespace emu
