#!/usr/bin/env bash
# The installed desktop entry and metainfo pass the freedesktop and AppStream validators.
#   validate.sh BUILD_DIR SOURCE_DIR desktop|metainfo
set -euo pipefail
build=$1
src=$2
what=$3
source "$src/scripts/testenv/lib.sh"

stage="$KV_TMP/stage"
cmake --install "$build" --prefix "$stage" >/dev/null
case "$what" in
desktop)
    out=$(desktop-file-validate "$stage/share/applications/org.kelvara.Kelvara.desktop" 2>&1)
    [[ -z "$out" ]] || echo "$out"
    # It exits 0 on hints as well; they would still be shown by menus' tools, so none may be left.
    [[ -z "$out" ]]
    ;;
metainfo)
    appstreamcli validate --no-net --explain "$stage/share/metainfo/org.kelvara.Kelvara.metainfo.xml"
    ;;
*)
    echo "unknown check: $what" >&2
    exit 2
    ;;
esac
