# Sourced by the scripts that run the test suite (test.sh, sanitize.sh):
# defines start_test_pulseaudio, which starts (or reuses) the private
# PulseAudio daemon the sound-output tests play into and exports PULSE_SERVER.
# It never fails the caller: without PulseAudio those tests skip and say why.
#
#   source scripts/test-pulseaudio.sh
#   MORVANE_PULSE_LOG_PREFIX=test.sh start_test_pulseaudio

# --- PulseAudio with a null sink -------------------------------------------
# The tests that play through the system sound output (QAudioSink) do so into
# a private PulseAudio daemon whose only sink is a null sink: nothing reaches
# a loudspeaker, and a user's own sound server is left alone. The daemon is
# reused while it runs; when PulseAudio is missing or cannot start, those
# tests skip and say why.
start_test_pulseaudio() {
    if ! command -v pulseaudio >/dev/null 2>&1; then
        echo "${MORVANE_PULSE_LOG_PREFIX:-test-pulseaudio.sh}: pulseaudio is not installed; the real sound-output tests will skip"
        return 0
    fi
    local dir="${MORVANE_PULSE_DIR:-${TMPDIR:-/tmp}/morvane-pulse-$(id -u)}"
    mkdir -p "$dir/pulse" "$dir/config" && chmod 700 "$dir" "$dir/pulse" || return 0
    local sock="$dir/pulse/native"
    local server="unix:$sock"
    if ! PULSE_SERVER="$server" pactl info >/dev/null 2>&1; then
        # As root PulseAudio warns but runs as a per-user daemon with --system=false.
        XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir/config" HOME="$dir" \
            pulseaudio --daemonize=yes --system=false --exit-idle-time=-1 --disallow-exit -n \
            --use-pid-file=yes --log-target="file:$dir/pulseaudio.log" \
            --load="module-null-sink sink_name=morvane_null rate=48000 sink_properties=device.description=Morvane-null" \
            --load="module-null-sink sink_name=morvane_discard rate=48000" \
            --load="module-loopback source=morvane_null.monitor sink=morvane_discard latency_msec=20 source_dont_move=true sink_dont_move=true" \
            --load="module-native-protocol-unix auth-anonymous=1 socket=$sock" \
            >/dev/null 2>&1 || true
        local i
        for i in $(seq 1 50); do
            PULSE_SERVER="$server" pactl info >/dev/null 2>&1 && break
            sleep 0.1
        done
    fi
    if PULSE_SERVER="$server" pactl info >/dev/null 2>&1; then
        # An idle null sink sleeps in blocks of up to 2 s, and a stream that
        # arrives meanwhile waits that long for its first read. The loopback
        # listening on its monitor keeps its latency low; a suspend and resume
        # restarts it with that latency.
        PULSE_SERVER="$server" pactl set-default-sink morvane_null >/dev/null 2>&1 || true
        PULSE_SERVER="$server" pactl suspend-sink morvane_null 1 >/dev/null 2>&1 || true
        PULSE_SERVER="$server" pactl suspend-sink morvane_null 0 >/dev/null 2>&1 || true
        export PULSE_SERVER="$server"
        echo "${MORVANE_PULSE_LOG_PREFIX:-test-pulseaudio.sh}: PulseAudio null sink morvane_null at $server"
    else
        echo "${MORVANE_PULSE_LOG_PREFIX:-test-pulseaudio.sh}: PulseAudio did not start (see $dir/pulseaudio.log); the real sound-output tests will skip"
    fi
}
