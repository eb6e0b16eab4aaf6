#ifndef VELMORA_PHP_BRIDGE_UNITS_H
#define VELMORA_PHP_BRIDGE_UNITS_H
/* What the bridge's units share. The bridge table (PageRun.c) is the only
   way in; everything here runs on the page's thread unless it says not. */

#include "PhpBridge.h"

#include <sapi/embed/php_embed.h>

#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/sem.h>
#include <sys/types.h>
#include <time.h>

/* ImportPatch.c: points every import slot of the runtime and of its
   extensions that names `symbol` at `replacement`; how many were set. */
int patch_runtime_import(const char *symbol, void *replacement);

/* PageWatcher.c: the page's wall-clock time limit. */
extern volatile sig_atomic_t page_running;
extern pid_t page_tid;
extern _Atomic int64_t page_deadline; /* CLOCK_MONOTONIC ns; 0: none */
int64_t monotonic_ns(void);
void stop_runtime_timer(void);
void set_deadline(zend_long seconds);
int end_page_if_overtime(void);
int start_watcher(void);
void stop_watcher(void);
void cap_socket_timeout(void);
void cap_socket_waits(void);
void watch_time_limit_settings(void);
/* Set while set_time_limit() cannot leave the runtime's processor-time
   timer running (from module start-up on). */
extern int runtime_timer_kept_off;
void leave_time_limit_settings(void);

/* PageWaits.c: waits that end at the page's deadline. */
pid_t page_waitpid(pid_t pid, int *status, int options);
int page_nanosleep(const struct timespec *wanted, struct timespec *left);
int page_semop(int set, struct sembuf *operations, size_t count);
int page_poll(struct pollfd *fds, nfds_t count, int timeout);

/* PageChildren.c: programs pages start. */
void forget_child(pid_t pid);
void end_child(pid_t pid);
pid_t page_fork(void);
FILE *page_popen(const char *command, const char *mode);
int page_pclose(FILE *file);
void end_page_children(void);

/* StackGuard.c: the recursion guard on the runtime's stack and on fibers'. */
void stack_guard_setup(char *low, size_t size);
void stack_guard_install(void);
void stack_guard_remove(void);
/* Nonzero when the guard is set up and every call it needs was taken over
   (also when there is no guard to set up); redirect: whether to try;
   mappings_watched: whether the runtime's mmap was taken over. */
int stack_guard_redirect(int redirect, int mappings_watched);

/* MemoryReserve.c: the runtime's mappings, and memory kept back for the
   error that ends a page the system refused memory. */
extern int mapping_fiber_stack; /* set while a fiber's stack is mapped */
int memory_reserve_start(int redirect);
void memory_reserve_before_fatal_error(void);
void memory_reserve_after_page(void);
void memory_reserve_stop(void);

/* ProcessState.c: what a page may change in the process, put back after. */
void process_state_start(int redirect);
void process_state_before_page(void);
void process_state_after_page(void);

/* PageRun.c: the run in progress. Also set by the overtime signal's
   handler. */
extern volatile sig_atomic_t run_aborted;

#endif
