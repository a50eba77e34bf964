// The plugin's own definitions of what newer runtimes define (plugin/RuntimeFloor.cpp), as this
// program links them from the plugin's objects: reference counts stay atomic, and an
// allocation too large for size_t still throws what libstdc++ throws.
#include <gtest/gtest.h>

#include <cstddef>
#include <ext/atomicity.h>
#include <memory>
#include <new>

namespace {

struct Wide {
  char bytes[64];
};

TEST(RuntimeFloor, ThreadsMayRunSoReferenceCountsStayAtomic) {
  // glibc's flag says "single-threaded" in a process that has started no thread, as this one;
  // the plugin's answers "threads may run", always.
  EXPECT_FALSE(__gnu_cxx::__is_single_threaded());
  auto shared = std::make_shared<int>(7);
  auto copy = shared;
  EXPECT_EQ(shared.use_count(), 2);
}

TEST(RuntimeFloor, AllocationTooLargeThrows) {
  std::allocator<Wide> allocator;
  volatile std::size_t tooMany = static_cast<std::size_t>(-1) / sizeof(Wide) + 1;
  EXPECT_THROW(static_cast<void>(allocator.allocate(tooMany)), std::bad_array_new_length);
}

}  // namespace
