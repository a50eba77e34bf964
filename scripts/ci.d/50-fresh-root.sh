#!/usr/bin/env bash
# The README's promise on a fresh, up-to-date machine: a minimal Debian 12 root (debootstrap
# minbase with git and ca-certificates, nothing else) with the apt sources an installed Debian 12
# has (the release, its updates and its security suite) and `apt-get upgrade` run once, as any
# administrator does; a clone of the commit under test inside it; and the README's two commands,
# read from the README as it writes them, run there as root in a chroot. A package that the
# scripts forget to install fails here, however much this machine has; so does a target library
# that cannot go beside an updated host C library.
#
# The base root is kept in RVT_FRESH_ROOT_DIR (default /var/cache/rvt2600-fresh-root, outside
# the clone) and made again when missing or older than a week; each run works on a copy of it,
# so every run starts from the same fresh root. Downloaded packages are kept there too, so that
# the step costs the installs, the builds and the tests, not the downloads. The Debian mirror and
# the security archive are the ones this machine's own apt sources name. The update and upgrade
# run on each run's copy, so every run takes the updates of that day.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci.d/lib/debian-root.sh
repo=$PWD
cache=${RVT_FRESH_ROOT_DIR:-/var/cache/rvt2600-fresh-root}
base=$cache/bookworm-minbase
root=$cache/run
mkdir -p "$cache"

# The README's two commands: the first two indented lines of its "## Commands" section.
mapfile -t commands < <(awk '/^## /{inside = ($0 == "## Commands")} inside && /^    [^ ]/{sub(/^    /, ""); print}' README.md | head -n 2)
if ((${#commands[@]} != 2)); then
  echo "fresh root: the README's Commands section does not start with two commands"
  exit 1
fi

mirror=$(debian_uri bookworm)
security=$(debian_uri bookworm-security)
if [[ -z "$mirror" || -z "$security" ]]; then
  echo "fresh root: this machine's apt sources name no Debian 12 (bookworm) release and security" \
       "archive: mirror '${mirror}', security '${security}'"
  exit 1
fi

start=$SECONDS
make_base "$base" bookworm "$mirror" git,ca-certificates
echo "fresh root: base ready ($((SECONDS - start)) s)"

# A copy of the base for this run, the commit under test cloned into it.
enter_copy "$base" "$root" "$cache/archives"
commit=$(git rev-parse HEAD)
git clone -q --no-local "$repo" "$root/src"
git -C "$root/src" checkout -q --detach "$commit"
if [[ -d "$repo/../shared" ]]; then cp -a "$repo/../shared" "$root/shared"; fi


# The sources of an installed Debian 12, then the updates taken once.
cat > "$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
t=$SECONDS
if ! in_root "$root" bash -c 'apt-get update -qq && apt-get upgrade -y -qq' > "$cache/upgrade.log" 2>&1 < /dev/null; then
  echo "fresh root: apt-get upgrade failed; the last lines of its output:"
  tail -n 30 "$cache/upgrade.log"
  exit 1
fi
echo "fresh root: upgraded ($((SECONDS - t)) s): $(grep -c '^Unpacking' "$cache/upgrade.log" || true)" \
     "packages; libc6 $(in_root "$root" dpkg-query -W -f='${Version}' libc6)"

summary=()
for cmd in "${commands[@]}"; do
  log="$cache/$(basename "${cmd%% *}" .sh).log"
  echo "fresh root: $cmd"
  t=$SECONDS
  if ! in_root "$root" bash -c "cd /src && $cmd" > "$log" 2>&1 < /dev/null; then
    echo "fresh root: FAILED: $cmd (after $((SECONDS - t)) s); the last lines of its output:"
    tail -n 60 "$log"
    exit 1
  fi
  tail -n 3 "$log" | sed 's/^/  /'
  summary+=("$cmd: passed ($((SECONDS - t)) s)")
done
printf 'fresh root: %s\n' "${summary[@]}"
