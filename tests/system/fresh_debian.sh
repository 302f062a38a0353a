#!/usr/bin/env bash
# A new user's first steps on a fresh Debian 12. A clean root file system (mmdebstrap
# --variant=minbase from this machine's apt sources, with git and sudo) gets a user in group
# sudo, with a password, and a clone of the checkout in that user's home; and there, as that
# user at a terminal (a pseudo-terminal of its own, tests/system/as_user.py, which types the
# password when sudo asks for it), as the README says:
#   ./scripts/run          on the display of an Xvfb outside the root (its socket bind-mounted
#                          in): the window titled "Kelvara" appears, and closes with status 0;
#   cmake -S . -B build && cmake --build build   in a fresh clone, with only the program's
#                          packages, as in the README's build by hand: the tests and benchmarks
#                          are left out, each with one line naming its packages, and the build
#                          succeeds;
#   ./scripts/demo         its pictures show the tones' traces and spectra, the voice, the noise;
#   ./scripts/test --quick passes;
#   ./scripts/test         the whole test command, only with KELVARA_SYSTEM_FULL=1 (it takes
#                          half an hour or more): it passes, its root-only parts skipped.
# KELVARA_JOBS, when set, reaches the commands inside.
# Each step's time is printed (the run's includes its packages and its build), and after each
# later step nothing may have been created in the user's home outside the checkouts, nor in
# the root's /tmp and /var/tmp.
#
#   fresh_debian.sh SOURCE_DIR WORK_DIR XCLOSE
#
# The root file system's tarball is kept in WORK_DIR and made again when it is a week old; each
# run unpacks it anew, and keeps the steps' output in WORK_DIR/logs until the next run. The
# clone is of the checkout's HEAD: changes not committed are not in it.
# Everything runs in a mount namespace of its own, so that nothing mounted for the root file
# system is seen outside it, and all of it goes when the run ends, however it ends. The host's
# /dev and /sys are bind-mounted as slaves; they, /proc and the X socket are unmounted in reverse
# order, and a tree is removed only when /proc/self/mountinfo shows nothing mounted inside it.
# Runs only as root with KELVARA_SYSTEM_TESTS=1 (scripts/test sets it); exits 77 (skipped)
# otherwise.
set -euo pipefail
src=$(cd "$1" && pwd)
work=$2
xclose=$3
here=$(cd "$(dirname "$0")" && pwd)
user=kv
password=kelvara-$$-$RANDOM

skip() {
    echo "SKIPPED: $*"
    exit 77
}
[[ ${KELVARA_SYSTEM_TESTS:-} == 1 ]] ||
    skip "it builds a Debian root file system and mounts in it; set KELVARA_SYSTEM_TESTS=1 to let it"
[[ $(id -u) -eq 0 ]] || skip "mounting and chroot need root"
command -v mmdebstrap >/dev/null || {
    echo "FAIL: mmdebstrap is missing (scripts/deps --test installs it)" >&2
    exit 1
}

if [[ -z ${KV_FRESH_NAMESPACE:-} ]]; then
    # Propagation slave: the host's mounts reach in, none of ours reaches out.
    exec unshare --mount --propagation slave env KV_FRESH_NAMESPACE=1 bash "$0" "$@"
fi

# shellcheck source=scripts/testenv/lib.sh
source "$src/scripts/testenv/lib.sh"
# shellcheck source=scripts/testenv/screen.sh
source "$src/scripts/testenv/screen.sh"

mkdir -p "$work"
work=$(cd "$work" && pwd -P)
logs=$work/logs
rm -rf "$logs"
mkdir -p "$logs"
root=""
mounted=() # mount points in the order they were mounted

# Lines of /proc/self/mountinfo whose mount point is DIR or inside it.
mounts_under() {
    awk -v d="$1" '$5 == d || index($5, d "/") == 1' /proc/self/mountinfo
}

# Removes DIR, but only when nothing is mounted inside it.
remove_tree() {
    local dir=$1 left
    left=$(mounts_under "$dir")
    if [[ -n $left ]]; then
        echo "still mounted under $dir, so it is not removed:" >&2
        echo "$left" >&2
        return 1
    fi
    rm -rf --one-file-system "$dir"
}

