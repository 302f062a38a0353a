#!/usr/bin/env bash
# The built Debian package passes lintian, Debian's package checker, without an error or a
# warning (its notes for information are shown and allowed).
#   deb_lintian.sh SOURCE_DIR DEB_DIR VERSION
set -euo pipefail
src=$1
debdir=$2
version=$3
# shellcheck source=scripts/testenv/lib.sh
source "$src/scripts/testenv/lib.sh"

deb="$debdir/kelvara_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || kv_fail "no package at $deb"
command -v lintian >/dev/null || kv_fail "lintian is not installed (scripts/deps --test)"
status=0
timeout 120 lintian --info --display-info --fail-on error,warning "$deb" >"$KV_TMP/lintian.log" 2>&1 ||
    status=$?
# It says that it runs as root, which the suite does; that line is left out.
grep -v '^running with root privileges is not recommended!$' "$KV_TMP/lintian.log" || true
((status == 0)) || kv_fail "lintian found errors or warnings (status $status)"
echo "lintian: no errors or warnings for $(basename "$deb")"
