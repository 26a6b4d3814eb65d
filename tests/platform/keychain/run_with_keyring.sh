#!/bin/sh
# Runs a test binary inside a private D-Bus session whose Secret Service is a
# freshly unlocked gnome-keyring in a scratch home folder. Skips (exit 0,
# saying why) where gnome-keyring or dbus-run-session is missing.
set -eu
binary="$1"
if ! command -v gnome-keyring-daemon >/dev/null 2>&1 || ! command -v dbus-run-session >/dev/null 2>&1; then
    echo "run_with_keyring: gnome-keyring or dbus-run-session is missing; skipped"
    exit 0
fi
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- sh -c '
    printf "%s" morvane-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    MORVANE_REAL_KEYRING=1 "$0" --gtest_filter="RealKeyring.*"' "$binary" 2>&1 | grep -v "Failed to set fd limit"
