#!/usr/bin/env bash
# The old std::string ABI: scripts/old-abi.sh (its root, the mipsel-oldabi preset's build, the
# whole test list under qemu, its package). The root, whose jsoncpp and GoogleTest are built
# from Debian's source packages, is kept between runs in RVT_OLDABI_ROOT_DIR (default
# /var/cache/rvt2600-oldabi-root, outside the clone); install-deps.sh makes it again when the
# mirror's versions differ from those it records.
set -euo pipefail
cd "$(dirname "$0")/../.."
cache=${RVT_OLDABI_ROOT_DIR:-/var/cache/rvt2600-oldabi-root}
root=build/mipsel-root-oldabi
mkdir -p build "$cache"
if [[ ! -e "$root" && -f "$cache/.packages" ]]; then
  cp -a "$cache" "$root"
fi
status=0
scripts/old-abi.sh || status=$?
if [[ -f "$root/.oldabi" ]]; then
  rm -rf "$cache.new" && cp -a "$root" "$cache.new" && rm -rf "$cache" && mv "$cache.new" "$cache"
fi
exit "$status"
