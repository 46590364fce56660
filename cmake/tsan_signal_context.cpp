// Built into each program by ThreadSanitizer builds only.
//
// The ThreadSanitizer runtime of GCC 12 makes a thread's record of pending
// signals at the thread's first blocking call. A signal that comes while the
// record is being made goes into a second record, which the first then
// replaces, and the signal is lost: a program stopped with SIGINT right
// after its first output line, before its main thread had ever blocked,
// sometimes never saw the signal. One blocking call before main() makes the
// record while no handler of the program's is installed yet, so no signal
// can be lost that way.

#include <poll.h>

namespace {

[[maybe_unused]] const int signalRecordMade = ::poll(nullptr, 0, 0);

}  // namespace
