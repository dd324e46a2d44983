#!/usr/bin/env bash
# The Debian package as a customer gets it: built with CPack, checked by lintian, then installed with
# apt-get into a copy of this system that vanishes afterwards (an overlay over / in mount, network and
# process namespaces of their own), used there (the scheme opens the installed program, which registers
# nothing in the home folder), and removed with --purge, which must leave nothing behind.
#   tests/paket/paket_test.sh BUILD_FOLDER
set -euo pipefail
bau=$(realpath "$1")
hier=$(dirname "$(realpath "$0")")
[ "$(id -u)" = 0 ] || { echo "paket_test: needs root (mount namespace, apt-get)"; exit 77; }

arbeit=$(mktemp -d /tmp/tandril-paket.XXXXXX)
trap 'rm -rf "$arbeit"' EXIT

cpack --config "$bau/CPackConfig.cmake" -B "$arbeit/paket" >"$arbeit/cpack.log" || { cat "$arbeit/cpack.log"; exit 1; }
deb=$(echo "$arbeit"/paket/*.deb)
[ -f "$deb" ] || { echo "FEHLER: kein Paket gebaut"; exit 1; }
echo "Paket: $(basename "$deb"), $(stat -c %s "$deb") Bytes"
dpkg-deb -f "$deb" Depends Recommends

# lintian must find no error (its note about running as root is this machine's test set-up)
lintian_rc=0
lintian --fail-on error "$deb" >"$arbeit/lintian.log" 2>&1 || lintian_rc=$?
grep -v '^running with root privileges' "$arbeit/lintian.log" || true
[ $lintian_rc = 0 ] || { echo "FEHLER: lintian meldet Fehler"; exit 1; }

# Everything inside dies with the namespace's first process (--kill-child); the mounts vanish with it.
exec unshare --mount --net --pid --fork --kill-child --propagation private \
  "$hier/im_abbild.sh" "$arbeit" "$deb"
