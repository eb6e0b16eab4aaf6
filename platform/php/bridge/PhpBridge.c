/* The PHP runtime behind the bridge table: PHP's embed SAPI, started once;
   every script run is one request start-up and shutdown. */

#include "PhpBridge.h"

#include <sapi/embed/php_embed.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int started;
static int shut_down;
static char *settings_path;

/* The run in progress: where output goes and what the request looks like. */
static velmora_php_write_fn run_write;
static void *run_context;
static const char *run_script;
static const char *run_query;

static size_t bridge_ub_write(const char *str, size_t length) {
  if (run_write)
    run_write(run_context, str, length);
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

static int bridge_startup(const char *settings_folder, char *error, size_t error_size) {
  if (started)
    return 0;
  if (shut_down) {
    snprintf(error, error_size, "The PHP runtime cannot be started again in this process");
    return -1;
  }
#if defined(SIGPIPE) && defined(SIG_IGN)
  signal(SIGPIPE, SIG_IGN);
#endif
  free(settings_path);
  settings_path = strdup(settings_folder ? settings_folder : "");

  /* Settings come from php.ini in our folder only, never from the working
     directory. */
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
  if (php_embed_module.startup(&php_embed_module) == FAILURE) {
    sapi_shutdown();
    shut_down = 1;
    snprintf(error, error_size, "The PHP runtime failed to start");
    return -1;
  }
  /* The embedding program's working directory is not the script's business
     to change. */
  SG(options) |= SAPI_OPTION_NO_CHDIR;
  started = 1;
  return 0;
}

/* The script's source, read straight from the descriptor the caller opened. */
typedef struct script_source {
  int fd;
  size_t size;
} script_source;

static ssize_t source_read(void *handle, char *buffer, size_t length) {
  script_source *source = handle;
  if (length == 0)
    return 0;
  ssize_t n;
  do {
    n = read(source->fd, buffer, length);
  } while (n < 0 && errno == EINTR);
  return n;
}

static size_t source_size(void *handle) { return ((script_source *)handle)->size; }

static void source_close(void *handle) {
  script_source *source = handle;
  if (source->fd >= 0)
    close(source->fd);
  source->fd = -1;
}

static int bridge_run(const char *script, int fd, size_t size, const char *query, velmora_php_write_fn write,
                      void *context) {
  script_source source = {fd, size};
  if (!started) {
    source_close(&source);
    return VELMORA_PHP_NOT_STARTED;
  }
  run_write = write;
  run_context = context;
  run_script = script;
  run_query = query;

  SG(request_info).request_method = "GET";
  SG(request_info).query_string = (char *)query;
  SG(request_info).path_translated = (char *)script;
  SG(request_info).request_uri = NULL;
  SG(request_info).content_type = NULL;
  SG(request_info).content_length = 0;

  int result = VELMORA_PHP_RAN;
  if (php_request_startup() == FAILURE) {
    source_close(&source);
    result = VELMORA_PHP_NO_REQUEST;
  } else {
    /* Headers the script sets are dropped silently: the page goes out with
       the server's own. */
    SG(request_info).no_headers = 1;
    zend_file_handle handle;
    zend_stream_init_filename(&handle, script);
    handle.type = ZEND_HANDLE_STREAM;
    handle.handle.stream.handle = &source;
    handle.handle.stream.isatty = 0;
    handle.handle.stream.reader = source_read;
    handle.handle.stream.fsizer = source_size;
    handle.handle.stream.closer = source_close;
    handle.primary_script = 1;
    zend_try { php_execute_script(&handle); }
    zend_end_try();
    zend_destroy_file_handle(&handle);
    source_close(&source);
  }
  /* Output buffers are flushed here, so the writer stays set until after. */
  php_request_shutdown(NULL);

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
  php_module_shutdown();
  sapi_shutdown();
#ifdef ZTS
  tsrm_shutdown();
#endif
  started = 0;
  shut_down = 1;
}

static const velmora_php_bridge bridge = {VELMORA_PHP_BRIDGE_ABI, bridge_startup, bridge_run, bridge_shutdown};

__attribute__((visibility("default"))) const velmora_php_bridge *velmora_php_bridge_table(void) { return &bridge; }
