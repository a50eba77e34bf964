// Definitions, hidden inside librvt2600.so, of what the compiler's own headers reference from C
// and C++ runtimes newer than the plugin's code needs. Without them the plugin would ask the
// controller for the runtime of the toolchain that built it (glibc 2.32, GCC 11's libstdc++)
// although its code runs on any glibc and on libstdc++ since GCC 5. Being hidden, they bind
// inside the plugin only: the host's process and its libraries keep the runtime's own. The floor
// that remains is stated in INTEGRATION.txt, and the plugin_floor test holds it.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {

// libstdc++'s inline reference counts (std::shared_ptr) read glibc's flag (GLIBC_2.32) and skip
// the atomic operations while it says the process is single-threaded. The host runs threads,
// so this one always answers "threads may run": the counts stay atomic. Never written.
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;

#if defined(__x86_64__)
// On amd64 GCC's calls to memcpy bind to memcpy@GLIBC_2.14 (the version that may copy
// backwards); the plugin's link sends them here (--wrap=memcpy), to memmove of amd64's first
// glibc, which does all that memcpy promises. No restrict: the compiler must not make this a
// memcpy again.
__attribute__((visibility("hidden"))) void* __wrap_memcpy(void* to, const void* from,
                                                          std::size_t n) {
  return std::memmove(to, from, n);
}
#endif
}

namespace std {
// GCC 11's inline std::allocator<T>::allocate calls this (GLIBCXX_3.4.29) when a count's size in
// bytes does not fit a size_t: it throws what libstdc++'s own throws.
__attribute__((visibility("hidden"), noreturn)) void __throw_bad_array_new_length() {
  throw bad_array_new_length();
}

#if defined(_GLIBCXX_ASSERTIONS)
// A build with the library's assertions on (the sanitizer builds) calls this (GLIBCXX_3.4.30)
// when one fails: it says what libstdc++'s own says, and aborts. The header declares it visible
// (clang refuses another visibility here); the plugin's version script keeps it inside.
__attribute__((noreturn)) void __glibcxx_assert_fail(const char* file, int line,
                                                     const char* function,
                                                     const char* condition) noexcept {
  if (file != nullptr && function != nullptr && condition != nullptr)
    std::fprintf(stderr, "%s:%d: %s: Assertion '%s' failed.\n", file, line, function, condition);
  else if (function != nullptr)
    std::fprintf(stderr, "%s: Undefined behavior detected.\n", function);
  std::abort();
}
#endif
}  // namespace std
