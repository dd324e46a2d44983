#!/usr/bin/env bash
# Runs inside paket_test.sh's namespaces: makes a writable copy of / (overlay, changes on a tmpfs) and
# checks the package there. Called only by paket_test.sh.
set -euo pipefail
arbeit=$1 deb=$2
ns=$arbeit/ns
mkdir -p "$ns"
mount -t tmpfs tmpfs "$ns"
mkdir "$ns/oben" "$ns/arbeit" "$ns/wurzel"
mount -t overlay overlay -o "lowerdir=/,upperdir=$ns/oben,workdir=$ns/arbeit" "$ns/wurzel"
w=$ns/wurzel
mount -t proc proc "$w/proc"
mount --rbind /sys "$w/sys"
mount --rbind /dev "$w/dev"
mount -t tmpfs tmpfs "$w/tmp"
mount -t tmpfs tmpfs "$w/run"
ip link set lo up
cp "$deb" "$w/tmp/"
cp "$(dirname "$0")/im_abbild_pruefe.sh" "$w/tmp/"
chroot "$w" /bin/bash /tmp/im_abbild_pruefe.sh "/tmp/$(basename "$deb")"
