#!/usr/bin/env bash
# The README's run command on a machine without a display: one sentence that names the demo,
# a failing exit status, and nothing installed, built or started.
#   run_without_display.sh SOURCE-DIR
set -euo pipefail
root=$1
source "$root/scripts/testenv/lib.sh"

# Stand-ins that note any attempt to install, build or start something.
mkdir -p "$KV_TMP/bin"
for tool in apt-get sudo dpkg-query cmake Xvfb; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$tool" "$KV_TMP" >"$KV_TMP/bin/$tool"
    chmod +x "$KV_TMP/bin/$tool"
done

# No display at all, and display variables that are set but empty.
for display in unset empty; do
    rm -f "$KV_TMP/out"
    if [[ $display == unset ]]; then
        clear=(env -u DISPLAY -u WAYLAND_DISPLAY)
    else
        clear=(env DISPLAY= WAYLAND_DISPLAY=)
    fi
    status=0
    "${clear[@]}" PATH="$KV_TMP/bin:$PATH" timeout 20 "$root/scripts/run" >"$KV_TMP/out" 2>&1 ||
        status=$?
    ((status != 0)) || kv_fail "$display: scripts/run without a display ended with status 0"
    ((status != 124)) || kv_fail "$display: scripts/run without a display did not end within 20 s"
    [[ $(wc -l <"$KV_TMP/out") -eq 1 ]] || kv_fail "$display: scripts/run printed: $(cat "$KV_TMP/out")"
    grep -qF "./scripts/demo" "$KV_TMP/out" || kv_fail "$display: the sentence names no demo: $(cat "$KV_TMP/out")"
    grep -qF "no display" "$KV_TMP/out" || kv_fail "$display: the sentence does not say what is missing"
    [[ ! -e "$KV_TMP/called" ]] || kv_fail "$display: scripts/run went on to: $(cat "$KV_TMP/called")"
done
echo "without a display: $(cat "$KV_TMP/out")"
echo "run_without_display.sh: passed"
