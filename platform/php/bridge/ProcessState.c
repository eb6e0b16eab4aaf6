/* What a page may change in the program's process that is put back after
   it: the working folder, the locale, the action of SIGPROF, and the status
   flags of the standard descriptors. (What cannot be put back is off in
   php.ini's disable_functions; the runtime itself puts back the umask and
   the environment a page set.)

   Relies on the runtime's internals: chdir() reaches the C library's chdir
   through the runtime's import slot; a page's setlocale() and the runtime's
   own reset of it at the end of a request change the process's locale; the
   runtime's request start-up installs its time-out handler for SIGPROF;
   php://stdin, php://stdout and php://stderr are duplicates of descriptors
   0 to 2, which share their status flags (O_NONBLOCK). A mismatch shows at
   start for chdir: when the import patching finds no slot, the folder is
   put back after every page instead of after those that moved it. The rest
   is compared before and after every page, relying on nothing. */

#include "BridgeUnits.h"

#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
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

/* The program's locale as the last page found it: a copy, kept until the
   program changes it, so that a page costs a comparison. */
static char *program_locale;
static struct sigaction program_profiling;
static int profiling_known;
static int program_fd_flags[3];

void process_state_before_page(void) {
  const char *locale = setlocale(LC_ALL, NULL);
  if (locale && (!program_locale || strcmp(locale, program_locale) != 0)) {
    free(program_locale);
    program_locale = strdup(locale);
  }
  profiling_known = sigaction(SIGPROF, NULL, &program_profiling) == 0;
  for (int fd = 0; fd < 3; ++fd)
    program_fd_flags[fd] = fcntl(fd, F_GETFL);
}

void process_state_after_page(void) {
  if ((page_moved || !chdir_watched) && start_folder >= 0)
    fchdir(start_folder);
  page_moved = 0;
  const char *locale = setlocale(LC_ALL, NULL);
  if (program_locale && (!locale || strcmp(locale, program_locale) != 0))
    setlocale(LC_ALL, program_locale);
  if (profiling_known)
    sigaction(SIGPROF, &program_profiling, NULL);
  for (int fd = 0; fd < 3; ++fd)
    if (program_fd_flags[fd] >= 0 && fcntl(fd, F_GETFL) != program_fd_flags[fd])
      fcntl(fd, F_SETFL, program_fd_flags[fd]);
}
