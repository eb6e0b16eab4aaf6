#pragma once
// The splash of both programs' start-up.

class QWidget;

namespace controls {

// Shows the window and runs the event loop until it has been up for at least
// minimumMs: it paints, and what the loop has queued runs meanwhile, the loop
// sleeping between events. Returns early when the program quits meanwhile
// (a shutdown signal): from then on until the main loop runs, every event
// loop returns at once, and waiting on would spin.
void ShowForAtLeast(QWidget *window, int minimumMs);

} // namespace controls
