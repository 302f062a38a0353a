#!/usr/bin/env bash
# The program's command line, with no display at all (had it started the toolkit, it would
# end with status 1, no display): --help and --version answer on standard output
# and end with status 0, or with status 1 and one line on standard error when standard output
# is closed or full; any other argument is named on standard error, its control characters
# escaped, with the usage and ends with status 2.
#   command_line.sh KELVARA VERSION
set -euo pipefail
kelvara=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/testenv/lib.sh
source "$here/../../scripts/testenv/lib.sh"

# ask ARGS...: runs the program without a display; its status in asked_status, its output
# in $KV_TMP/out and $KV_TMP/err.
ask() {
    asked_status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$KV_TMP" \
        timeout 10 "$kelvara" "$@" >"$KV_TMP/out" 2>"$KV_TMP/err" || asked_status=$?
}

ask --help
((asked_status == 0)) || kv_fail "--help: status $asked_status: $(cat "$KV_TMP/err")"
[[ "$(head -n 1 "$KV_TMP/out")" == "Usage: kelvara [--help | --version]" ]] ||
    kv_fail "--help: $(cat "$KV_TMP/out")"
grep -q -- '--version' "$KV_TMP/out" || kv_fail "--help does not name --version"
[[ ! -s "$KV_TMP/err" ]] || kv_fail "--help wrote on standard error: $(cat "$KV_TMP/err")"
usage=$(cat "$KV_TMP/out")

ask --version
((asked_status == 0)) || kv_fail "--version: status $asked_status: $(cat "$KV_TMP/err")"
[[ "$(cat "$KV_TMP/out")" == "kelvara $version" ]] || kv_fail "--version: $(cat "$KV_TMP/out")"
[[ ! -s "$KV_TMP/err" ]] || kv_fail "--version wrote on standard error: $(cat "$KV_TMP/err")"

for argument in --bogus -h file.wav ""; do
    ask "$argument"
    ((asked_status == 2)) || kv_fail "'$argument': status $asked_status, not 2"
    [[ ! -s "$KV_TMP/out" ]] || kv_fail "'$argument' wrote on standard output"
    [[ "$(head -n 1 "$KV_TMP/err")" == "kelvara: unknown argument '$argument'" ]] ||
        kv_fail "'$argument': $(head -n 1 "$KV_TMP/err")"
    [[ "$(tail -n +2 "$KV_TMP/err")" == "$usage" ]] || kv_fail "'$argument': no usage after the line"
done
# Standard output closed, or a full device.
for asked in --help --version; do
    for output in closed full; do
        status=0
        if [[ $output == closed ]]; then
            env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 "$kelvara" "$asked" >&- 2>"$KV_TMP/err" ||
                status=$?
        else
            env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 "$kelvara" "$asked" >/dev/full \
                2>"$KV_TMP/err" || status=$?
        fi
        ((status == 1)) || kv_fail "$asked with standard output $output: status $status, not 1"
        [[ $(wc -l <"$KV_TMP/err") -eq 1 ]] ||
            kv_fail "$asked with standard output $output: standard error is: $(cat "$KV_TMP/err")"
        grep -q "^kelvara: cannot write" "$KV_TMP/err" ||
            kv_fail "$asked with standard output $output: $(cat "$KV_TMP/err")"
    done
done

# Control characters in an unknown argument reach the terminal escaped.
ask $'\e]0;title\a\e[2J'
((asked_status == 2)) || kv_fail "an argument with controls: status $asked_status, not 2"
[[ "$(head -n 1 "$KV_TMP/err")" == "kelvara: unknown argument '\x1b]0;title\x07\x1b[2J'" ]] ||
    kv_fail "an argument with controls is shown as: $(head -n 1 "$KV_TMP/err" | od -c | head -n 3)"
if LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$KV_TMP/err"; then
    kv_fail "standard error holds control characters"
fi
echo "--help and --version answer with status 0 without a display, status 1 when they cannot" \
    "write; other arguments get status 2, shown with their controls escaped"
echo "command_line.sh: passed"
