#!/usr/bin/env bash
# `cpack -G DEB` builds the Debian package: its control fields, its files, and dependencies
# that cover every shared library the program is linked against.
#   deb_build.sh BUILD_DIR SOURCE_DIR OUT_DIR VERSION
set -euo pipefail
build=$1
src=$2
out=$3
version=$4
source "$src/scripts/testenv/lib.sh"

rm -rf "$out"
mkdir -p "$out"
timeout 120 cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$KV_TMP/cpack.log" 2>&1 ||
    {
        cat "$KV_TMP/cpack.log" >&2
        kv_fail "cpack failed"
    }
rm -rf "$out/_CPack_Packages"
arch=$(dpkg --print-architecture)
deb="$out/kelvara_${version}_${arch}.deb"
[[ -f "$deb" ]] || kv_fail "no $deb; cpack made: $(ls "$out")"

field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == "kelvara" ]] || kv_fail "Package: $(field Package)"
[[ "$(field Version)" == "$version" ]] || kv_fail "Version: $(field Version)"
[[ "$(field Architecture)" == "$arch" ]] || kv_fail "Architecture: $(field Architecture)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || kv_fail "Maintainer: $(field Maintainer)"
[[ "$(field Section)" == "sound" ]] || kv_fail "Section: $(field Section)"
description=$(field Description)
[[ "$(head -n 1 <<<"$description")" == "Live waveform and spectrum of the default sound input" ]] ||
    kv_fail "Description's first line: $description"
(($(wc -l <<<"$description") > 1)) || kv_fail "no long description"
awk 'length > 80 { exit 1 }' <<<"$description" || kv_fail "Description lines over 80 columns"

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort)
expected="./usr/bin/kelvara
./usr/share/applications/org.kelvara.Kelvara.desktop
./usr/share/doc/kelvara/changelog.gz
./usr/share/doc/kelvara/copyright
./usr/share/man/man1/kelvara.1.gz
./usr/share/metainfo/org.kelvara.Kelvara.metainfo.xml"
[[ "$files" == "$expected" ]] || kv_fail "package files differ:
$(diff <(echo "$expected") <(echo "$files"))"

# Every library the program names must come from a package that Depends lists. The names are
# resolved on this machine and looked up in dpkg's file lists, where a library may be listed
# under /lib or /usr/lib.
depends=$(field Depends)
echo "Depends: $depends"
names=$(tr ',' '\n' <<<"$depends" | sed 's/(.*)//; s/|.*//; s/[[:space:]]//g' | grep -v '^$')
for extra in libasound2-plugins fonts-dejavu-core fonts-liberation; do
    grep -qx "$extra" <<<"$names" || kv_fail "Depends lacks $extra"
done
# Recommends: Qt's Wayland platform plugin, the ALSA routing to the sound server as one group
# of alternatives, PipeWire's first, and the icon theme.
recommends=$(field Recommends)
echo "Recommends: $recommends"
tr ',' '\n' <<<"$recommends" | sed 's/[[:space:]]//g' | grep -qx 'qt6-wayland' ||
    kv_fail "Recommends lacks qt6-wayland"
tr ',' '\n' <<<"$recommends" | sed 's/[[:space:]]//g' | grep -qx 'pipewire-alsa|pulseaudio' ||
    kv_fail "Recommends lacks the alternatives pipewire-alsa | pulseaudio"
tr ',' '\n' <<<"$recommends" | sed 's/[[:space:]]//g' | grep -qx 'adwaita-icon-theme' ||
    kv_fail "Recommends lacks adwaita-icon-theme, whose icon the desktop entry names"
# Where they are installed here: the packages carry what they are recommended for.
wayland=$(dpkg-query -S 'qt6/plugins/platforms/libqwayland-generic.so' 2>/dev/null | cut -d: -f1)
[[ -z "$wayland" || "$wayland" == "qt6-wayland" ]] || kv_fail "the Wayland plugin is $wayland's"
if dpkg-query -W -f='${Status}' pulseaudio 2>/dev/null | grep -q "install ok installed"; then
    grep -q 'pulse' /etc/alsa/conf.d/99-pulse.conf ||
        kv_fail "pulseaudio's ALSA hook does not name the pulse plugin"
    [[ "$(dpkg-query -S /etc/alsa/conf.d/99-pulse.conf | cut -d: -f1)" == "pulseaudio" ]] ||
        kv_fail "the ALSA hook is not pulseaudio's"
fi
dpkg-deb -x "$deb" "$KV_TMP/root"
program="$KV_TMP/root/usr/bin/kelvara"
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[[ -n "$needed" ]] || kv_fail "the program names no libraries"
for lib in $needed; do
    path=$(ldd "$program" | awk -v l="$lib" '$1 == l { print $3 }')
    [[ -n "$path" && "$path" != "not" ]] || kv_fail "$lib does not resolve"
    owner=""
    for candidate in "$path" "/usr$path" "${path#/usr}" "$(readlink -f "$path")"; do
        owner=$(dpkg-query -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1) && [[ -n "$owner" ]] &&
            break
    done
    [[ -n "$owner" ]] || kv_fail "no package owns $path"
    grep -qx "$owner" <<<"$names" || kv_fail "$lib comes from $owner, which Depends does not list"
    echo "  $lib: $owner"
done
# The platform plugin that draws the window on X11 is not linked but loaded; its package must
# be a dependency as well.
plugin=$(dpkg-query -S 'qt6/plugins/platforms/libqxcb.so' 2>/dev/null | head -n 1 | cut -d: -f1)
[[ -n "$plugin" ]] || kv_fail "the X11 platform plugin is not installed here"
grep -qx "$plugin" <<<"$names" || kv_fail "the X11 platform plugin's package $plugin is not in Depends"
echo "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"
