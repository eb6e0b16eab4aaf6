/* The runtime's waits, cut at the page's deadline.

   Relies on the runtime's internals: the runtime and its extensions wait
   through the C library's poll (sockets, streams), nanosleep (sleep,
   usleep, time_sleep_until), semop (sem_acquire) and waitpid (exec,
   proc_close, pclose), each called through their import tables, and they
   wait again when such a call is interrupted. The import patching counts
   the slots it set: where none were found at start the owner is told by
   the start notice, and socket time-outs are capped at the time limit
   instead (PageWatcher.c). */

#include "BridgeUnits.h"

#include <errno.h>
#include <limits.h>
#include <stdatomic.h>
#include <sys/wait.h>

pid_t page_waitpid(pid_t pid, int *status, int options) {
  for (;;) {
    const pid_t reaped = waitpid(pid, status, options);
    if (reaped > 0)
      forget_child(reaped);
    if (reaped != -1 || errno != EINTR || pid <= 0 || !page_running || !end_page_if_overtime())
      return reaped;
    /* Ended now, it is reaped by the next wait without delay. */
    end_child(pid);
  }
}

int page_nanosleep(const struct timespec *wanted, struct timespec *left) {
  const int slept = nanosleep(wanted, left);
  /* Over with the page's time: the caller sees the sleep done, and the page
     ends at its next step. */
  if (slept != 0 && errno == EINTR && page_running && end_page_if_overtime())
    return 0;
  return slept;
}

int page_semop(int set, struct sembuf *operations, size_t count) {
  const int done = semop(set, operations, count);
  if (done != 0 && errno == EINTR && page_running && end_page_if_overtime())
    errno = EAGAIN; /* as a wait that may not block: given up quietly */
  return done;
}

int page_poll(struct pollfd *fds, nfds_t count, int timeout) {
  const int64_t deadline = page_running ? atomic_load(&page_deadline) : 0;
  if (!deadline)
    return poll(fds, count, timeout);
  const int64_t left_ms = (deadline - monotonic_ns() + 999999) / 1000000;
  if (left_ms <= 0) {
    end_page_if_overtime();
    for (nfds_t i = 0; i < count; ++i)
      fds[i].revents = 0;
    return 0;
  }
  if (timeout >= 0 && timeout <= left_ms)
    return poll(fds, count, timeout);
  const int ready = poll(fds, count, left_ms > INT_MAX ? INT_MAX : (int)left_ms);
  /* Cut short by the deadline: the caller sees its wait time out, and the
     page ends at its next step. */
  if (ready == 0)
    end_page_if_overtime();
  return ready;
}
