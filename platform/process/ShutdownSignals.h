#pragma once
// SIGTERM, SIGINT and SIGHUP: the signals that ask a program to end. The
// first of them begins an orderly shutdown; a second, of whichever kind,
// ends the process at once, also while the first one's shutdown hangs.

namespace platform {

// From now on the first of the three to come gives all three their default
// action, then calls handler (which must be async-signal-safe). The other two
// are held back until that is done, so none of them can slip past to the
// handler a second time.
void catchShutdownSignals(void (*handler)(int));

// All three back to their default action.
void releaseShutdownSignals();

} // namespace platform
