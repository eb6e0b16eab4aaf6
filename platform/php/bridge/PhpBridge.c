/* The PHP runtime behind the bridge table: PHP's embed SAPI, started once;
   every script run is one request start-up and shutdown.

   The runtime lives inside a windowed program, so no page may end or freeze
   it: a page's time limit counts wall-clock time (the runtime's own timer
   counts processor time and, past a grace, ends the process), blocking
   calls are interrupted once the time is up, and the runtime's hard memory
   limit fails the page instead of ending the process. */

#include "PhpBridge.h"

#include <sapi/embed/php_embed.h>

#include <ext/standard/file.h>
#include <main/php_ini.h>

#include <Zend/zend_exceptions.h>
#include <Zend/zend_fibers.h>

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

/* The opcode cache serves only SAPIs it knows by name, and the embed SAPI is
   not among them. Ours runs pages from a folder one request at a time, as
   PHP's built-in web server does, so it goes by that server's name. */
#define BRIDGE_SAPI_NAME "cli-server"

/* Settings the runtime must have whatever php.ini says; they come after it.
   hard_timeout: past its time plus this grace the runtime would end the
   process; the page is ended by its own timer here instead.
   max_input_time: no separate input phase, whose timer counts processor
   time. max_input_vars: every query pair reaches the page; the listener's
   request line limit (8 KB) already bounds how many there can be. */
static char forced_settings[] = "hard_timeout=0\nmax_input_time=-1\nmax_input_vars=100000\n";

static int started;
static int shut_down;
/* A request that failed to start leaves the runtime half set up: no later
   page may run on it. */
static int broken;
static char *settings_path;

/* The most a page may print (velmora.output_limit in php.ini). */
static size_t output_limit = 64 * 1024 * 1024;

/* Built-ins may be called only while the stack below them has room for
   what a deep recursion inside the runtime's own C code still needs. */
static char *stack_low;
static char *stack_guard;
static char *stack_top;
static size_t stack_allowed;

static void (*runtime_error_cb)(int type, zend_string *file, const uint32_t line, zend_string *message);

/* The run in progress: where output goes and what the request looks like. */
static velmora_php_write_fn run_write;
static void *run_context;
static const char *run_script;
static const char *run_query;
static size_t run_written;
static int run_capped;
/* Also set by the overtime signal's handler. */
static volatile sig_atomic_t run_aborted;

/* What could not be redirected at start-up, for the owner (start_notice). */
static char start_notice[512];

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
static pid_t page_tid;
static volatile sig_atomic_t page_running;
/* CLOCK_MONOTONIC nanoseconds; 0: no limit, or no page. */
static _Atomic int64_t page_deadline;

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

static int64_t monotonic_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000000000LL + now.tv_nsec;
}

/* The runtime arms its processor-time timer whenever a limit is set; its
   time-out, if it came while ours is pending, would end the process. */
static void stop_runtime_timer(void) {
  static const struct itimerval off;
  setitimer(ITIMER_PROF, &off, NULL);
}

