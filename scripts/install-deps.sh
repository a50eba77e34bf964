#!/usr/bin/env bash
# Installs, from Debian 12, what the build and the tests need; does nothing for what is there.
# Usage: scripts/install-deps.sh [--mipsel] [--mipsel-oldabi] [--browser]
#   --mipsel adds the cross toolchain and qemu-user and the target's root; --mipsel-oldabi the
#   same and a second root for the old std::string ABI (below); --browser adds chromium, which
#   the session report's tests load their pages in, and a font for the alarm texts in its
#   screenshots.
# With --mipsel, the target's libraries are Debian's mipsel packages unpacked into a root of the
# build's own, build/mipsel-root, never installed beside the host's: a :mipsel package installs
# only at the very version of its host twin, and Debian builds updates of libc6, libstdc++6 or
# libgcc-s1 for amd64 before mipsel, so an up-to-date host cannot have them.
set -euo pipefail

native=(cmake ninja-build g++ clang-14 libclang-rt-14-dev libclang-common-14-dev llvm-14
        pkg-config libboost-dev libboost-date-time-dev libjsoncpp-dev libfmt-dev
        libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libsqlite3-dev
        binutils valgrind dpkg-dev file)
mipsel=(g++-mipsel-linux-gnu binutils-mipsel-linux-gnu qemu-user)
# The target's root: the C library and its loader, the compiler's runtime and development files
# (which clang needs; GCC brings its own in /usr/mipsel-linux-gnu), the libraries the build links
# and what they need at run time, and the header-only libraries the host's /usr/include would
# otherwise give. Arch-independent packages go without the :mipsel.
target=(libc6:mipsel libc6-dev:mipsel linux-libc-dev:mipsel libcrypt1:mipsel libcrypt-dev:mipsel
        libgcc-s1:mipsel libgcc-12-dev:mipsel libatomic1:mipsel libgomp1:mipsel
        libstdc++6:mipsel libstdc++-12-dev:mipsel
        libjsoncpp25:mipsel libjsoncpp-dev:mipsel libfmt9:mipsel libfmt-dev:mipsel
        libgtest-dev:mipsel libgmock-dev:mipsel libsqlite3-0:mipsel libsqlite3-dev:mipsel
        libboost1.74-dev:mipsel libcli11-dev)
browser=(chromium fonts-wqy-microhei)

want=("${native[@]}")
if [[ " $* " == *" --browser "* ]]; then
  want+=("${browser[@]}")
fi
if [[ " $* " == *" --mipsel "* || " $* " == *" --mipsel-oldabi "* ]]; then
  if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
    sudo_cmd=""; [[ $(id -u) -ne 0 ]] && sudo_cmd="sudo"
    $sudo_cmd dpkg --add-architecture mipsel
  fi
  want+=("${mipsel[@]}")
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""; [[ $(id -u) -ne 0 ]] && sudo_cmd="sudo"
  echo "Installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A target's root: Debian's packages for mipsel as the mirror has them now, unpacked (never
