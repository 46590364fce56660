#include "lib/natsteardown.h"

#include <nats/nats.h>

namespace emu {

void closeThenDestroy(natsConnection* connection,
                      std::span<natsSubscription* const> subscriptions) {
  natsConnection_Close(connection);
  for (natsSubscription* subscription : subscriptions) natsSubscription_Destroy(subscription);
  natsConnection_Destroy(connection);
}

}  // namespace emu
