/* Taking over calls that the runtime makes: an import slot of the runtime's
   library, or of an extension loaded from its extension folder, is pointed
   at the bridge's own function.

   Relies on the runtime's internals: the runtime is an ELF shared library
   whose calls of the C library, and of its own exported functions that the
   bridge takes over (zend_call_function, zend_fiber_init_context), go
   through its import slots (JUMP_SLOT or GLOB_DAT relocations), and
   PG(extension_dir) names the folder its extensions came from. A mismatch
   shows at start: each redirection counts the slots it set, and one that
   found none is told to the owner by the start notice. */

#include "BridgeUnits.h"

#include <main/php_globals.h>

#include <elf.h>
#include <link.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

/* Points every import slot that names `symbol` at `replacement`, in the
   library holding `inside` and in the extensions loaded from `folder`. The
   slots are read-only after loading; they are opened for the write and
   closed again. Returns how many were set. */
struct import_patch {
  const void *inside;
  const char *folder;
  size_t folder_length;
  const char *symbol;
  void *replacement;
  int patched;
};

static int patch_object_imports(struct dl_phdr_info *info, size_t size, void *data) {
  (void)size;
  struct import_patch *patch = data;
  const ElfW(Phdr) *dynamic_header = NULL;
  uintptr_t relro_start = 0, relro_end = 0;
  int holds = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
    const uintptr_t start = info->dlpi_addr + ph->p_vaddr;
    if (ph->p_type == PT_LOAD && (uintptr_t)patch->inside >= start && (uintptr_t)patch->inside < start + ph->p_memsz)
      holds = 1;
    else if (ph->p_type == PT_DYNAMIC)
      dynamic_header = ph;
    else if (ph->p_type == PT_GNU_RELRO) {
      relro_start = start;
      relro_end = start + ph->p_memsz;
    }
  }
  if (!holds && !(patch->folder_length && info->dlpi_name &&
                  strncmp(info->dlpi_name, patch->folder, patch->folder_length) == 0))
    return 0;
  if (!dynamic_header)
    return 0;
  const uintptr_t base = info->dlpi_addr;
  /* The loader may or may not have made these addresses absolute. */
#define BRIDGE_ADDRESS(value) ((uintptr_t)(value) < base ? base + (uintptr_t)(value) : (uintptr_t)(value))
  const ElfW(Sym) *symbols = NULL;
  const char *names = NULL;
  const ElfW(Rela) *tables[2] = {NULL, NULL};
  size_t sizes[2] = {0, 0};
  for (const ElfW(Dyn) *d = (const ElfW(Dyn) *)(base + dynamic_header->p_vaddr); d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
    case DT_SYMTAB: symbols = (const ElfW(Sym) *)BRIDGE_ADDRESS(d->d_un.d_ptr); break;
    case DT_STRTAB: names = (const char *)BRIDGE_ADDRESS(d->d_un.d_ptr); break;
    case DT_JMPREL: tables[0] = (const ElfW(Rela) *)BRIDGE_ADDRESS(d->d_un.d_ptr); break;
    case DT_PLTRELSZ: sizes[0] = d->d_un.d_val; break;
    case DT_RELA: tables[1] = (const ElfW(Rela) *)BRIDGE_ADDRESS(d->d_un.d_ptr); break;
    case DT_RELASZ: sizes[1] = d->d_un.d_val; break;
    default: break;
    }
  }
#undef BRIDGE_ADDRESS
  if (!symbols || !names)
    return 0;
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  for (int t = 0; t < 2; ++t) {
    for (size_t k = 0; tables[t] && k < sizes[t] / sizeof(ElfW(Rela)); ++k) {
      const ElfW(Rela) *r = &tables[t][k];
      const unsigned long type = ELF64_R_TYPE(r->r_info);
#if defined(__x86_64__)
      if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT)
        continue;
#elif defined(__aarch64__)
      if (type != R_AARCH64_JUMP_SLOT && type != R_AARCH64_GLOB_DAT)
        continue;
#else
      (void)type;
      continue;
#endif
      const size_t symbol = ELF64_R_SYM(r->r_info);
      if (symbol == 0 || strcmp(names + symbols[symbol].st_name, patch->symbol) != 0)
        continue;
      void **slot = (void **)(base + r->r_offset);
      const uintptr_t first = (uintptr_t)slot & ~(page - 1);
      if (mprotect((void *)first, page, PROT_READ | PROT_WRITE) != 0)
        continue;
      *slot = patch->replacement;
      if ((uintptr_t)slot >= relro_start && (uintptr_t)slot < relro_end)
        mprotect((void *)first, page, PROT_READ);
      ++patch->patched;
    }
  }
  return 0;
}

int patch_runtime_import(const char *symbol, void *replacement) {
  const char *folder = PG(extension_dir);
  const size_t length = folder ? strlen(folder) : 0;
  struct import_patch patch = {(const void *)&php_request_startup, folder, length, symbol, replacement, 0};
  dl_iterate_phdr(patch_object_imports, &patch);
  return patch.patched;
}