# installed), with their versions in .packages. Made again when missing or when the mirror's
# versions differ, so that an update of the mirror brings a new root, never a mix.
# make_root DIR PACKAGE...; sets made to 1 when it made the root anew.
sudo_cmd=""; [[ $(id -u) -ne 0 ]] && sudo_cmd="sudo"
top="$(cd "$(dirname "$0")/.." && pwd)"
# "package version" of each candidate, one a line.
versions() {
  apt-cache show --no-all-versions "$@" 2>/dev/null |
    awk '/^Package:/ {p = $2} /^Architecture:/ {a = $2} /^Version:/ {v = $2}
         /^$/ && p != "" {print p (a == "all" ? "" : ":" a), v; p = ""}
         END {if (p != "") print p (a == "all" ? "" : ":" a), v}' | sort
}
make_root() {
  local root=$1 wanted specs debs deb link missing_libs
  shift
  wanted=$(versions "$@")
  if (($(grep -c . <<<"$wanted") != $#)); then
    # No package lists for mipsel yet (the architecture just added), or a cleaned image.
    $sudo_cmd apt-get update -qq
    wanted=$(versions "$@")
    if (($(grep -c . <<<"$wanted") != $#)); then
      echo "install-deps: the mirror lacks some of: $*" >&2
      exit 1
    fi
  fi
  made=0
  [[ -f "$root/.packages" && "$(cat "$root/.packages")" == "$wanted" ]] && return 0
  made=1
  # The very versions listed, so that the root and its list agree. Where apt's own cache can
  # be written (as root), the files go there, and the next root takes them from there.
  specs=$(sed 's/ /=/' <<<"$wanted")
  debs=/var/cache/apt/archives
  if [[ ! -w "$debs" ]]; then
    debs=$(mktemp -d)
    trap "rm -rf '$debs'" EXIT
    chmod 777 "$debs"  # apt fetches as its own user where it can
  fi
  (cd "$debs" && apt-get download -qq $specs)
  rm -rf "$root.new"; mkdir -p "$root.new"
  for deb in $(apt-get download --print-uris $specs | awk '{print $2}'); do
    dpkg-deb -x "$debs/$deb" "$root.new"
  done
  # qemu -L looks in the root first and in / after: an empty loader cache keeps the target's
  # loader from reading the host's /etc/ld.so.cache, whose entries name the host's folders.
  mkdir -p "$root.new/etc"; : > "$root.new/etc/ld.so.cache"
  # A link to an absolute path would leave the root (under qemu and in the linker): relative.
  find "$root.new" -type l -lname '/*' | while read -r link; do
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root.new$(readlink "$link")")" "$link"
  done
  # /lib merged into /usr/lib, as on an installed Debian 12: the loader looks in
  # /lib/mipsel-linux-gnu first, and where the root lacked a library there qemu would take the
  # host's file of that name (on a machine with :mipsel packages, the host's libstdc++).
  cp -a "$root.new/lib/." "$root.new/usr/lib/"
  rm -rf "$root.new/lib"
  ln -s usr/lib "$root.new/lib"
  # Every library that the root's libraries need is in the root.
  missing_libs=$(find "$root.new/usr/lib" -name '*.so*' -type f -not -path '*/gconv/*' \
                   -exec file {} + | grep -F 'ELF 32-bit LSB shared' | cut -d: -f1 |
    xargs -r mipsel-linux-gnu-readelf -d 2>/dev/null |
    sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u |
    while read -r lib; do [[ -e "$root.new/usr/lib/mipsel-linux-gnu/$lib" ]] || echo "$lib"; done)
  if [[ -n "$missing_libs" ]]; then
    echo "install-deps: the target's root lacks $(echo $missing_libs), which its libraries need" >&2
    exit 1
  fi
  echo "$wanted" > "$root.new/.packages"
  rm -rf "$root"
  mv "$root.new" "$root"
  echo "install-deps: Debian's mipsel packages unpacked into $root ($(wc -l <<<"$wanted") packages)"
}

if [[ " $* " == *" --mipsel "* ]]; then
  make_root "$top/build/mipsel-root" "${target[@]}"
fi

# --mipsel-oldabi: a second root for a host built with the old std::string ABI
# (_GLIBCXX_USE_CXX11_ABI=0), build/mipsel-root-oldabi: the same packages but jsoncpp,
# GoogleTest and GoogleMock, which hand std::string across their boundary. These are built from
# Debian's own source packages (apt-get source, from deb-src lines this script adds beside the
# machine's Debian sources where there are none) with the old ABI, and installed into it; fmt,
# Boost and CLI11 are used header-only. Built again with a new root or new source versions.
if [[ " $* " == *" --mipsel-oldabi "* ]]; then
  oldroot=$top/build/mipsel-root-oldabi
  make_root "$oldroot" $(printf '%s\n' "${target[@]}" | grep -v -e '^libjsoncpp' -e '^libgtest' -e '^libgmock')
  built=$(versions libjsoncpp-dev:mipsel libgtest-dev:mipsel libgmock-dev:mipsel)
  if ((made)) || [[ ! -f "$oldroot/.oldabi" || "$(cat "$oldroot/.oldabi")" != "$built" ]]; then
    src=$top/build/oldabi-src
    if ! (apt-get source --print-uris -qq jsoncpp googletest > /dev/null 2>&1); then
      # Debian's deb entries of this machine again as deb-src, options (Signed-By) and all.
      lists=(); sources=()
      for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do [[ -f "$f" ]] && lists+=("$f"); done
      for f in /etc/apt/sources.list.d/*.sources; do [[ -f "$f" ]] && sources+=("$f"); done
      if ((${#lists[@]})); then
        sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' "${lists[@]}" |
          $sudo_cmd tee /etc/apt/sources.list.d/rvt2600-deb-src.list > /dev/null
      fi
      if ((${#sources[@]})); then
        awk 'BEGIN {RS = ""; ORS = "\n\n"}
             /(^|\n)Types:[^\n]*deb/ && !/deb-src/ && /(^|\n)URIs:[^\n]*debian/ {
               sub(/Types:[^\n]*/, "Types: deb-src"); print }' "${sources[@]}" |
          $sudo_cmd tee /etc/apt/sources.list.d/rvt2600-deb-src.sources > /dev/null
      fi
      $sudo_cmd apt-get update -qq
    fi
    rm -rf "$src"; mkdir -p "$src"
    # The source versions of the binary packages the other root has.
    (cd "$src" && apt-get source -qq $(grep -v '^libgmock' <<<"$built" | sed 's/:mipsel / /; s/ /=/') > /dev/null)
    build_source() {
      local dir=$1
      shift
      cmake -S "$dir" -B "$dir/build-oldabi" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mipsel.cmake" \
        -DCMAKE_SYSROOT="$oldroot" -DRVT_GLIBCXX_USE_CXX11_ABI=0 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib/mipsel-linux-gnu "$@" > "$dir.log"
      cmake --build "$dir/build-oldabi" >> "$dir.log"
      DESTDIR="$oldroot" cmake --install "$dir/build-oldabi" >> "$dir.log"
    }
    build_source "$(ls -d "$src"/*jsoncpp-*/)" -DCMAKE_INSTALL_INCLUDEDIR=include/jsoncpp \
      -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DBUILD_SHARED_LIBS=ON \
      -DBUILD_STATIC_LIBS=OFF -DBUILD_OBJECT_LIBS=OFF
    build_source "$(ls -d "$src"/googletest-*/)" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -DBUILD_SHARED_LIBS=OFF
    echo "$built" > "$oldroot/.oldabi"
    echo "install-deps: jsoncpp, GoogleTest and GoogleMock built with the old std::string ABI into $oldroot"
  fi
fi
