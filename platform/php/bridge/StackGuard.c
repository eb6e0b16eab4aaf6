/* The recursion guard on the runtime's stack, and fibers' stacks.

   Relies on the runtime's internals: every level of a recursion through C
   passes through zend_execute_internal (a hook the runtime offers) or
   through zend_call_function, called through the runtime's import slots;
   fibers get their stacks from zend_fiber_init_context, also through an
   import slot, which maps them with mmap (MemoryReserve.c); and a fiber's stack starts with
   the head that this runtime version lays out for zend_fiber_stack (the
   lowest address, then the size), reached through
   EG(current_fiber_context). A mismatch shows at start: the layout holds
   within the runtime's release series, which is checked at start-up
   (PageRun.c), and the import patching counts the slots it set, the start
   notice telling the owner when a call was not found. Even so, the fiber
   stack's head is trusted only when the frame in hand lies inside the stack
   it describes; otherwise that stack goes unguarded. */

#include "BridgeUnits.h"

#include <Zend/zend_exceptions.h>
#include <Zend/zend_fibers.h>

#include <stdint.h>
#include <sys/mman.h>

/* Built-ins may be called only while the stack below them has room for
   what a deep recursion inside the runtime's own C code still needs. */
static char *stack_low;
static char *stack_guard;
static char *stack_top;
static size_t stack_allowed;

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

void stack_guard_setup(char *low, size_t size) {
  stack_low = low;
  stack_allowed = size / 8;
  stack_guard = stack_low + size - stack_allowed;
  stack_top = stack_low + size;
  fiber_stack_size = size;
}

/* At module start-up and shut-down. */
void stack_guard_install(void) {
  if (stack_guard) {
    runtime_execute_internal = zend_execute_internal;
    zend_execute_internal = guarded_execute_internal;
  }
}

void stack_guard_remove(void) {
  if (zend_execute_internal == guarded_execute_internal)
    zend_execute_internal = runtime_execute_internal;
}

int stack_guard_redirect(int redirect, int mappings_watched) {
  if (!stack_guard)
    return 1;
  if (!redirect)
    return 0;
  /* Each is tried, whether or not the one before was found. */
  return (patch_runtime_import("zend_call_function", (void *)guarded_call_function) > 0) &
         (patch_runtime_import("zend_fiber_init_context", (void *)page_fiber_init_context) > 0) & mappings_watched;
}
