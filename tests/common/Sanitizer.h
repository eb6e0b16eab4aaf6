#pragma once
// What the tests need to know of a sanitizer build (VELMORA_SANITIZE): whether
// AddressSanitizer runs, and how a library is preloaded into a program then.

#include <QString>

#include <dlfcn.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_TEST_ASAN 1
#endif
#endif

#ifdef VELMORA_TEST_ASAN
extern "C" void __asan_init();
#endif

namespace testing {

#ifdef VELMORA_TEST_ASAN
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The LD_PRELOAD list that preloads library into a program of this build:
// under AddressSanitizer its runtime has to come first, or the program stops.
inline QString preloadList(const QString &library) {
#ifdef VELMORA_TEST_ASAN
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void *>(&__asan_init), &info) != 0 && info.dli_fname)
    return QString::fromLocal8Bit(info.dli_fname) + QLatin1Char(':') + library;
#endif
  return library;
}

} // namespace testing