# Stops whatever still runs inside the root, then unmounts in reverse order and removes it.
teardown() {
    [[ -n $root && -d $root ]] || return 0
    local p i left=()
    for p in /proc/[0-9]*; do
        if [[ $(readlink "$p/root" 2>/dev/null) == "$root" ]]; then
            left+=("${p#/proc/}")
        fi
    done
    if ((${#left[@]} > 0)); then
        echo "stopping what still runs in the root: ${left[*]}" >&2
        kill -KILL "${left[@]}" 2>/dev/null || true
        sleep 0.5
    fi
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -l "${mounted[i]}" || echo "could not unmount ${mounted[i]}" >&2
    done
    mounted=()
    remove_tree "$root" || true
    root=""
}
trap 'teardown; kv_cleanup' EXIT

now_ms() { date +%s%3N; }
step_start=0
step() { # NAME: the time since the last step
    local t
    t=$(now_ms)
    printf 'step %-40s %6.1f s\n' "$1:" "$(awk -v a="$step_start" -v b="$t" 'BEGIN { print (b - a) / 1000 }')"
    step_start=$t
}
in_root() { # [NAME=VALUE...] COMMAND...: in the root, as root
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb "$@"
}
as_user() { # SECONDS COMMAND: the command in the user's checkout, as the user logs in at a
    # terminal; what the terminal shows on standard output
    local limit=$1
    shift
    timeout "$limit" /usr/bin/python3 "$here/as_user.py" "$password" \
        chroot --userspec="$user:$user" --groups="$user,sudo" "$root" \
        env -i PATH=/usr/local/bin:/usr/bin:/bin TERM=dumb HOME="/home/$user" USER="$user" \
        LOGNAME="$user" SHELL=/bin/bash XDG_RUNTIME_DIR="$runtime" \
        ${KELVARA_JOBS:+KELVARA_JOBS="$KELVARA_JOBS"} bash -lc "cd ~/kelvara && $*" </dev/null
}
# Files created in the user's home outside the checkouts, or in the root's /tmp and /var/tmp,
# since the marker was touched.
outside_check() { # STEP
    local left
    left=$(find "$root/home/$user" "$root/tmp" "$root/var/tmp" -mindepth 1 -xdev \
        \( -path "$root/home/$user/kelvara" -o -path "$root/home/$user/kelvara-plain" \
        -o -path "$root/tmp/.X11-unix" \) -prune -o -newer "$root/marker" \
        \( ! -type d -o -type d -empty \) ! -name .sudo_as_admin_successful -print |
        sed "s|^$root||" | LC_ALL=C sort)
    [[ -z $left ]] || kv_fail "$1 created files outside the checkout: $left"
}
packages=0
count_packages() { # prints how many packages the step installed
    local n
    # shellcheck disable=SC2016 # dpkg-query's own field syntax
    n=$(in_root dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii')
    if ((packages == 0)); then
        echo "  $n packages in the fresh root"
    else
        echo "  $((n - packages)) packages installed, $n in all"
    fi
    packages=$n
}
show_log() {
    echo "--- $1 (last lines):" >&2
    tail -n 40 "$1" >&2
}

# Trees of earlier runs that ended before their teardown.
for old in "$work"/root.*; do
    [[ -d $old ]] || continue
    remove_tree "$old" || kv_fail "a tree of an earlier run is still mounted: $old"
done

echo "fresh Debian 12 test, $(date -u '+%Y-%m-%d %H:%M') UTC, $(nproc) of" \
    "$(grep -c '^processor' /proc/cpuinfo) processors, load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
all_start=$(now_ms)
step_start=$all_start
tarball="$work/bookworm-minbase-sudo.tar"
if [[ ! -f $tarball || ! -s $tarball || -n $(find "$tarball" -mtime +6) ]]; then
    # mmdebstrap writes a tarball when the name ends in .tar (a folder otherwise).
    partial="$work/bookworm-minbase-sudo.partial.tar"
    for old in "$tarball" "$partial"; do
        if [[ -d $old ]]; then
            remove_tree "$old" || kv_fail "$old is a folder with something mounted in it"
        fi
        rm -f "$old"
    done
    mmdebstrap --variant=minbase --include=git,ca-certificates,sudo bookworm "$partial" \
        >"$logs/mmdebstrap.log" 2>&1 || {
        show_log "$logs/mmdebstrap.log"
        kv_fail "mmdebstrap could not make the root file system"
    }
    [[ -f $partial ]] || kv_fail "mmdebstrap made no tarball at $partial"
    mv "$partial" "$tarball"
    step "root file system made (mmdebstrap)"
fi

root=$(mktemp -d "$work/root.XXXXXX")
tar -C "$root" --numeric-owner -xpf "$tarball"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
step "root file system unpacked"

# A machine knows its own name (sudo looks it up).
echo "127.0.1.1 $(hostname)" >>"$root/etc/hosts"
in_root useradd --create-home --shell /bin/bash --groups sudo "$user"
echo "$user:$password" | in_root chpasswd
# The runtime folder a login gives the user (as systemd's logind does).
runtime=/run/user/$(in_root id -u "$user")
mkdir -p "$root$runtime"
chmod 700 "$root$runtime"
chown "$(in_root id -u "$user"):$(in_root id -g "$user")" "$root$runtime"
step "user $user made, in group sudo, with a password"

kv_start_xvfb 1440x900 || kv_fail "the X server outside the root did not start"
# The user inside is not root: let local clients of this private server in.
xhost +local: >/dev/null
socket=/tmp/.X11-unix/X${DISPLAY#:}
[[ -S $socket ]] || kv_fail "no X socket at $socket"

mount -t proc proc "$root/proc"
mounted+=("$root/proc")
mount --rbind /sys "$root/sys"
mounted+=("$root/sys")
mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev"
mounted+=("$root/dev")
mount --make-rslave "$root/dev"
mkdir -p "$root/tmp/.X11-unix"
chmod 1777 "$root/tmp/.X11-unix"
touch "$root$socket"
mount --bind "$socket" "$root$socket"
mounted+=("$root$socket")

if [[ -n $(git -C "$src" status --porcelain --untracked-files=no) ]]; then
    echo "note: the checkout has changes that are not committed; the clone has HEAD only"
fi
home=$root/home/$user
owner=$(stat -c %u:%g "$home")
# Copies, not hard links of the checkout's objects: those would change whenever git touches
# them in the checkout.
git -c advice.detachedHead=false clone --quiet --no-hardlinks "$src" "$home/kelvara"
git -c advice.detachedHead=false clone --quiet --no-hardlinks "$src" "$home/kelvara-plain"
echo "cloned $(git -C "$home/kelvara" log -1 --format='%h %s') into ~/kelvara and ~/kelvara-plain"
chown -R "$owner" "$home/kelvara" "$home/kelvara-plain"
count_packages
step "checkout cloned"

# The run command, as on a desktop: the window must appear, titled Kelvara, and close.
as_user 900 "DISPLAY=$DISPLAY ./scripts/run" >"$logs/run.log" 2>&1 &
pid=$!
kv_track "$pid"
deadline=$((SECONDS + 900))
until window=$(kv_find_window 1); do
    if ! kill -0 "$pid" 2>/dev/null; then
        show_log "$logs/run.log"
        kv_fail "./scripts/run ended before a window titled Kelvara appeared"
    fi
    if ((SECONDS >= deadline)); then
        show_log "$logs/run.log"
        kv_fail "no window titled Kelvara within 900 s of ./scripts/run"
    fi
done
step "./scripts/run: window (install, build)"
kv_close_in "$xclose" "$window" "$pid" 5
grep -qE '^\[ *[0-9]+%\]' "$logs/run.log" || kv_fail "./scripts/run showed no progress of its build"
grep -q 'Setting up ' "$logs/run.log" || kv_fail "./scripts/run showed no progress of apt-get"
count_packages
step "./scripts/run: window closed"
# From here on the user's home and the root's temporary folders stay as they are (the
# program that ./scripts/run started is the user's own and may keep its caches there).
touch "$root/marker"

# The README's build by hand in a fresh clone, with only the program's packages: the configure
# leaves the tests and the benchmarks out, each in one line naming its packages, and the plain
# build succeeds.
as_user 900 "cd ~/kelvara-plain && cmake -S . -B build -DCMAKE_BUILD_TYPE=Release &&
    cmake --build build" >"$logs/plain.log" 2>&1 || {
    show_log "$logs/plain.log"
    kv_fail "the plain CMake build failed with the program's packages"
}
for part in tests benchmarks; do
    grep -E "^-- The $part are left out: they need the Debian packages [a-z0-9 .+-]+" "$logs/plain.log" ||
        kv_fail "the configure did not say in one line which packages the $part need"
done

outside_check "the plain CMake build"
step "plain CMake build in a fresh clone (the program's packages)"

as_user 900 ./scripts/demo >"$logs/demo.log" 2>&1 || {
    show_log "$logs/demo.log"
    kv_fail "./scripts/demo failed"
}
kv_check_demo_shots "$home/kelvara/demo-shots"
count_packages
outside_check "./scripts/demo"
step "./scripts/demo: pictures checked"

as_user 1800 ./scripts/test --quick >"$logs/quick.log" 2>&1 || {
    show_log "$logs/quick.log"
    kv_fail "./scripts/test --quick failed"
}
grep -E "tests passed" "$logs/quick.log" || true
count_packages
outside_check "./scripts/test --quick"
step "./scripts/test --quick"

if [[ ${KELVARA_SYSTEM_FULL:-} == 1 ]]; then
    status=0
    as_user 5400 ./scripts/test >"$logs/full.log" 2>&1 || status=$?
    sed -n '/^== Summary/,$p' "$logs/full.log"
    count_packages
    echo "  $(du -sh "$root" | cut -f 1) in the root, $(du -sh "$home/kelvara" | cut -f 1) of it in the checkout"
    if ((status != 0)); then
        show_log "$logs/full.log"
        kv_fail "./scripts/test failed"
    fi
    outside_check "./scripts/test"
    step "./scripts/test (KELVARA_SYSTEM_FULL=1)"
else
    echo "  the whole ./scripts/test is left out: KELVARA_SYSTEM_FULL=1 runs it"
fi

teardown
[[ -z $(mounts_under "$work") ]] || kv_fail "something is still mounted under $work"
step "unmounted and removed"
echo "fresh Debian 12: passed in $(awk -v a="$all_start" -v b="$(now_ms)" 'BEGIN { printf "%.0f", (b - a) / 1000 }') s," \
    "load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
