# What the steps that work in a minimal Debian root made with debootstrap share (sourced, not a
# step of its own): this machine's Debian mirrors, the base root kept between runs, the run's
# copy of it with /proc, /dev and apt's package cache mounted, and commands run inside it.

# Debian's sources as this machine's apt has them, as "URI SUITE" pairs (one-line and deb822).
apt_sources() {
  local files=()
  [[ -f /etc/apt/sources.list ]] && files+=(/etc/apt/sources.list)
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] && files+=("$f")
  done
  ((${#files[@]})) || return 0
  awk '
    function flush() { if (types ~ /(^| )deb( |$)/) { n = split(uris, u, " "); m = split(suites, s, " ");
                         for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print u[i], s[j] }
                       types = uris = suites = "" }
    FNR == 1 { flush() }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[ \t]*$/) { flush(); next }
      if ($1 == "Types:") { $1 = ""; types = $0 }
      if ($1 == "URIs:") { $1 = ""; uris = $0 }
      if ($1 == "Suites:") { $1 = ""; suites = $0 }
      next }
    $1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ } print $i, $(i + 1) }
    END { flush() }' "${files[@]}" | sed 's/^ *//; s/  */ /g'
}

# The address of the archive that this machine's apt sources give for a suite (bookworm,
# bookworm-security); for another release of the same archive, that of the suite given second.
debian_uri() {
  local uri
  uri=$(apt_sources | awk -v s="$1" '$2 == s {print $1; exit}')
  [[ -n "$uri" || -z "${2:-}" ]] || uri=$(apt_sources | awk -v s="$2" '$2 == s {print $1; exit}')
  echo "$uri"
}

# make_base DIR SUITE MIRROR PACKAGES: debootstrap minbase with PACKAGES (comma-separated) into
# DIR, when missing or older than a week.
make_base() {
  local base=$1 suite=$2 mirror=$3 packages=$4
  if [[ -f "$base/.made" && -z "$(find "$base/.made" -mtime +7)" ]]; then return 0; fi
  command -v debootstrap >/dev/null || apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
  echo "root: debootstrap $suite (minbase, $packages) from the machine's mirror"
  rm -rf "$base.new"
  debootstrap --variant=minbase --include="$packages" "$suite" "$base.new" "$mirror" \
    > "$base.log" 2>&1 || { tail -n 30 "$base.log"; return 1; }
  rm -rf "$base.new/var/cache/apt/archives"/*.deb "$base"
  touch "$base.new/.made"
  mv "$base.new" "$base"
}

# enter_copy BASE ROOT ARCHIVES: ROOT a fresh copy of BASE, with /proc, /dev and apt's package
# cache (ARCHIVES, kept between runs) mounted; all undone, and ROOT removed, on exit.
mounted=()
copy_root=""
leave_copy() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}" 2>/dev/null || true
  done
  mounted=()
  if [[ -n "$copy_root" && -z "${RVT_ROOT_KEEP:-${RVT_FRESH_ROOT_KEEP:-}}" ]]; then rm -rf "$copy_root"; fi
}
enter_copy() {
  local base=$1 root=$2 archives=$3 m
  copy_root=$root
  trap leave_copy EXIT
  trap 'exit 130' INT TERM
  [[ -d "$root" ]] && { umount -R -l "$root"/{proc,dev,var/cache/apt/archives} 2>/dev/null || true; rm -rf "$root"; }
  cp -a "$base" "$root"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  mkdir -p "$archives/partial"
  for m in proc dev var/cache/apt/archives; do mkdir -p "$root/$m"; done
  mount -t proc proc "$root/proc" && mounted+=("$root/proc")
  mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" && mounted+=("$root/dev")
  mount --bind "$archives" "$root/var/cache/apt/archives" && mounted+=("$root/var/cache/apt/archives")
}

# in_root ROOT COMMAND...: as root in the chroot, with a clean environment.
in_root() {
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
