/* The page's time limit, in wall-clock time, and the watcher thread that
   ends a page past it.

   Relies on the runtime's internals: a page ends at its next step with the
   runtime's own time-limit error once EG(timed_out) and EG(vm_interrupt)
   are set, which is what the runtime's own timer does; set_time_limit() and
   max_execution_time reach EG(timeout_seconds) through the ini entry's
   on_modify, which is wrapped here at module start-up; socket waits take
   their time-out from FG(default_socket_timeout) and stream_set_timeout().
   A mismatch shows at start: these fields hold within the runtime's release
   series, which is checked at start-up (PageRun.c); an ini entry or
   function that is not found is left alone (the page then keeps its
   php.ini limit, and the runtime's timer its signal handler); and what the
   import patching could not take over is told to the owner by the start
   notice. */

#include "BridgeUnits.h"

#include <ext/standard/file.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

/* The page's time limit, counted in wall-clock time. The page runs on one
   thread (the one that started the runtime); a watcher thread looks at the
   deadline every kWatchPeriod and, once it has passed, sends that thread
   kOvertimeSignal every period until the page has ended. The handler sets
   the runtime's own time-out flags, so the page ends with the runtime's
   time-limit error at its next step, and, installed without SA_RESTART, it
   also breaks the page out of a blocking call (sleep, a read, a lock). A page
   does no more past its time: shutdown functions and destructors that run
   on are ended the same way. Arming and disarming are two stores, so a short
   page costs no system call. */
#define kWatchPeriodNs (100 * 1000 * 1000LL)
#define kIdleAfterNs (1000 * 1000 * 1000LL)
#define kOvertimeSignal (SIGRTMIN + 4)

static pthread_t page_thread;
pid_t page_tid;
volatile sig_atomic_t page_running;
/* CLOCK_MONOTONIC nanoseconds; 0: no limit, or no page. */
_Atomic int64_t page_deadline;

/* Where the runtime's socket waits could not be taken over (poll below),
   they start again after every interruption, each time for the socket's
   whole time-out. Then a socket's time-out is at most the page's time
   limit, and past the deadline a page waiting in poll is not interrupted
   again once it has been told: its wait ends by that time-out. */
static int socket_waits_capped;

static pthread_t watcher;
static int watcher_started;
static pthread_mutex_t watcher_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t watcher_wake = PTHREAD_COND_INITIALIZER;
static _Atomic int watcher_idle;
static int watcher_stop;

int64_t monotonic_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000000000LL + now.tv_nsec;
}

/* The runtime arms its processor-time timer whenever a limit is set; its
   time-out, if it came while ours is pending, would end the process. */
void stop_runtime_timer(void) {
  static const struct itimerval off;
  setitimer(ITIMER_PROF, &off, NULL);
}

/* A limit the clock cannot count to is no limit. (A second short of it, so
   that rounding a wait up to the deadline cannot overflow either.) */
void set_deadline(zend_long seconds) {
  int64_t deadline = 0;
  if (seconds > 0) {
    const int64_t now = monotonic_ns();
    if ((int64_t)seconds < (INT64_MAX - now) / 1000000000LL)
      deadline = now + (int64_t)seconds * 1000000000LL;
  }
  atomic_store(&page_deadline, deadline);
  /* The watcher sleeps while no page has run for a while. */
  if (deadline && atomic_load(&watcher_idle)) {
    pthread_mutex_lock(&watcher_lock);
    pthread_cond_signal(&watcher_wake);
    pthread_mutex_unlock(&watcher_lock);
  }
}

/* Once the page's time is up: its next step ends it with the runtime's
   time-limit error. True when it is up. */
int end_page_if_overtime(void) {
  const int64_t deadline = atomic_load(&page_deadline);
  if (!page_running || !deadline || monotonic_ns() < deadline)
    return 0;
  zend_atomic_bool_store_ex(&EG(timed_out), true);
  zend_atomic_bool_store_ex(&EG(vm_interrupt), true);
  /* Also when the time runs out where no script step follows, as in the
     request's shutdown. */
  run_aborted = 1;
  return 1;
}

static void on_overtime(int signo) {
  (void)signo;
  const int saved = errno;
  end_page_if_overtime();
  errno = saved;
}

/* True while the page's thread waits in poll. */
static int page_thread_polls(void) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/syscall", (int)page_tid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  char text[32];
  const ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  if (length <= 0)
    return 0;
  text[length] = 0;
  char *end = NULL;
  const long call = strtol(text, &end, 10);
  if (end == text)
    return 0; /* running */
#ifdef SYS_poll
  if (call == SYS_poll)
    return 1;
#endif
#ifdef SYS_ppoll
  if (call == SYS_ppoll)
    return 1;
#endif
  return 0;
}

