/* The PHP runtime behind the bridge table: PHP's embed SAPI, started once;
   every script run is one request start-up and shutdown. */

#include "PhpBridge.h"

#include <sapi/embed/php_embed.h>

#include <main/php_ini.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The opcode cache serves only SAPIs it knows by name, and the embed SAPI is
   not among them. Ours runs pages from a folder one request at a time, as
   PHP's built-in web server does, so it goes by that server's name. */
#define BRIDGE_SAPI_NAME "cli-server"

static int started;
static int shut_down;
static char *settings_path;

/* The most a page may print (velmora.output_limit in php.ini). */
static size_t output_limit = 64 * 1024 * 1024;

/* Built-ins may be called only while the stack below them has room for
   what a deep recursion inside the runtime's own C code still needs. */
static char *stack_low;
static char *stack_guard;
static size_t stack_allowed;

static void (*runtime_error_cb)(int type, zend_string *file, const uint32_t line, zend_string *message);

/* The run in progress: where output goes and what the request looks like. */
static velmora_php_write_fn run_write;
static void *run_context;
static const char *run_script;
static const char *run_query;
static size_t run_written;
static int run_capped;
static int run_aborted;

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

/* Every error reaches the runtime's own handler; the fatal ones also mark the
   run as ended by an error. */
static void bridge_error_cb(int type, zend_string *file, const uint32_t line, zend_string *message) {
  if (run_write && (type & (E_ERROR | E_CORE_ERROR | E_COMPILE_ERROR | E_USER_ERROR | E_PARSE | E_RECOVERABLE_ERROR)))
    run_aborted = 1;
  runtime_error_cb(type, file, line, message);
}

/* A callback recursion through a built-in (array_map calling the function
   that calls array_map) nests C frames for every level, and the runtime of
   this version has no limit of its own for that. Every such level passes
   through a call of a built-in, so the guard sits there, where it costs one
   comparison a call. */
static void (*runtime_execute_internal)(zend_execute_data *execute_data, zval *return_value);

static void guarded_execute_internal(zend_execute_data *execute_data, zval *return_value) {
  char *here = (char *)__builtin_frame_address(0);
  /* Fibers run on stacks of their own, which this guard does not know. */
  if (here < stack_guard && here >= stack_low)
    zend_error_noreturn(E_ERROR, "Maximum call stack size of %zu bytes reached. Infinite recursion?", stack_allowed);
  if (runtime_execute_internal)
    runtime_execute_internal(execute_data, return_value);
  else
    execute_internal(execute_data, return_value);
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
  UNREGISTER_INI_ENTRIES();
  return SUCCESS;
}

static zend_module_entry bridge_module = {
    STANDARD_MODULE_HEADER, "velmora", NULL, PHP_MINIT(velmora), PHP_MSHUTDOWN(velmora), NULL, NULL, NULL,
    NULL, STANDARD_MODULE_PROPERTIES};

static int bridge_startup(const char *settings_folder, void *low, size_t size, char *error, size_t error_size) {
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
  if (low && size > 0) {
    stack_low = low;
    stack_allowed = size / 8;
    stack_guard = stack_low + size - stack_allowed;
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
  if (php_module_startup(&php_embed_module, &bridge_module) == FAILURE) {
    sapi_shutdown();
    shut_down = 1;
    snprintf(error, error_size, "The PHP runtime failed to start");
    return -1;
  }
  runtime_error_cb = zend_error_cb;
  zend_error_cb = bridge_error_cb;
  /* The embedding program's working directory is not the script's business
     to change. */
  SG(options) |= SAPI_OPTION_NO_CHDIR;
  started = 1;
  return 0;
}

static int bridge_run(const char *script, int fd, const char *query, velmora_php_write_fn write, void *context) {
  if (!started) {
    close(fd);
    return VELMORA_PHP_NOT_STARTED;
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
  if (php_request_startup() == FAILURE) {
    fclose(source);
    result = VELMORA_PHP_NO_REQUEST;
  } else {
    /* Headers the script sets are dropped silently: the page goes out with
       the server's own. */
    SG(request_info).no_headers = 1;
    zend_file_handle handle;
    zend_stream_init_fp(&handle, source, script);
    handle.primary_script = 1;
    zend_try { php_execute_script(&handle); }
    zend_end_try();
    zend_destroy_file_handle(&handle);
  }
  /* Output buffers are flushed here, so the writer stays set until after. */
  php_request_shutdown(NULL);
  if (result == VELMORA_PHP_RAN && run_aborted)
    result = VELMORA_PHP_ABORTED;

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
