/* The programs a page starts: each gets a process group of its own, so
   that it can be ended with whatever it started in turn, and none outlives
   its page or is left unreaped.

   Relies on the runtime's internals: proc_open starts programs through
   fork, and exec(), system(), shell_exec() and popen() through popen and
   pclose, each called through the runtime's import table (the C library's
   posix_spawn, which a later runtime may use, would not be seen). The
   import patching counts the slots it set: where none were found at start
   the owner is told by the start notice. */

#include "BridgeUnits.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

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

void forget_child(pid_t pid) {
  for (size_t i = 0; i < page_child_count; ++i)
    if (page_children[i] == pid) {
      page_children[i] = page_children[--page_child_count];
      return;
    }
}

/* Only for a child not yet reaped, so neither number can have been reused. */
void end_child(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
}

pid_t page_fork(void) {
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

FILE *page_popen(const char *command, const char *mode) {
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

int page_pclose(FILE *file) {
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
void end_page_children(void) {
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