static void set_deadline(zend_long seconds) {
  const int64_t deadline = seconds > 0 ? monotonic_ns() + (int64_t)seconds * 1000000000LL : 0;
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
static int end_page_if_overtime(void) {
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

static int start_watcher(void) {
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

static void stop_watcher(void) {
  if (!watcher_started)
    return;
  pthread_mutex_lock(&watcher_lock);
  watcher_stop = 1;
  pthread_cond_signal(&watcher_wake);
  pthread_mutex_unlock(&watcher_lock);
  pthread_join(watcher, NULL);
  watcher_started = 0;
}

static void cap_socket_timeout(void) {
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

/* Calls of the C library that the runtime and its extensions make on their
   own are taken over in their import tables, for pages only:
   - _exit, exit: past its hard memory limit, or when the system refuses it
     memory, the runtime ends the process. During a page it ends that page
     instead, as a fatal error does: the allocation that failed has not
     happened, and the request's shutdown frees the page's memory.
   - poll, nanosleep, semop, waitpid: the runtime waits again after an
     interruption (a socket for its whole time-out, time_sleep_until,
     sem_acquire, the end of a program it started), so such a wait is cut
     at the page's deadline and, once that has passed, ends at once.
   - fork, popen, pclose: a program a page starts gets a process group of
     its own, so that it can be ended with whatever it started in turn.
   - chdir: the page moved the working folder, which is put back after it. */
static void end_page_instead_of_process(void) {
  /* Not in a child process that a page started, nor outside a page. */
  if (page_running && EG(bailout) && (pid_t)syscall(SYS_gettid) == page_tid) {
    run_aborted = 1;
    zend_bailout();
  }
}

static void page_exit(int status) {
  end_page_instead_of_process();
  _exit(status);
}

static void page_exit_cleanly(int status) {
  end_page_instead_of_process();
  exit(status);
}

/* The programs pages started that nobody has waited for yet. A program
   still running when its page's time is up, or when its page ends, is
   ended with its process group and reaped: it outlives no page, and leaves
   no zombie. */
static pid_t *page_children;
static size_t page_child_count;
static size_t page_child_room;

static void remember_child(pid_t pid) {
  if (page_child_count == page_child_room) {
    const size_t room = page_child_room ? 2 * page_child_room : 16;
    pid_t *grown = realloc(page_children, room * sizeof *grown);
    if (!grown)
      return;
    page_children = grown;
    page_child_room = room;
  }
  page_children[page_child_count++] = pid;
}

static void forget_child(pid_t pid) {
  for (size_t i = 0; i < page_child_count; ++i)
    if (page_children[i] == pid) {
      page_children[i] = page_children[--page_child_count];
      return;
    }
}

/* Only for a child not yet reaped, so neither number can have been reused. */
static void end_child(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
}

static pid_t page_waitpid(pid_t pid, int *status, int options) {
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

static pid_t page_fork(void) {
  const int in_page = page_running;
  const pid_t pid = fork();
  if (in_page && pid == 0)
    setpgid(0, 0);
  else if (in_page && pid > 0) {
    setpgid(pid, pid); /* whichever of the two comes first */
    remember_child(pid);
  }
  return pid;
}

/* popen as the C library's, with the program in a process group of its own
   and its number known, so that pclose can wait for it within the page's
   time. */
struct page_pipe {
  FILE *file;
  pid_t pid;
  struct page_pipe *next;
};
static struct page_pipe *page_pipes;

static FILE *page_popen(const char *command, const char *mode) {
  if (!page_running)
    return popen(command, mode);
  if (!command || !mode || (mode[0] != 'r' && mode[0] != 'w')) {
    errno = EINVAL;
    return NULL;
  }
  const int reading = mode[0] == 'r';
  struct page_pipe *entry = malloc(sizeof *entry);
  int ends[2];
  if (!entry || pipe2(ends, O_CLOEXEC) != 0) {
    free(entry);
    return NULL;
  }
  const int ours = reading ? ends[0] : ends[1];
  const int theirs = reading ? ends[1] : ends[0];
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs, reading ? STDOUT_FILENO : STDIN_FILENO);
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  char *argv[] = {(char *)"sh", (char *)"-c", (char *)command, NULL};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(theirs);
  FILE *file = spawned == 0 ? fdopen(ours, reading ? "r" : "w") : NULL;
  if (!file) {
    const int error = spawned ? spawned : errno;
    close(ours);
    if (spawned == 0)
      page_waitpid(pid, NULL, 0);
    free(entry);
    errno = error;
    return NULL;
  }
  remember_child(pid);
  entry->file = file;
  entry->pid = pid;
  entry->next = page_pipes;
  page_pipes = entry;
  return file;
}

static int page_pclose(FILE *file) {
  struct page_pipe **link = &page_pipes;
  while (*link && (*link)->file != file)
    link = &(*link)->next;
  if (!*link)
    return pclose(file);
  struct page_pipe *entry = *link;
  *link = entry->next;
  const pid_t pid = entry->pid;
  free(entry);
  fclose(file);
  int status = 0;
  pid_t reaped;
  do
    reaped = page_waitpid(pid, &status, 0);
  while (reaped == -1 && errno == EINTR);
  return reaped == -1 ? -1 : status;
}

/* After a page: what it started and left running is ended now. */
static void end_page_children(void) {
  while (page_child_count > 0) {
    const pid_t pid = page_children[page_child_count - 1];
    if (waitpid(pid, NULL, WNOHANG) == 0) {
      end_child(pid);
      while (waitpid(pid, NULL, 0) == -1 && errno == EINTR) {
      }
    }
    forget_child(pid);
  }
}

static int page_nanosleep(const struct timespec *wanted, struct timespec *left) {
  const int slept = nanosleep(wanted, left);
  /* Over with the page's time: the caller sees the sleep done, and the page
     ends at its next step. */
  if (slept != 0 && errno == EINTR && page_running && end_page_if_overtime())
    return 0;
  return slept;
}

static int page_semop(int set, struct sembuf *operations, size_t count) {
  const int done = semop(set, operations, count);
  if (done != 0 && errno == EINTR && page_running && end_page_if_overtime())
    errno = EAGAIN; /* as a wait that may not block: given up quietly */
  return done;
}

/* Unwatched, the folder is put back after every page. */
static int page_moved;
static int chdir_watched;
static int start_folder = -1;

static int page_chdir(const char *path) {
  const int moved = chdir(path);
  if (moved == 0 && page_running)
    page_moved = 1;
  return moved;
}

static int page_poll(struct pollfd *fds, nfds_t count, int timeout) {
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

/* Points every import slot that names `symbol` at `replacement`, in the
   library holding `inside` and in the extensions loaded from `folder`. The
   slots are read-only after loading; they are opened for the write and
   closed again. Returns how many were set. */
struct import_patch {
  const void *inside;
  const char *folder;
  size_t folder_length;
  const char *symbol;
  void *replacement;
  int patched;
};

static int patch_object_imports(struct dl_phdr_info *info, size_t size, void *data) {
  (void)size;
  struct import_patch *patch = data;
  const ElfW(Phdr) *dynamic_header = NULL;
  uintptr_t relro_start = 0, relro_end = 0;
  int holds = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
    const uintptr_t start = info->dlpi_addr + ph->p_vaddr;
    if (ph->p_type == PT_LOAD && (uintptr_t)patch->inside >= start && (uintptr_t)patch->inside < start + ph->p_memsz)
      holds = 1;
    else if (ph->p_type == PT_DYNAMIC)
      dynamic_header = ph;
    else if (ph->p_type == PT_GNU_RELRO) {
      relro_start = start;
      relro_end = start + ph->p_memsz;
    }
  }
  if (!holds && !(patch->folder_length && info->dlpi_name &&
                  strncmp(info->dlpi_name, patch->folder, patch->folder_length) == 0))
    return 0;
  if (!dynamic_header)
    return 0;
  const uintptr_t base = info->dlpi_addr;
  /* The loader may or may not have made these addresses absolute. */
#define BRIDGE_ADDRESS(value) ((uintptr_t)(value) < base ? base + (uintptr_t)(value) : (uintptr_t)(value))
  const ElfW(Sym) *symbols = NULL;
  const char *names = NULL;
  const ElfW(Rela) *tables[2] = {NULL, NULL};
  size_t sizes[2] = {0, 0};
  for (const ElfW(Dyn) *d = (const ElfW(Dyn) *)(base + dynamic_header->p_vaddr); d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
    case DT_SYMTAB: symbols = (const ElfW(Sym) *)BRIDGE_ADDRESS(d->d_un.d_ptr); break;
    case DT_STRTAB: names = (const char *)BRIDGE_ADDRESS(d->d_un.d_ptr); break;
    case DT_JMPREL: tables[0] = (const ElfW(Rela) *)BRIDGE_ADDRESS(d->d_un.d_ptr); break;
    case DT_PLTRELSZ: sizes[0] = d->d_un.d_val; break;
    case DT_RELA: tables[1] = (const ElfW(Rela) *)BRIDGE_ADDRESS(d->d_un.d_ptr); break;
    case DT_RELASZ: sizes[1] = d->d_un.d_val; break;
    default: break;
    }
  }
#undef BRIDGE_ADDRESS
  if (!symbols || !names)
    return 0;
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  for (int t = 0; t < 2; ++t) {
    for (size_t k = 0; tables[t] && k < sizes[t] / sizeof(ElfW(Rela)); ++k) {
      const ElfW(Rela) *r = &tables[t][k];
      const unsigned long type = ELF64_R_TYPE(r->r_info);
#if defined(__x86_64__)
      if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT)
        continue;
#elif defined(__aarch64__)
      if (type != R_AARCH64_JUMP_SLOT && type != R_AARCH64_GLOB_DAT)
        continue;
#else
      (void)type;
      continue;
#endif
      const size_t symbol = ELF64_R_SYM(r->r_info);
      if (symbol == 0 || strcmp(names + symbols[symbol].st_name, patch->symbol) != 0)
        continue;
      void **slot = (void **)(base + r->r_offset);
      const uintptr_t first = (uintptr_t)slot & ~(page - 1);
      if (mprotect((void *)first, page, PROT_READ | PROT_WRITE) != 0)
        continue;
      *slot = patch->replacement;
      if ((uintptr_t)slot >= relro_start && (uintptr_t)slot < relro_end)
        mprotect((void *)first, page, PROT_READ);
      ++patch->patched;
    }
  }
  return 0;
}

static int patch_runtime_import(const char *symbol, void *replacement) {
  const char *folder = PG(extension_dir);
  const size_t length = folder ? strlen(folder) : 0;
  struct import_patch patch = {(const void *)&php_request_startup, folder, length, symbol, replacement, 0};
  dl_iterate_phdr(patch_object_imports, &patch);
  return patch.patched;
}

static size_t bridge_ub_write(const char *str, size_t length) {
  if (!run_write)
    return length;
  /* Past the cap the page ends: the error bails out of the script, and any
     later output (a shutdown function, the final flush) bails out of that
     step too. Nothing more is kept. */
  if (run_capped) {
    if (EG(bailout))
      zend_bailout();
    return length;
  }
  if (length > output_limit - run_written) {
    run_capped = 1;
    if (EG(bailout))
      zend_error_noreturn(E_ERROR, "Page output exceeds velmora.output_limit of %zu bytes", output_limit);
    return length;
  }
  run_written += length;
  if (run_write(run_context, str, length) != 0) {
    /* The page's output could not be kept: the page fails, like past the cap. */
    run_capped = 1;
    if (EG(bailout))
      zend_error_noreturn(E_ERROR, "Page output of %zu bytes could not be kept", run_written);
  }
  return length;
}

static void bridge_flush(void *server_context) { (void)server_context; }

static void bridge_register_variables(zval *track_vars_array) {
  php_import_environment_variables(track_vars_array);
  php_register_variable_safe("REQUEST_METHOD", "GET", 3, track_vars_array);
  if (run_query)
    php_register_variable_safe("QUERY_STRING", (char *)run_query, strlen(run_query), track_vars_array);
  if (run_script) {
    php_register_variable_safe("SCRIPT_FILENAME", (char *)run_script, strlen(run_script), track_vars_array);
    php_register_variable_safe("PATH_TRANSLATED", (char *)run_script, strlen(run_script), track_vars_array);
  }
}

/* Every error reaches the runtime's own handler; the fatal ones also mark the
   run as ended by an error. */
static void bridge_error_cb(int type, zend_string *file, const uint32_t line, zend_string *message) {
  if (run_write && (type & (E_ERROR | E_CORE_ERROR | E_COMPILE_ERROR | E_USER_ERROR | E_PARSE | E_RECOVERABLE_ERROR)))
    run_aborted = 1;
  runtime_error_cb(type, file, line, message);
}

/* A recursion through a built-in (array_map calling the function that calls
   array_map) or through a call the runtime makes from C (a magic method, a
   destructor, __toString) nests C frames for every level, and the runtime
   of this version has no limit of its own for that. Every such level passes
   through a call of a built-in or through zend_call_function, so the guard
   sits there, where it costs two comparisons a call. */

/* The head of the runtime's fiber stack, as this runtime version lays it
   out; trusted only when the frame in hand lies inside it. */
struct fiber_stack_head {
  char *low;
  size_t size;
};

/* The bytes a frame at `here` may still use before the stack guard, or 0
   when it is past the guard. Fibers run on stacks of their own, guarded
   alike. */
static size_t stack_left_slowly(const char *here) {
  if (here >= stack_low && here < stack_top)
    return here >= stack_guard ? (size_t)(here - stack_guard) : 0;
  const zend_fiber_context *fiber = EG(current_fiber_context);
  const struct fiber_stack_head *stack = fiber ? (const struct fiber_stack_head *)fiber->stack : NULL;
  if (!stack || here < stack->low || here >= stack->low + stack->size)
    return SIZE_MAX; /* a stack the guard does not know */
  const char *guard = stack->low + stack->size - stack->size / 8;
  return here >= guard ? (size_t)(here - guard) : 0;
}

static ZEND_COLD void stack_exhausted(const char *here) {
  size_t allowed = stack_allowed;
  if (here < stack_low || here >= stack_top)
    allowed = ((const struct fiber_stack_head *)EG(current_fiber_context)->stack)->size / 8;
  zend_error_noreturn(E_ERROR, "Maximum call stack size of %zu bytes reached. Infinite recursion?", allowed);
}

static zend_always_inline void guard_stack(void) {
  const char *here = (const char *)__builtin_frame_address(0);
  if (UNEXPECTED(here < stack_guard || here >= stack_top) && stack_left_slowly(here) == 0)
    stack_exhausted(here);
}

static zend_result guarded_call_function(zend_fcall_info *fci, zend_fcall_info_cache *fci_cache) {
  guard_stack();
  return zend_call_function(fci, fci_cache);
}

static void (*runtime_execute_internal)(zend_execute_data *execute_data, zval *return_value);

static void guarded_execute_internal(zend_execute_data *execute_data, zval *return_value) {
  guard_stack();
  if (runtime_execute_internal)
    runtime_execute_internal(execute_data, return_value);
  else
    execute_internal(execute_data, return_value);
}

/* A fiber's stack is as large as the runtime's own, whatever size the page
   asks for, so that deep recursion in the runtime's C code (serialising
   nested data) ends there as it does outside a fiber. Only the pages touched
   are committed; where the system will not map that much, the size asked
   for is taken. */
static size_t fiber_stack_size;
static int mapping_fiber_stack;

static void *page_mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset) {
  if (mapping_fiber_stack)
    flags |= MAP_NORESERVE;
  return mmap(address, length, protection, flags, fd, offset);
}

static bool page_fiber_init_context(zend_fiber_context *context, void *kind, zend_fiber_coroutine coroutine,
                                    size_t stack_size) {
  if (stack_size < fiber_stack_size) {
    mapping_fiber_stack = 1;
    const bool made = zend_fiber_init_context(context, kind, coroutine, fiber_stack_size);
    mapping_fiber_stack = 0;
    if (made)
      return made;
    zend_clear_exception();
  }
  return zend_fiber_init_context(context, kind, coroutine, stack_size);
}

static ZEND_INI_MH(on_update_output_limit) {
  (void)mh_arg1;
  (void)mh_arg2;
  (void)mh_arg3;
  (void)stage;
  const zend_long value = zend_ini_parse_quantity_warn(new_value, entry->name);
  if (value <= 0)
    return FAILURE;
  output_limit = (size_t)value;
  return SUCCESS;
}

PHP_INI_BEGIN()
PHP_INI_ENTRY("velmora.output_limit", "64M", PHP_INI_SYSTEM, on_update_output_limit)
PHP_INI_END()

static PHP_MINIT_FUNCTION(velmora) {
  (void)type;
  REGISTER_INI_ENTRIES();
  zend_ini_entry *timeout = zend_hash_str_find_ptr(EG(ini_directives), "max_execution_time",
                                                   sizeof("max_execution_time") - 1);
  if (timeout && timeout->on_modify) {
    runtime_on_update_timeout = timeout->on_modify;
    timeout->on_modify = on_update_timeout;
  }
  if (stack_guard) {
    runtime_execute_internal = zend_execute_internal;
    zend_execute_internal = guarded_execute_internal;
  }
  return SUCCESS;
}

static PHP_MSHUTDOWN_FUNCTION(velmora) {
  (void)type;
  if (zend_execute_internal == guarded_execute_internal)
    zend_execute_internal = runtime_execute_internal;
  zend_ini_entry *timeout = zend_hash_str_find_ptr(EG(ini_directives), "max_execution_time",
                                                   sizeof("max_execution_time") - 1);
  if (timeout && timeout->on_modify == on_update_timeout)
    timeout->on_modify = runtime_on_update_timeout;
  UNREGISTER_INI_ENTRIES();
  return SUCCESS;
}

static zend_module_entry bridge_module = {
    STANDARD_MODULE_HEADER, "velmora", NULL, PHP_MINIT(velmora), PHP_MSHUTDOWN(velmora), NULL, NULL, NULL,
    NULL, STANDARD_MODULE_PROPERTIES};

static void on_broken_pipe(int signal_number) { (void)signal_number; }

static void cap_socket_waits(void) {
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

/* Without these a page can still end the process when memory runs out,
   outlast its time in a wait, or crash it by a deep recursion; the owner is
   told what is missing. */
static void redirect_runtime_calls(int flags) {
  const int redirect = !(flags & VELMORA_PHP_NO_REDIRECTION);
#define BRIDGE_REDIRECT(symbol, replacement) (redirect && patch_runtime_import(symbol, (void *)(replacement)) > 0)
  const int exits = BRIDGE_REDIRECT("_exit", page_exit) & BRIDGE_REDIRECT("exit", page_exit_cleanly);
  const int waits = BRIDGE_REDIRECT("poll", page_poll) & BRIDGE_REDIRECT("nanosleep", page_nanosleep) &
                    BRIDGE_REDIRECT("waitpid", page_waitpid) & BRIDGE_REDIRECT("fork", page_fork) &
                    BRIDGE_REDIRECT("popen", page_popen) & BRIDGE_REDIRECT("pclose", page_pclose);
  /* Only where the runtime has these. */
  BRIDGE_REDIRECT("semop", page_semop);
  chdir_watched = BRIDGE_REDIRECT("chdir", page_chdir);
  int stacks = 1;
  if (stack_guard)
    stacks = BRIDGE_REDIRECT("zend_call_function", guarded_call_function) &
             BRIDGE_REDIRECT("zend_fiber_init_context", page_fiber_init_context) & BRIDGE_REDIRECT("mmap", page_mmap);
#undef BRIDGE_REDIRECT
  if (!waits)
    cap_socket_waits();
  start_notice[0] = 0;
  if (!exits || !waits || !stacks)
    snprintf(start_notice, sizeof start_notice,
             "PHP pages run without part of their protection on this system:%s%s%s",
             waits ? "" : " a page's time limit ends its socket waits up to that limit late, and may not end its waits for"
                             " programs, pauses and semaphores;",
             exits ? "" : " a page that runs out of memory ends the program;",
             stacks ? "" : " a deep recursion through callbacks or fibers ends the program;");
  const size_t length = strlen(start_notice);
  if (length && start_notice[length - 1] == ';')
    start_notice[length - 1] = '.';
}

static int bridge_startup(const char *settings_folder, void *low, size_t size, int flags, char *error,
                          size_t error_size) {
  if (started)
    return 0;
  if (shut_down) {
    snprintf(error, error_size, "The PHP runtime cannot be started again in this process");
    return -1;
  }
  /* A page writing to a socket or pipe whose other end has gone must get
     an error, not end the program. SIGPIPE is caught by a handler that does
     nothing (as the program's HTTP listener does) rather than ignored: the
     write fails with EPIPE all the same, and a caught signal goes back to its
     default action across exec, so the programs a page starts do not inherit
     an ignored SIGPIPE. A handler the program has is kept. */
  struct sigaction pipe_action;
  if (sigaction(SIGPIPE, NULL, &pipe_action) == 0 &&
      (pipe_action.sa_handler == SIG_DFL || pipe_action.sa_handler == SIG_IGN) &&
      !(pipe_action.sa_flags & SA_SIGINFO)) {
    memset(&pipe_action, 0, sizeof pipe_action);
    pipe_action.sa_handler = on_broken_pipe;
    sigemptyset(&pipe_action.sa_mask);
    pipe_action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &pipe_action, NULL);
  }
  free(settings_path);
  settings_path = strdup(settings_folder ? settings_folder : "");
  if (low && size > 0) {
    stack_low = low;
    stack_allowed = size / 8;
    stack_guard = stack_low + size - stack_allowed;
    stack_top = stack_low + size;
    fiber_stack_size = size;
  }

  /* Settings come from php.ini in our folder only, never from the working
     directory. */
  php_embed_module.name = (char *)BRIDGE_SAPI_NAME;
  php_embed_module.php_ini_path_override = settings_path;
  php_embed_module.php_ini_ignore_cwd = 1;
  php_embed_module.ub_write = bridge_ub_write;
  php_embed_module.flush = bridge_flush;
  php_embed_module.register_server_variables = bridge_register_variables;

#ifdef ZTS
  php_tsrm_startup();
#endif
  zend_signal_startup();
  sapi_startup(&php_embed_module);
  /* After sapi_startup, which clears them. */
  php_embed_module.ini_entries = forced_settings;
  if (php_module_startup(&php_embed_module, &bridge_module) == FAILURE) {
    sapi_shutdown();
    shut_down = 1;
    snprintf(error, error_size, "The PHP runtime failed to start");
    return -1;
  }
  runtime_error_cb = zend_error_cb;
  zend_error_cb = bridge_error_cb;
  if (start_watcher() != 0) {
    php_module_shutdown();
    sapi_shutdown();
    shut_down = 1;
    snprintf(error, error_size, "The PHP runtime's page timer could not be started");
    return -1;
  }
  redirect_runtime_calls(flags);
  /* The embedding program's working directory is not the script's business
     to change: each page starts in the folder the program started in. */
  SG(options) |= SAPI_OPTION_NO_CHDIR;
  if (start_folder < 0)
    start_folder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  /* The program's own signal handlers stay in front: the runtime would put
     its own before them at every request, dropping their flags (a second
     shutdown signal ends the program at once), and a page's signals are
     off anyway. */
  SIGG(reset) = 0;
  started = 1;
  return 0;
}

static int bridge_run(const char *script, int fd, const char *query, velmora_php_write_fn write, void *context) {
  if (!started) {
    close(fd);
    return VELMORA_PHP_NOT_STARTED;
  }
  if (broken) {
    close(fd);
    return VELMORA_PHP_NO_REQUEST;
  }
  /* A stdio stream, so that the opcode cache can take the script's time
     stamp from the open file. */
  FILE *source = fdopen(fd, "rb");
  if (!source) {
    close(fd);
    return VELMORA_PHP_NO_REQUEST;
  }
  run_write = write;
  run_context = context;
  run_script = script;
  run_query = query;
  run_written = 0;
  run_capped = 0;
  run_aborted = 0;

  SG(request_info).request_method = "GET";
  SG(request_info).query_string = (char *)query;
  SG(request_info).path_translated = (char *)script;
  SG(request_info).request_uri = NULL;
  SG(request_info).content_type = NULL;
  SG(request_info).content_length = 0;

  int result = VELMORA_PHP_RAN;
  /* The request start-up would arm the runtime's processor-time timer with
     the limit; the page's own wall-clock deadline is set instead. */
  const zend_long limit = EG(timeout_seconds);
  EG(timeout_seconds) = 0;
  const zend_result request = php_request_startup();
  EG(timeout_seconds) = limit;
  if (request == FAILURE) {
    /* Nothing to shut down cleanly: the runtime is left as it is, and no
       later page runs on it. */
    fclose(source);
    broken = 1;
    fprintf(stderr, "PHP runtime: a request failed to start; no more pages run\n");
    result = VELMORA_PHP_NO_REQUEST;
  } else {
    page_running = 1;
    set_deadline(limit);
    const zend_long socket_timeout = FG(default_socket_timeout);
    cap_socket_timeout();
    /* Headers the script sets are dropped silently: the page goes out with
       the server's own. */
    SG(request_info).no_headers = 1;
    zend_file_handle handle;
    zend_stream_init_fp(&handle, source, script);
    handle.primary_script = 1;
    zend_try { php_execute_script(&handle); }
    zend_end_try();
    zend_destroy_file_handle(&handle);
    /* Output buffers are flushed here, so the writer stays set until after. */
    php_request_shutdown(NULL);
    atomic_store(&page_deadline, 0);
    page_running = 0;
    FG(default_socket_timeout) = socket_timeout;
    end_page_children();
    if ((page_moved || !chdir_watched) && start_folder >= 0)
      fchdir(start_folder);
    page_moved = 0;
    if (run_aborted)
      result = VELMORA_PHP_ABORTED;
  }

  SG(request_info).query_string = NULL;
  SG(request_info).path_translated = NULL;
  run_write = NULL;
  run_context = NULL;
  run_script = NULL;
  run_query = NULL;
  return result;
}

static void bridge_shutdown(void) {
  if (!started)
    return;
  stop_watcher();
  php_module_shutdown();
  sapi_shutdown();
#ifdef ZTS
  tsrm_shutdown();
#endif
  started = 0;
  shut_down = 1;
}

static const char *bridge_start_notice(void) { return started && start_notice[0] ? start_notice : NULL; }

static const velmora_php_bridge bridge = {VELMORA_PHP_BRIDGE_ABI, bridge_startup, bridge_run, bridge_shutdown,
                                          bridge_start_notice};

__attribute__((visibility("default"))) const velmora_php_bridge *velmora_php_bridge_table(void) { return &bridge; }
