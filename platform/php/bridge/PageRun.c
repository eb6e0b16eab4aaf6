/* The PHP runtime behind the bridge table: PHP's embed SAPI, started once;
   every script run is one request start-up and shutdown.

   The runtime lives inside a windowed program, so no page may end or freeze
   it: a page's time limit counts wall-clock time (the runtime's own timer
   counts processor time and, past a grace, ends the process), blocking
   calls are interrupted once the time is up, and the runtime's hard memory
   limit fails the page instead of ending the process.

   This unit is the bridge table and the request run: start-up, one request
   per page, shut-down; the other units each hold one of the protections
   (BridgeUnits.h).

   Relies on the runtime's internals: the embed SAPI's module structure and
   php_module_startup with an additional module; php_request_startup and
   php_request_shutdown around php_execute_script; zend_error_cb, wrapped to
   mark a page ended by a fatal error; EG(bailout), through which a page
   ends at once; SIGG(reset), which keeps the runtime's signal handlers from
   going in front of the program's; SAPI_OPTION_NO_CHDIR. These, and what the
   other units rely on, hold within the release series whose headers the
   module was built with (8.2); the module loads whichever runtime the
   system's libphp.so names, so right after the runtime's own start-up its
   version is checked, and a runtime of another series is shut down again
   and the engine stays stopped with the reason. A request that fails to
   start is reported and no later page runs. */

#include "BridgeUnits.h"

#include <ext/standard/file.h>
#include <main/php_ini.h>

#include <errno.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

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

static void (*runtime_error_cb)(int type, zend_string *file, const uint32_t line, zend_string *message);

/* The run in progress: where output goes and what the request looks like. */
static velmora_php_write_fn run_write;
static void *run_context;
static const char *run_script;
static const char *run_query;
static size_t run_written;
static int run_capped;
/* Also set by the overtime signal's handler. */
volatile sig_atomic_t run_aborted;

/* What could not be redirected at start-up, for the owner (start_notice). */
static char start_notice[512];

/* Calls of the C library that the runtime and its extensions make on their
   own are taken over in their import tables, for pages only:
   - _exit, exit: past its hard memory limit, or when the system refuses it
     memory, the runtime ends the process. During a page it ends that page
     instead, as a fatal error does: the allocation that failed has not
     happened, and the request's shutdown frees the page's memory.
   - poll, nanosleep, semop, waitpid: the runtime waits again after an
     interruption (a socket for its whole time-out, time_sleep_until,
     sem_acquire, the end of a program it started), so such a wait is cut
     at the page's deadline and, once that has passed, ends at once
     (PageWaits.c).
   - fork, popen, pclose: a program a page starts gets a process group of
     its own, so that it can be ended with whatever it started in turn
     (PageChildren.c).
   - chdir: the page moved the working folder, which is put back after it
     (ProcessState.c). */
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
  memory_reserve_before_fatal_error();
  runtime_error_cb(type, file, line, message);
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
  watch_time_limit_settings();
  stack_guard_install();
  return SUCCESS;
}

static PHP_MSHUTDOWN_FUNCTION(velmora) {
  (void)type;
  stack_guard_remove();
  leave_time_limit_settings();
  UNREGISTER_INI_ENTRIES();
  return SUCCESS;
}

static zend_module_entry bridge_module = {
    STANDARD_MODULE_HEADER, "velmora", NULL, PHP_MINIT(velmora), PHP_MSHUTDOWN(velmora), NULL, NULL, NULL,
    NULL, STANDARD_MODULE_PROPERTIES};

static void on_broken_pipe(int signal_number) { (void)signal_number; }

/* Without these a page can still end the process when memory runs out,
   outlast its time in a wait, or crash it by a deep recursion; the owner is
   told what is missing. */
static void redirect_runtime_calls(int flags) {
  const int redirect = !(flags & VELMORA_PHP_NO_REDIRECTION);
#define BRIDGE_REDIRECT(symbol, replacement) (redirect && patch_runtime_import(symbol, (void *)(replacement)) > 0)
  const int mappings = memory_reserve_start(redirect);
  const int exits = BRIDGE_REDIRECT("_exit", page_exit) & BRIDGE_REDIRECT("exit", page_exit_cleanly) & mappings;
  const int waits = BRIDGE_REDIRECT("poll", page_poll) & BRIDGE_REDIRECT("nanosleep", page_nanosleep) &
                    BRIDGE_REDIRECT("waitpid", page_waitpid) & BRIDGE_REDIRECT("fork", page_fork) &
                    BRIDGE_REDIRECT("popen", page_popen) & BRIDGE_REDIRECT("pclose", page_pclose);
  /* Only where the runtime has these. */
  BRIDGE_REDIRECT("semop", page_semop);
#undef BRIDGE_REDIRECT
  process_state_start(redirect);
  const int stacks = stack_guard_redirect(redirect, mappings);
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

/* "8.2.36" and the like, as the runtime's own version reads. */
static int same_release_series(const char *version) {
  char series[16];
  snprintf(series, sizeof series, "%d.%d.", PHP_MAJOR_VERSION, PHP_MINOR_VERSION);
  return version && strncmp(version, series, strlen(series)) == 0;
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
  if (low && size > 0)
    stack_guard_setup(low, size);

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
  /* What the units rely on holds within one release series only. */
  const char *version = zend_get_module_version("standard");
  if (!same_release_series(version)) {
    php_module_shutdown();
    sapi_shutdown();
    shut_down = 1;
    snprintf(error, error_size, "The PHP runtime %s is not of the release series %d.%d this program was built for",
             version ? version : "of unknown version", PHP_MAJOR_VERSION, PHP_MINOR_VERSION);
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
  process_state_before_page();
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
    memory_reserve_after_page();
    process_state_after_page();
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
  memory_reserve_stop();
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
