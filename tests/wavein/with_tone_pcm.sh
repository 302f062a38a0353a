#!/usr/bin/env bash
# Runs one real-capture test program with ALSA's default input replaced by the tests' own
# tone device (tests/support/TonePcm.cpp), and no sound server at all:
#
#   with_tone_pcm.sh PLUGIN "FIELDS" SECONDS PROGRAM [ARGS...]
#
# PLUGIN is the device's shared library, FIELDS its settings (for example
# "rate 48000 channels 2 tone 10"), SECONDS the limit for the program. The configuration
# is the only one ALSA reads (ALSA_CONFIG_PATH), so PortAudio sees that one input and nothing
# else of the machine's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/testenv/lib.sh"
source "$here/../../scripts/testenv/pulse.sh"

plugin=$1
fields=$2
seconds=$3
shift 3
kv_use_no_pulse
cat >"$KV_TMP/asound.conf" <<CONF
pcm_type.kvtone { lib "$plugin" }
pcm.!default { type kvtone $fields }
CONF
export ALSA_CONFIG_PATH="$KV_TMP/asound.conf"
export KV_TONE_PCM="$fields"

status=0
timeout --kill-after=5 "$seconds" "$@" || status=$?
exit "$status"
