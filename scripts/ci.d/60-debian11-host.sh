#!/usr/bin/env bash
# The native plugin built here (Debian 12: glibc 2.36, GCC 12) loaded by a host built on an
# older system: a minimal Debian 11 root (debootstrap minbase with GCC, jsoncpp, Boost and fmt:
# glibc 2.31, GCC 10's libstdc++), where Debian 11's own GCC 10 builds the stand-in host and the
# program that loads the plugin as the tests' plugin_load does (RTLD_NOW, every device created,
# the root started for its model query, then two rounds on replies recorded from the simulator,
# each unit publishing its image in each). The plugin asking for a runtime newer than Debian 11's
# fails here at dlopen ("version `GLIBC_2.32' not found").
#
# The base root is kept in RVT_DEBIAN11_ROOT_DIR (default /var/cache/rvt2600-debian11-root) and
# made again when missing or older than a week; each run works on a copy of it.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci.d/lib/debian-root.sh
cache=${RVT_DEBIAN11_ROOT_DIR:-/var/cache/rvt2600-debian11-root}
native=${RVT_NATIVE_BUILD:-build/default}
mkdir -p "$cache"

start=$SECONDS
# The test command has built the native preset already; this only fills in what is missing.
[[ -f "$native/CMakeCache.txt" ]] || cmake --preset default -B "$native" > /dev/null
cmake --build "$native" --target rvt2600_stripped
plugin=$native/stripped/librvt2600.so

mirror=$(debian_uri bullseye bookworm)
if [[ -z "$mirror" ]]; then
  echo "debian 11 host: this machine's apt sources name no Debian archive"
  exit 1
fi
make_base "$cache/bullseye-minbase" bullseye "$mirror" g++,libjsoncpp-dev,libboost-dev,libfmt-dev
root=$cache/run
enter_copy "$cache/bullseye-minbase" "$root" "$cache/archives"
echo "debian 11 host: root ready ($((SECONDS - start)) s)"

# The stand-in host, its framing and the loading program, as they stand; the plugin as built.
mkdir -p "$root/src/tests" "$root/plugin"
cp -a standin host framing "$root/src/"
cp -a tests/plugin "$root/src/tests/"
cp "$plugin" "$root/plugin/librvt2600.so"
cp tests/zelhost/data/two_rounds.replay "$root/plugin/"
t=$SECONDS
in_root "$root" bash -c '
  set -e
  cd /src
  echo "debian 11 host: $(g++ --version | head -n 1); glibc $(ldd --version | head -n 1 | grep -o "[0-9.]*$")"
  g++ -std=c++17 -O1 -Wall -Wextra -pthread -DFMT_HEADER_ONLY=1 \
      -DRVT_PLUGIN_PATH=\"/plugin/librvt2600.so\" -I standin -I host -I framing \
      -I /usr/include/jsoncpp standin/*.cpp framing/*.cpp tests/plugin/plugin_load.cpp \
      -rdynamic -ljsoncpp -ldl -o /plugin_load
  /plugin_load /plugin/librvt2600.so /plugin/two_rounds.replay' 2>&1 | tee "$cache/load.log"
echo "debian 11 host: build and load $((SECONDS - t)) s, step $((SECONDS - start)) s"
