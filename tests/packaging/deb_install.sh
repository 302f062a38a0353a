#!/usr/bin/env bash
# Installs the built package with apt-get as a user would, starts Kelvara the way a desktop
# menu does (the Exec line of the installed desktop entry, with a bare environment) under a
# private X server, sees its window, and removes again everything the installation added.
#   deb_install.sh SOURCE_DIR DEB_DIR VERSION
# Runs only when KELVARA_SYSTEM_TESTS=1 is set (scripts/test sets it): a plain ctest leaves the
# machine's packages alone. Exits 77 (skipped) when not asked to or when it cannot change the
# machine's packages.
set -euo pipefail
src=$1
debdir=$2
version=$3
source "$src/scripts/testenv/lib.sh"

skip() {
    echo "SKIPPED: $*"
    exit 77
}
[[ ${KELVARA_SYSTEM_TESTS:-} == 1 ]] ||
    skip "it installs a package on this machine; set KELVARA_SYSTEM_TESTS=1 to let it"
[[ $(id -u) -eq 0 ]] || skip "installing a package needs root"
if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
    skip "apt-get is not available"
fi
if dpkg-query -W -f='${Status}' kelvara 2>/dev/null | grep -q "install ok installed"; then
    skip "kelvara is already installed on this machine; leaving it alone"
fi
deb="$debdir/kelvara_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || kv_fail "no package at $deb"

installed() {
    dpkg-query -W -f='${Status} ${Package}\n' | awk '$3 == "installed" { print $4 }' | LC_ALL=C sort
}
before=$(installed)
remove_added() {
    # Everything the installation brought, kelvara and any dependency that was missing.
    local added
    mapfile -t added < <(LC_ALL=C comm -13 <(echo "$before") <(installed))
    if ((${#added[@]} > 0)); then
        echo "removing: ${added[*]}"
        DEBIAN_FRONTEND=noninteractive timeout 300 apt-get purge -y -qq \
            -o DPkg::Lock::Timeout=240 "${added[@]}" </dev/null >/dev/null
    fi
}
# The program is stopped first, then the packages go.
trap 'kv_cleanup; remove_added' EXIT

cp "$deb" "$KV_TMP/"
# apt-get reads a local package by a path with a slash; the copy lets the unprivileged
# download helper read it. Its standard input is not the terminal: under `timeout` it runs in a
# process group of its own, which the terminal would stop as soon as it touched it. Another
# apt at work (the system's own updates) is waited for.
chmod 0755 "$KV_TMP"
DEBIAN_FRONTEND=noninteractive timeout 300 apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=240 \
    "$KV_TMP/$(basename "$deb")" </dev/null >"$KV_TMP/apt.log" 2>&1 || {
    cat "$KV_TMP/apt.log" >&2
    kv_fail "apt-get install failed"
}
dpkg-query -W -f='${Status}' kelvara | grep -q "install ok installed" || kv_fail "not installed"
[[ "$(dpkg-query -W -f='${Version}' kelvara)" == "$version" ]] || kv_fail "wrong version installed"

[[ -x /usr/bin/kelvara ]] || kv_fail "/usr/bin/kelvara missing"
missing=$(ldd /usr/bin/kelvara | grep 'not found' || true)
[[ -z "$missing" ]] || kv_fail "unresolved libraries: $missing"
entry=/usr/share/applications/org.kelvara.Kelvara.desktop
[[ -f "$entry" ]] || kv_fail "$entry missing"
[[ -f /usr/share/metainfo/org.kelvara.Kelvara.metainfo.xml ]] || kv_fail "metainfo missing"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[[ -n "$exec_line" ]] || kv_fail "no Exec line"

kv_start_xvfb
runtime="$KV_TMP/runtime"
mkdir -m 0700 "$runtime"
mkdir -p "$KV_TMP/home"
# As a menu starts it: the command from the Exec line, found on the standard PATH, nothing from
# the build tree or the test's environment.
env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME="$KV_TMP/home" \
    DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$runtime" \
    sh -c "exec $exec_line" >"$KV_TMP/kelvara.log" 2>&1 &
pid=$!
kv_track "$pid"
# The window exists before it is mapped (it waits for a window manager's frame first): the
# viewable one counts.
if ! window=$(kv_find_window 20); then
    cat "$KV_TMP/kelvara.log" >&2
    kv_fail "no viewable window named Kelvara within 20 s"
fi
[[ "$(readlink "/proc/$pid/exe")" == /usr/bin/kelvara ]] || kv_fail "the running program is not /usr/bin/kelvara"
info=$(xwininfo -id "$window")
geometry=$(awk -F: '/Absolute upper-left X/ { x = $2 } /Absolute upper-left Y/ { y = $2 }
    /Width/ { w = $2 } /Height/ { h = $2 } /Map State/ { m = $2 }
    END { gsub(/ /, "", x); gsub(/ /, "", y); gsub(/ /, "", w); gsub(/ /, "", h); gsub(/ /, "", m)
          print x "," y " " w "x" h " " m }' <<<"$info")
echo "window: $geometry"
[[ "$geometry" == "$KV_X0,$KV_Y0 ${KV_WIN_W}x$KV_WIN_H IsViewable" ]] || kv_fail "window at $geometry"
kill -0 "$pid" 2>/dev/null || kv_fail "the program ended"
kill -TERM "$pid"
for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
echo "installed, started from its desktop entry and shown"
