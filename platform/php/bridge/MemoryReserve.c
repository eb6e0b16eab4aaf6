/* The runtime's mappings, and memory kept back for the error that ends a
   page which the system refused memory.

   When the system refuses the runtime's allocator a mapping, the runtime
   reports "Out of memory" as a fatal error, and that report allocates
   again (the message, and with error_log naming a file, the time stamp of
   the log line, whose time zone some releases map on the spot). With
   nothing left, some releases crash there. So a reserve of address space
   is held while pages run; once a mapping was refused during a page, the
   reserve is given back just before the fatal error is reported, and taken
   again after the page, whose memory the request's shutdown has freed.

   Relies on the runtime's internals: its allocator, and its error path,
   map memory through mmap, called through the runtime's import slot; the
   allocator reports a refusal as a fatal error through zend_error_cb
   (wrapped in PageRun.c). A mismatch shows at start: when the import
   patching finds no mmap slot, the start notice tells the owner that a page
   running out of memory may end the program. */

#include "BridgeUnits.h"

#include <sys/mman.h>

/* Enough for the report's own allocations: a chunk of the runtime's
   allocator (2 MB, mapped twice over for its alignment) and what the log
   line needs besides. */
#define kReserveBytes ((size_t)8 << 20)

int mapping_fiber_stack;

static int watched;
static void *reserve;
/* A mapping was refused during the page in progress. */
static int refused;

static void take_reserve(void) {
  if (reserve)
    return;
  /* Writable, so that it counts against the system's commit limit as the
     allocator's chunks do; never touched, so never resident. */
  void *mapped = mmap(NULL, kReserveBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  reserve = mapped == MAP_FAILED ? NULL : mapped;
}

static void *page_mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset) {
  /* A fiber's stack commits only the pages it touches; a refusal there is
     met by a smaller stack (StackGuard.c). */
  if (mapping_fiber_stack)
    return mmap(address, length, protection, flags | MAP_NORESERVE, fd, offset);
  void *mapped = mmap(address, length, protection, flags, fd, offset);
  if (mapped == MAP_FAILED && page_running)
    refused = 1;
  return mapped;
}

int memory_reserve_start(int redirect) {
  watched = redirect && patch_runtime_import("mmap", (void *)page_mmap) > 0;
  if (watched)
    take_reserve();
  return watched;
}

void memory_reserve_before_fatal_error(void) {
  if (refused && reserve) {
    munmap(reserve, kReserveBytes);
    reserve = NULL;
  }
}

/* Also when it could not be taken again after an earlier page. */
void memory_reserve_after_page(void) {
  refused = 0;
  if (watched && !reserve)
    take_reserve();
}

void memory_reserve_stop(void) {
  if (reserve)
    munmap(reserve, kReserveBytes);
  reserve = NULL;
}
