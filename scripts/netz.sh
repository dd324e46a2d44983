#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only the loopback device up, so that a test
# can reach nothing but 127.0.0.1 / ::1.
set -euo pipefail
if [ "${TANDRIL_IM_NETZ:-}" = 1 ]; then exec "$@"; fi
exec unshare -n -- env TANDRIL_IM_NETZ=1 bash -c 'ip link set lo up && exec "$@"' netz "$@"
