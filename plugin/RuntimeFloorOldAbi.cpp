// The old std::string ABI's part of RuntimeFloor.cpp (kept apart: <string> declares what that
// file defines, with another visibility).
#include <new>
#include <stdexcept>
#include <string>

#if !_GLIBCXX_USE_CXX11_ABI
// With the old std::string ABI, a standard exception made from a string literal calls its
// const char* constructor (GLIBCXX_3.4.21, GCC 5); GCC 4.9's runtime has only the
// const std::string& ones. The plugin's link sends those calls here (--wrap,
// plugin/CMakeLists.txt), to the old constructors.
// These classes have no virtual base: the complete and the base object constructors (C1, C2)
// do the same, and a derived class sets its own vtable after either.
#define RVT_FROM_STRING(Class, symbol)                                                      \
  extern "C" __attribute__((visibility("hidden"))) void __wrap_##symbol(std::Class* self,   \
                                                                        const char* what) { \
    new (self) std::Class(std::string(what));                                               \
  }
RVT_FROM_STRING(runtime_error, _ZNSt13runtime_errorC1EPKc)
RVT_FROM_STRING(runtime_error, _ZNSt13runtime_errorC2EPKc)
RVT_FROM_STRING(out_of_range, _ZNSt12out_of_rangeC1EPKc)
RVT_FROM_STRING(out_of_range, _ZNSt12out_of_rangeC2EPKc)
#undef RVT_FROM_STRING
#endif
