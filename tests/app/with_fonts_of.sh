#!/usr/bin/env bash
# Runs a program with only the fonts of the given Debian packages, as on a fresh system where
# nothing else brought fonts: a fontconfig configuration of its own lists the folders of those
# packages' font files and takes the system's rules (/etc/fonts/conf.d) as they are.
#   with_fonts_of.sh PACKAGE... -- PROGRAM [ARGS...]
set -euo pipefail
packages=()
while (($# > 0)) && [[ $1 != -- ]]; do
    packages+=("$1")
    shift
done
(($# > 1)) || {
    echo "usage: with_fonts_of.sh PACKAGE... -- PROGRAM [ARGS...]" >&2
    exit 2
}
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvara-fonts.XXXXXX")
trap 'rm -rf "$dir"' EXIT
folders=()
for package in "${packages[@]}"; do
    files=$(dpkg-query -L "$package" 2>/dev/null | grep -E '\.(ttf|otf|pfb)$' || true)
    [[ -n $files ]] || {
        echo "the package $package is not installed or has no font files (scripts/deps)" >&2
        exit 1
    }
    while read -r file; do
        folders+=("$(dirname "$file")")
    done <<<"$files"
done
{
    echo '<?xml version="1.0"?>'
    echo '<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">'
    echo '<fontconfig>'
    printf '%s\n' "${folders[@]}" | sort -u | sed 's|.*|  <dir>&</dir>|'
    echo "  <cachedir>$dir/cache</cachedir>"
    echo '  <include ignore_missing="yes">/etc/fonts/conf.d</include>'
    echo '</fontconfig>'
} >"$dir/fonts.conf"
echo "fonts of: ${packages[*]}"
FONTCONFIG_FILE="$dir/fonts.conf" "$@"
