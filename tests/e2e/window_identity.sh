#!/usr/bin/env bash
# The window says whose it is, as docks, task bars and title bars read it: on X11 its WM_CLASS
# is the desktop entry's StartupWMClass and its _NET_WM_ICON holds the desktop entry's icon,
# pixel for pixel as the icon theme draws it (Adwaita, which a bare X server's toolkit theme
# does not name); on Wayland (sway) its app id is the desktop entry's name, as the compositor
# reports it and as the program's own protocol log shows it sent.
#   window_identity.sh x11|wayland KELVARA SOURCE_DIR
set -euo pipefail
case=$1
kelvara=$2
src=$3
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"

entry="$src/packaging/org.kelvara.Kelvara.desktop"
key() { sed -n "s/^$1=//p" "$entry"; }
app_id=$(basename "$entry" .desktop)
export XDG_RUNTIME_DIR="$KV_TMP/runtime" PULSE_RUNTIME_PATH="$KV_TMP/runtime/pulse"
mkdir -m 700 "$XDG_RUNTIME_DIR"

case $case in
x11)
    kv_start_xvfb 1280x1024
    e2e_open_window "$kelvara"
    wm_class=$(xprop -id "$window" WM_CLASS)
    echo "$wm_class"
    [[ $wm_class == "WM_CLASS(STRING) = \"kelvara\", \"$(key StartupWMClass)\"" ]] ||
        kv_fail "WM_CLASS does not match the desktop entry's StartupWMClass $(key StartupWMClass)"
    # The icon follows the window's first frame.
    has_icon() {
        xprop -id "$window" -f _NET_WM_ICON 32c _NET_WM_ICON >"$KV_TMP/icon.txt" &&
            grep -q '= [0-9]' "$KV_TMP/icon.txt"
    }
    kv_wait_for 5 has_icon || kv_fail "the window has no icon: $(cat "$KV_TMP/icon.txt")"
    icon=$(key Icon)
    checked=0
    for size in 24 48; do
        picture=$(compgen -G "/usr/share/icons/Adwaita/${size}x$size/*/$icon.png" | head -n 1) ||
            kv_fail "the Adwaita theme has no $icon at $size px"
        convert "$picture" -depth 8 rgba:"$KV_TMP/theme-$size.rgba"
        # _NET_WM_ICON: width, height and width * height pixels as ARGB, then the next size.
        python3 - "$KV_TMP/icon.txt" "$size" "$KV_TMP/theme-$size.rgba" <<'PY' ||
import sys
text, size, theme = open(sys.argv[1]).read(), int(sys.argv[2]), open(sys.argv[3], "rb").read()
values = [int(v) for v in text.split("=", 1)[1].replace(",", " ").split()]
found = {}
i = 0
while i + 2 <= len(values):
    w, h = values[i], values[i + 1]
    found[(w, h)] = values[i + 2:i + 2 + w * h]
    i += 2 + w * h
print(f"  icon sizes in the window: {sorted(found)}")
pixels = found.get((size, size))
if pixels is None or len(pixels) != size * size:
    sys.exit(f"no {size}x{size} icon in the window")
worst = 0
for n, argb in enumerate(pixels):
    a, r, g, b = argb >> 24, (argb >> 16) & 255, (argb >> 8) & 255, argb & 255
    tr, tg, tb, ta = theme[4 * n:4 * n + 4]
    worst = max(worst, abs(a - ta))
    if ta > 0 and a > 0:
        # Colours of nearly transparent pixels round through premultiplied alpha.
        tolerance = 2 if min(a, ta) >= 64 else 255 // min(a, ta) + 2
        if max(abs(r - tr), abs(g - tg), abs(b - tb)) > tolerance:
            sys.exit(f"pixel {n % size},{n // size}: window {(r, g, b, a)}, theme {(tr, tg, tb, ta)}")
if worst > 1:
    sys.exit(f"alpha differs by up to {worst}")
PY
            kv_fail "the window's $size px icon is not the theme's $icon"
        checked=$((checked + 1))
    done
    echo "the window's icon is the desktop entry's ($icon) at $checked sizes, as the theme draws it"
    ;;
wayland)
    # shellcheck source=scripts/testenv/sway.sh
    source "$testenv/sway.sh"
    kv_start_sway 1280x1024
    kv_start_program env -u DISPLAY WAYLAND_DEBUG=client "$kelvara"
    kv_wait_for 20 kv_sway_window "$KV_PID" || kv_fail "no window of the program in sway's tree"
    reported=$(kv_sway_tree | jq -r --argjson pid "$KV_PID" '
        [.. | objects | select(.pid? == $pid and (.type == "con" or .type == "floating_con"))]
        | first | .app_id')
    echo "sway: app_id $reported"
    [[ $reported == "$app_id" ]] || kv_fail "sway reports the app id $reported, not $app_id"
    grep -qE "xdg_toplevel@[0-9]+\.set_app_id\(\"$app_id\"\)" "$KV_TMP/err.log" ||
        kv_fail "the protocol log has no set_app_id(\"$app_id\")"
    kv_sway_close "$KV_PID"
    kv_wait_for 5 bash -c "! kill -0 $KV_PID 2>/dev/null" || kv_fail "the program did not end"
    echo "the window's app id is the desktop entry's name, $app_id"
    ;;
*) kv_fail "unknown case: $case" ;;
esac
echo "window_identity.sh: passed"
