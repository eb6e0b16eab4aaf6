/* What a page may change in the program's process that is put back after
   it: the working folder.

   Relies on the runtime's internals: chdir() reaches the C library's chdir
   through the runtime's import slot. A mismatch shows at start: when the
   import patching finds no slot, the folder is put back after every page
   instead of after those that moved it. */

#include "BridgeUnits.h"

#include <fcntl.h>
#include <unistd.h>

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

void process_state_start(int redirect) {
  chdir_watched = redirect && patch_runtime_import("chdir", (void *)page_chdir) > 0;
  if (start_folder < 0)
    start_folder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void process_state_before_page(void) {}

void process_state_after_page(void) {
  if ((page_moved || !chdir_watched) && start_folder >= 0)
    fchdir(start_folder);
  page_moved = 0;
}
