#!/bin/sh
# Runs the given test program inside a private D-Bus session with its own unlocked gnome-keyring
# (a Secret Service), in a home folder of its own, so no real keyring is touched.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home" XDG_RUNTIME_DIR="$home"
exec dbus-run-session -- sh -c 'printf "test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null && ZELK_KEYRING=1 "$@"' keyring "$@"
