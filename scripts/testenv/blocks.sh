# shellcheck shell=bash
# The blocks a program hands to its block handler, counted from inside it by the preloaded
# block counter (support/BlockCount.cpp): the measuring scripts' proof that blocks flow,
# whatever the program repaints. Source it after lib.sh.
#   kv_blocks_setup [LIBRARY]  checks the counter (default build/support/libkelvara-blockcount.so,
#                              or KELVARA_BLOCKCOUNT) and sets KV_BLOCKCOUNT_LIB
#   kv_blocks_env FILE         sets KV_BLOCKS_ENV to the env words that run a program with its
#                              count in FILE
#   kv_blocks FILE             the count so far (0 while the file is not there yet)
kv_blocks_setup() {
    local root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    KV_BLOCKCOUNT_LIB=${1:-${KELVARA_BLOCKCOUNT:-$root/build/support/libkelvara-blockcount.so}}
    [[ -f $KV_BLOCKCOUNT_LIB ]] || {
        echo "$KV_BLOCKCOUNT_LIB is missing: build first (scripts/build)" >&2
        return 2
    }
}

# shellcheck disable=SC2034 # KV_BLOCKS_ENV is for the caller
kv_blocks_env() {
    KV_BLOCKS_ENV=("LD_PRELOAD=$KV_BLOCKCOUNT_LIB" "KELVARA_BLOCK_COUNT=$1")
}

kv_blocks() {
    local n=""
    [[ -s $1 ]] && n=$(od -An -t u8 -N8 "$1" | tr -d ' ')
    echo "${n:-0}"
}
