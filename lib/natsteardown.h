// Ending a connection that has subscriptions, in the one order this client
// version (libnats 3.4.1) survives while messages still arrive.
//
// The connection's reader thread looks a message's subscription up, lets go
// of the lookup's lock and only then locks the subscription; it holds no
// reference meanwhile. A subscription unsubscribed and destroyed in that gap
// is freed under the reader, which then locks freed memory: under a flood
// that corrupts the heap, crashes, or hangs the reader for good and the
// connection's destroy with it, joining it. Closing the connection first
// joins the reader, so nothing can reach a subscription when it is freed.

#pragma once

#include <span>

typedef struct __natsConnection natsConnection;
typedef struct __natsSubscription natsSubscription;

namespace emu {

// Closes `connection` (joining its reader), then destroys `subscriptions`
// and the connection. Null subscriptions are skipped.
void closeThenDestroy(natsConnection* connection,
                      std::span<natsSubscription* const> subscriptions);

}  // namespace emu
