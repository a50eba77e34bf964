#!/usr/bin/env bash
# The old std::string ABI (_GLIBCXX_USE_CXX11_ABI=0), for hosts built with GCC 4.9's runtime or
# with that ABI forced: its root (jsoncpp, GoogleTest and GoogleMock built from Debian's source
# packages with the old ABI, scripts/install-deps.sh --mipsel-oldabi), then the mipsel-oldabi
# preset: the plugin, the stand-in host, the bench tools and every test, the whole test list run
# under qemu (plugin_floor holding the plugin to GCC 4.9's runtime), and its package, named
# rvt2600-oldabi.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/ci.d/lib/timed.sh

timed "old-ABI root" scripts/install-deps.sh --mipsel-oldabi
log=build/mipsel-oldabi-test.log
mkdir -p build
timed "build and tests under qemu" bash -c "cmake --workflow --preset mipsel-oldabi 2>&1 | tee $log"
count=$(sed -n 's/.*tests failed out of \([0-9]\+\).*/\1/p' "$log" | tail -n 1)
# The same test list as the mipsel preset's, when that build is there.
list() { ctest --test-dir "build/$1" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort; }
if [[ -f build/mipsel/CTestTestfile.cmake ]]; then
  missing=$(comm -23 <(list mipsel) <(list mipsel-oldabi))
  if [[ -n "$missing" ]]; then
    echo "old ABI: $(wc -l <<<"$missing") tests of the mipsel build are not in the old-ABI build:"
    sed 's/^/  /' <<<"$missing"
    exit 1
  fi
fi
timed "package" bash -c "cd build/mipsel-oldabi && cpack > /dev/null && ls rvt2600-oldabi*"
readelf_out=$(mipsel-linux-gnu-readelf -V -W build/mipsel-oldabi/stripped/librvt2600.so |
                sed -n '/.gnu.version_r/,$p' | grep -o 'Name: [A-Z_0-9.]*' | sort -uV | tr '\n' ' ')
echo "old ABI: ${count:-0} tests passed under qemu; the plugin asks for: ${readelf_out}"
printf '  %s\n' "${times[@]}"
