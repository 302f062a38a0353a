#!/usr/bin/env bash
# `cmake --install` into a staging folder puts exactly the program, its desktop entry, its
# AppStream metainfo, its manual page, its licence and its changelog in place, and the entries
# name what the project is.
#   install_tree.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
source "$src/scripts/testenv/lib.sh"

stage="$KV_TMP/stage"
cmake --install "$build" --prefix "$stage" >/dev/null

expected="bin/kelvara
share/applications/org.kelvara.Kelvara.desktop
share/doc/kelvara/changelog.gz
share/doc/kelvara/copyright
share/man/man1/kelvara.1.gz
share/metainfo/org.kelvara.Kelvara.metainfo.xml"
actual=$(cd "$stage" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[[ "$actual" == "$expected" ]] || kv_fail "installed files differ:
$(diff <(echo "$expected") <(echo "$actual"))"

[[ -x "$stage/bin/kelvara" ]] || kv_fail "bin/kelvara is not executable"
file -b "$stage/bin/kelvara" | grep -q '^ELF' || kv_fail "bin/kelvara is not a program"
cmp -s "$src/LICENSE" "$stage/share/doc/kelvara/copyright" || kv_fail "licence not installed as is"

# The manual page: compressed, rendered by man without a warning, of this version, and naming
# every option that --help names.
page="$stage/share/man/man1/kelvara.1.gz"
gzip -t "$page" || kv_fail "the manual page is not gzip"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$KV_TMP/page.txt") ||
    kv_fail "man cannot render the manual page: $warnings"
[[ -z "$warnings" ]] || kv_fail "man warns about the manual page: $warnings"
head -n 1 "$KV_TMP/page.txt" | grep -q '^KELVARA(1)' || kv_fail "not a page of section 1"
version=$(sed -n 's/^project(Kelvara VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
grep -q "Kelvara $version" "$KV_TMP/page.txt" || kv_fail "the page is not of version $version"
options=$("$stage/bin/kelvara" --help | grep -oE -- '--[a-z]+' | sort -u)
[[ -n "$options" ]] || kv_fail "--help names no option"
for option in $options; do
    grep -qE -- "^ +$option( |$)" "$KV_TMP/page.txt" || kv_fail "the page does not describe $option"
done
zcat "$stage/share/doc/kelvara/changelog.gz" | head -n 1 | grep -qx "kelvara ($version) unstable; urgency=medium" ||
    kv_fail "the changelog does not begin with this version"

# The desktop entry, key by key.
desktop="$stage/share/applications/org.kelvara.Kelvara.desktop"
key() { sed -n "s/^$1=//p" "$desktop"; }
[[ "$(key Type)" == "Application" ]] || kv_fail "Type: $(key Type)"
[[ "$(key Name)" == "Kelvara" ]] || kv_fail "Name: $(key Name)"
[[ "$(key Exec)" == "kelvara" ]] || kv_fail "Exec: $(key Exec)"
[[ "$(key Categories)" == "AudioVideo;Audio;" ]] || kv_fail "Categories: $(key Categories)"
[[ "$(key Terminal)" == "false" ]] || kv_fail "Terminal: $(key Terminal)"
comment=$(key Comment)
[[ -n "$comment" && "$comment" == *waveform* && "$comment" == *spectrum* ]] ||
    kv_fail "Comment does not say what the program shows: $comment"
# A themed icon name, not a file of our own, that Debian's default icon theme draws: a picture
# of that name (not only its symbolic variant) in the Adwaita theme's package.
icon=$(key Icon)
[[ "$icon" == "microphone-sensitivity-high" ]] || kv_fail "Icon: $icon"
pictures=$(compgen -G "/usr/share/icons/Adwaita/*/*/$icon.png" || true)
[[ -n "$pictures" ]] || kv_fail "the Adwaita icon theme has no picture named $icon"
for picture in $pictures; do
    [[ "$(dpkg-query -S "$picture" | cut -d: -f1)" == "adwaita-icon-theme" ]] ||
        kv_fail "$picture is not adwaita-icon-theme's"
done
[[ -z "$(find "$stage" -name '*.png' -o -name '*.svg' -o -name '*.xpm')" ]] ||
    kv_fail "an icon file is installed"

# The metainfo: id, licences, launchable, screenshot, version.
meta="$stage/share/metainfo/org.kelvara.Kelvara.metainfo.xml"
python3 - "$meta" <<'PY' || kv_fail "metainfo"
import sys, xml.etree.ElementTree as ET
c = ET.parse(sys.argv[1]).getroot()
def text(path):
    e = c.find(path)
    return None if e is None else (e.text or "").strip()
checks = {
    "type": (c.get("type"), "desktop-application"),
    "id": (text("id"), "org.kelvara.Kelvara"),
    "project_license": (text("project_license"), "MIT"),
    "metadata_license": (text("metadata_license"), "CC0-1.0"),
    "name": (text("name"), "Kelvara"),
    "launchable": (text("launchable[@type='desktop-id']"), "org.kelvara.Kelvara.desktop"),
    "binary": (text("provides/binary"), "kelvara"),
    "release": (c.find("releases/release").get("version"), "0.1.0"),
}
bad = [f"{k}: {got!r}, expected {want!r}" for k, (got, want) in checks.items() if got != want]
image = text("screenshots/screenshot[@type='default']/image")
if not image or not image.startswith("https://") or not image.endswith("/docs/screenshot.png"):
    bad.append(f"screenshot: {image!r}")
if "@" in open(sys.argv[1]).read():
    bad.append("an unreplaced @VARIABLE@")
for b in bad:
    print("  " + b, file=sys.stderr)
sys.exit(1 if bad else 0)
PY
echo "installed: $(echo "$actual" | tr '\n' ' ')"