static void *watch_pages(void *unused) {
  (void)unused;
  int64_t last_busy = monotonic_ns();
  int64_t told = 0; /* the deadline the page was last interrupted for */
  for (;;) {
    const int64_t deadline = atomic_load(&page_deadline);
    const int64_t now = monotonic_ns();
    if (deadline)
      last_busy = now;
    else if (now - last_busy >= kIdleAfterNs) {
      pthread_mutex_lock(&watcher_lock);
      atomic_store(&watcher_idle, 1);
      while (!watcher_stop && !atomic_load(&page_deadline))
        pthread_cond_wait(&watcher_wake, &watcher_lock);
      atomic_store(&watcher_idle, 0);
      const int stop = watcher_stop;
      pthread_mutex_unlock(&watcher_lock);
      if (stop)
        return NULL;
      last_busy = monotonic_ns();
      continue;
    }
    if (deadline && now >= deadline && !(socket_waits_capped && told == deadline && page_thread_polls())) {
      pthread_kill(page_thread, kOvertimeSignal);
      told = deadline;
    }
    pthread_mutex_lock(&watcher_lock);
    const int stop = watcher_stop;
    pthread_mutex_unlock(&watcher_lock);
    if (stop)
      return NULL;
    int64_t wait = kWatchPeriodNs;
    if (deadline > now && deadline - now < wait)
      wait = deadline - now;
    const struct timespec pause = {(time_t)(wait / 1000000000LL), (long)(wait % 1000000000LL)};
    nanosleep(&pause, NULL);
  }
}

int start_watcher(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_overtime;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; /* no SA_RESTART: blocking calls return EINTR */
  if (sigaction(kOvertimeSignal, &action, NULL) != 0)
    return -1;
  page_thread = pthread_self();
  page_tid = (pid_t)syscall(SYS_gettid);
  /* The watcher takes no signal of the program's. */
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const int rc = pthread_create(&watcher, NULL, watch_pages, NULL);
  pthread_sigmask(SIG_SETMASK, &old, NULL);
  if (rc != 0)
    return -1;
  watcher_started = 1;
  return 0;
}

void stop_watcher(void) {
  if (!watcher_started)
    return;
  pthread_mutex_lock(&watcher_lock);
  watcher_stop = 1;
  pthread_cond_signal(&watcher_wake);
  pthread_mutex_unlock(&watcher_lock);
  pthread_join(watcher, NULL);
  watcher_started = 0;
}

void cap_socket_timeout(void) {
  const zend_long cap = EG(timeout_seconds);
  if (socket_waits_capped && page_running && cap > 0 &&
      (FG(default_socket_timeout) < 0 || FG(default_socket_timeout) > cap))
    FG(default_socket_timeout) = cap;
}

static ZEND_INI_MH((*runtime_on_update_socket_timeout));

static ZEND_INI_MH(on_update_socket_timeout) {
  const int result = runtime_on_update_socket_timeout(entry, new_value, mh_arg1, mh_arg2, mh_arg3, stage);
  cap_socket_timeout();
  return result;
}

static zif_handler runtime_stream_set_timeout;

static ZEND_NAMED_FUNCTION(capped_stream_set_timeout) {
  const zend_long cap = EG(timeout_seconds);
  if (socket_waits_capped && page_running && cap > 0 && ZEND_NUM_ARGS() >= 2) {
    zval *seconds = ZEND_CALL_ARG(execute_data, 2);
    const zend_long asked = zval_get_long(seconds);
    if (asked < 0 || asked > cap) {
      zval_ptr_dtor(seconds);
      ZVAL_LONG(seconds, cap);
    }
  }
  runtime_stream_set_timeout(INTERNAL_FUNCTION_PARAM_PASSTHRU);
}

/* set_time_limit() and ini_set() of max_execution_time start the limit
   anew, as the runtime documents; the runtime's own timer stays off. */
static ZEND_INI_MH((*runtime_on_update_timeout));

static ZEND_INI_MH(on_update_timeout) {
  const int result = runtime_on_update_timeout(entry, new_value, mh_arg1, mh_arg2, mh_arg3, stage);
  if (result == SUCCESS && page_running && stage == ZEND_INI_STAGE_RUNTIME) {
    stop_runtime_timer();
    set_deadline(EG(timeout_seconds));
    cap_socket_timeout();
  }
  return result;
}

void cap_socket_waits(void) {
  socket_waits_capped = 1;
  zend_ini_entry *timeout = zend_hash_str_find_ptr(EG(ini_directives), "default_socket_timeout",
                                                   sizeof("default_socket_timeout") - 1);
  if (timeout && timeout->on_modify) {
    runtime_on_update_socket_timeout = timeout->on_modify;
    timeout->on_modify = on_update_socket_timeout;
  }
  zend_internal_function *set_timeout = zend_hash_str_find_ptr(CG(function_table), "stream_set_timeout",
                                                               sizeof("stream_set_timeout") - 1);
  if (set_timeout && set_timeout->type == ZEND_INTERNAL_FUNCTION) {
    runtime_stream_set_timeout = set_timeout->handler;
    set_timeout->handler = capped_stream_set_timeout;
  }
}

int runtime_timer_kept_off;

/* Called at module start-up and shut-down. */
void watch_time_limit_settings(void) {
  zend_ini_entry *timeout = zend_hash_str_find_ptr(EG(ini_directives), "max_execution_time",
                                                   sizeof("max_execution_time") - 1);
  if (timeout && timeout->on_modify) {
    runtime_on_update_timeout = timeout->on_modify;
    timeout->on_modify = on_update_timeout;
    runtime_timer_kept_off = 1;
  }
}

void leave_time_limit_settings(void) {
  zend_ini_entry *timeout = zend_hash_str_find_ptr(EG(ini_directives), "max_execution_time",
                                                   sizeof("max_execution_time") - 1);
  if (timeout && timeout->on_modify == on_update_timeout) {
    timeout->on_modify = runtime_on_update_timeout;
    runtime_timer_kept_off = 0;
  }
}
