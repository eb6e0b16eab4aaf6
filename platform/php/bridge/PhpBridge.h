#ifndef VELMORA_PHP_BRIDGE_H
#define VELMORA_PHP_BRIDGE_H
/* The plain C table between the PHP engine and the module that links the PHP
   runtime. The module is loaded at run time, so the program still starts (and
   serves files) on a machine where the runtime is missing. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELMORA_PHP_BRIDGE_ABI 6
#define VELMORA_PHP_BRIDGE_ENTRY "velmora_php_bridge_table"

/* Takes a piece of the page's output; nonzero when it could not be kept,
   which fails the page. */
typedef int (*velmora_php_write_fn)(void *context, const char *data, size_t length);

enum velmora_php_run_result {
  VELMORA_PHP_RAN = 0,          /* the script ran to its end or to an exit */
  VELMORA_PHP_ABORTED = 1,      /* a fatal error, a limit or the output cap ended it */
  VELMORA_PHP_NOT_STARTED = -1, /* the runtime is not started */
  VELMORA_PHP_NO_REQUEST = -2   /* the request could not be started (then no later one is) */
};

typedef struct velmora_php_bridge {
  int abi;
  /* Starts the runtime with php.ini from settings_folder. 0 on success;
     otherwise a message in error. The runtime is not thread-safe: startup,
     every run and shutdown must come from one thread, running on the stack
     of stack_size bytes from stack_low, which the recursion guard watches. */
  int (*startup)(const char *settings_folder, void *stack_low, size_t stack_size, int flags, char *error,
                 size_t error_size);
  /* Runs one script as one request with query as its GET query; all output
     goes to write. The script is read from fd, already open on the file
     named script; the run closes it. */
  int (*run)(const char *script, int fd, const char *query, velmora_php_write_fn write, void *context);
  void (*shutdown)(void);
  /* After a start-up that succeeded: what the runtime could not be made to
     do on this system, for its owner; NULL when nothing is missing. */
  const char *(*start_notice)(void);
} velmora_php_bridge;

/* startup flags */
enum {
  /* Leaves the runtime's calls of the C library as they are, as on a system
     that refuses to have them redirected. */
  VELMORA_PHP_NO_REDIRECTION = 1
};

typedef const velmora_php_bridge *(*velmora_php_bridge_entry)(void);

#ifdef __cplusplus
}
#endif

#endif
