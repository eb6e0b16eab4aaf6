/* What a page may change in the program's process, kept or put back after
   it: the working folder, the locale, the action of SIGPROF, and the status
   flags of the standard descriptors. (What cannot be put back is off in
   php.ini's disable_functions; the runtime itself puts back the umask and
   the environment a page set.)

   Relies on the runtime's internals: chdir() reaches the C library's chdir
   through the runtime's import slot; a page's setlocale() and the runtime's
   own reset of it at the end of a request change the process's locale;
   every request start-up installs the runtime's handler for its
   processor-time timer's signal, SIGPROF, through sigaction; php://stdin,
   php://stdout and php://stderr are dup()s of descriptors 0 to 2, which
   share their status flags (O_NONBLOCK). A mismatch shows at start: where
   the import patching finds no slot for chdir, sigaction or dup, the folder
   is put back after every page, and SIGPROF's action and the descriptors'
   flags are compared before and after every page, at a few system calls a
   page. The locale is always compared, which costs none. */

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

/* The runtime's timer stays off (PageWatcher.c), so its handler for the
   timer's signal is not needed: the program's action stays in place. */
static int signals_watched;

static int page_sigaction(int signal_number, const struct sigaction *action, struct sigaction *old) {
  if (signal_number == SIGPROF && action)
    return old ? sigaction(signal_number, NULL, old) : 0;
  return sigaction(signal_number, action, old);
}

/* The flags of the standard descriptors that a page's streams share, as
   they were when the page first took a duplicate of them. */
static int descriptors_watched;
static unsigned shared_descriptors;
static int program_fd_flags[3];

static void keep_descriptor_flags(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) {
    program_fd_flags[fd] = flags;
    shared_descriptors |= 1u << fd;
  }
}

static int page_dup(int fd) {
  if (page_running && fd >= 0 && fd < 3 && !(shared_descriptors & (1u << fd)))
    keep_descriptor_flags(fd);
  return dup(fd);
}

/* The program's locale as the last page found it: a copy, kept until the
   program changes it, so that a page costs a comparison. */
static char *program_locale;
static struct sigaction program_profiling;
static int profiling_known;

void process_state_start(int redirect) {
  chdir_watched = redirect && patch_runtime_import("chdir", (void *)page_chdir) > 0;
  signals_watched =
      redirect && runtime_timer_kept_off && patch_runtime_import("sigaction", (void *)page_sigaction) > 0;
  descriptors_watched = redirect && patch_runtime_import("dup", (void *)page_dup) > 0;
  if (start_folder < 0)
    start_folder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void process_state_before_page(void) {
  const char *locale = setlocale(LC_ALL, NULL);
  if (locale && (!program_locale || strcmp(locale, program_locale) != 0)) {
    free(program_locale);
    program_locale = strdup(locale);
  }
  if (!signals_watched)
    profiling_known = sigaction(SIGPROF, NULL, &program_profiling) == 0;
  shared_descriptors = 0;
  if (!descriptors_watched)
    for (int fd = 0; fd < 3; ++fd)
      keep_descriptor_flags(fd);
}

void process_state_after_page(void) {
  if ((page_moved || !chdir_watched) && start_folder >= 0)
    fchdir(start_folder);
  page_moved = 0;
  const char *locale = setlocale(LC_ALL, NULL);
  if (program_locale && (!locale || strcmp(locale, program_locale) != 0))
    setlocale(LC_ALL, program_locale);
  if (!signals_watched && profiling_known)
    sigaction(SIGPROF, &program_profiling, NULL);
  for (int fd = 0; fd < 3; ++fd)
    if ((shared_descriptors & (1u << fd)) && fcntl(fd, F_GETFL) != program_fd_flags[fd])
      fcntl(fd, F_SETFL, program_fd_flags[fd]);
  shared_descriptors = 0;
}
