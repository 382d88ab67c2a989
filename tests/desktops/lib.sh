# Shared by the desktop sessions of tests/desktops: process bookkeeping, the local hub, the
# program under test, the scenarios and their results. Sourced by sway.sh, gnome.sh and kwin.sh,
# each of which defines:
#   desk_start          start the compositor, its notification server and tray host
#   desk_key KEYSYM     type one key as a person would (e.g. Return)
#   desk_click X Y      a left click at that point of the screen, as a person would
#   desk_notice_at      prints the point where the desktop draws a ringing alarm's notification
#   desk_notice_raise PLATFORM  prints how a click on it is expected to bring the window forward:
#                       direct (the desktop's activation token) or remap (the window appears anew)
#   desk_shot FILE      screenshot of the whole screen as PNG
#   desk_dnd on|off     the desktop's do-not-disturb
#   desk_focused        prints the focused window's name or app id where the compositor tells
# and sets DESK (sway, gnome, kwin). A tiling desktop also defines
#   desk_floats_at WxH  whether the focused window floats with that inner size (the card's window
#                       must not take a tile)

started=()
start_bg() { # start_bg LOG command...: runs in the background, remembered for the cleanup
    local log=$1
    shift
    "$@" >"$log" 2>&1 &
    started+=($!)
}
stop_pid() {
    kill "$1" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    trap - EXIT
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do stop_pid "${started[$i]}"; done
}
wait_for() { # wait_for SECONDS command...: true once the command succeeds
    local end=$((SECONDS + $1))
    shift
    while ((SECONDS < end)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    "$@" >/dev/null 2>&1
}
note() { echo "[$DESK] $*" >&2; }

# Audio server with a null sink as the default output (its monitor is what we listen to).
start_pulse() {
    export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
    start_bg "$scratch/pulse.log" pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
        --load="module-null-sink sink_name=desk_null rate=22050" \
        --load="module-native-protocol-unix" --load="module-always-sink"
    wait_for 10 pactl info || { note "pulseaudio did not start"; cat "$scratch/pulse.log" >&2; return 1; }
    pactl set-default-sink desk_null
    start_recording
    # DESK_DEBUG: what passes between the program and the notification server (actions, the
    # activation tokens the server hands out).
    [ -z "${DESK_DEBUG:-}" ] ||
        start_bg "$scratch/notifications.log" dbus-monitor --session "interface='org.freedesktop.Notifications'"
}

# The local hub, one paired configuration per session, and a chime that rings until acknowledged.
hub_call() { # hub_call ROUTE [JSON]
    if [ $# -gt 1 ]; then
        curl -fsS -X POST "$hub_url/control/$1" -H 'X-Tallowin-Control: 1' -d "$2"
    else
        curl -fsS "$hub_url/control/$1" -H 'X-Tallowin-Control: 1'
    fi
}
start_hub() {
    start_bg "$scratch/hub.log" "$program_build/tools/hub/tallowin-hub" --port 0
    wait_for 10 grep -q '^listening ' "$scratch/hub.log" || { cat "$scratch/hub.log" >&2; return 1; }
    hub_url=$(sed -n 's/^listening \(http:[^ ]*\)$/\1/p' "$scratch/hub.log" | head -1)
    hub_call chimes '{"chime":{"slug":"bell","name":"Bell","version":1,"spec":{
        "audio":{"source":"tones","tones":[[700,400]],"loop":60,"gapMs":100},
        "visual":{"mode":"steady"},
        "notify":{"requireAck":true,"title":"Bell: {{title}}"}}}}' >/dev/null
    # One that shows no card: only its notification tells of it.
    hub_call chimes '{"chime":{"slug":"quiet","name":"Quiet","version":1,"spec":{
        "audio":{"source":"tones","tones":[[700,400]],"loop":60,"gapMs":100},
        "visual":{"mode":"none"},
        "notify":{"requireAck":true,"title":"Quiet: {{title}}"}}}}' >/dev/null
    # The program's own configuration folder; the desktop keeps the session's.
    app_config="$scratch/config"
    mkdir -p "$app_config"
    local code
    code=$(hub_call pairing-codes '{}' | jq -r .code)
    printf '%s\n' "$code" | XDG_CONFIG_HOME=$app_config QT_QPA_PLATFORM=offscreen "$program_build/tools/pair/tallowin-pair" \
        --server "$hub_url" --name "Desktop $DESK" >"$scratch/pair.log" 2>&1 ||
        { cat "$scratch/pair.log" >&2; return 1; }
    device=$(hub_call devices | jq -r '.devices[-1].id')
}
outcomes() { # outcomes ALERT: the receipts' outcomes at the hub, in order, comma-separated
    hub_call log | jq -r --arg d "$device" --arg id "$1" \
        '[.events[] | select(.kind == "receipt" and .device == $d and .frame.id == $id)
          | .frame.outcome] | join(",")'
}

# The program under test.
app_pid=""
start_app() { # start_app PLATFORM LOG [--hidden]
    local platform=$1 log=$2
    shift 2
    # DESK_DEBUG=wayland: the program's Wayland requests and events in its log.
    XDG_CONFIG_HOME=$app_config QT_QPA_PLATFORM=$platform QT_FORCE_STDERR_LOGGING=1 \
        WAYLAND_DEBUG=$([ "${DESK_DEBUG:-}" = wayland ] && echo 1 || echo 0) \
        "$program_build/src/host/tallowin" "$@" >"$log" 2>&1 &
    app_pid=$!
    started+=($app_pid)
    wait_for 15 bash -c "hub_connected() { curl -fsS '$hub_url/control/devices' -H 'X-Tallowin-Control: 1' |
        jq -e --arg d '$device' '.devices[] | select(.id == \$d) | .connected' | grep -q true; }; hub_connected"
}
stop_app() {
    [ -n "$app_pid" ] && stop_pid "$app_pid"
    app_pid=""
}

# The other program that holds the focus.
holder_pid=""
start_holder() { # start_holder [weston-terminal's options]
    weston-terminal "$@" >"$scratch/holder.log" 2>&1 &
    holder_pid=$!
    started+=($holder_pid)
    sleep 1.5
}
stop_holder() {
    [ -n "$holder_pid" ] && stop_pid "$holder_pid"
    holder_pid=""
}

# Sound at the null sink: one recording of its monitor for the whole session (22050 Hz, mono,
# 16 bit); a scenario looks at the part recorded between two moments.
start_recording() {
    parec --latency-msec=20 --device=desk_null.monitor --raw --format=s16le --rate=22050 \
        --channels=1 >"$scratch/sink.raw" 2>"$scratch/parec.log" &
    started+=($!)
    wait_for 5 test -s "$scratch/sink.raw" || { note "no samples from the null sink"; return 1; }
}
recorded() { stat -c %s "$scratch/sink.raw"; }
peak_since() { # peak_since OFFSET: the peak amplitude (0..1) recorded since then
    local from=$(($1 / 2 * 2)) to
    sleep 0.3
    to=$(recorded)
    tail -c +$((from + 1)) "$scratch/sink.raw" | head -c $(((to - from) / 2 * 2)) |
        sox -t raw -r 22050 -e signed -b 16 -c 1 - -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }'
}

# One scenario: SCENARIO is alone (nothing else open), tray (another program has the focus, the
# program hidden in the tray), behind (the program's window open behind another program) or notice
# (as tray, then the person clicks back into the other program while the card shows, and later on
# the ringing notification where the desktop draws it, which must bring the card forward with the
# keyboard); DND=1 turns the desktop's do-not-disturb on for it. Appends one line to $results:
#   desk platform scenario[+dnd] painted=yes|no focus=yes|no sound=PEAK receipts=OUTCOMES
# where notice adds away=yes|no (a Return typed after the click into the other program did not
# acknowledge) and raise=remap|direct|none (how the program's log says its window was activated
# after the click; desk_notice_raise says which to expect), and focus says whether Return after the click on the notification acknowledged.
# nocard (not in the default matrix): as tray with a chime that shows no card; a click on its
# notification must bring the window forward activated (focus), and nothing is acknowledged.
run_scenario() { # run_scenario PLATFORM SCENARIO [DND]
    local platform=$1 scenario=$2 dnd=${3:-0}
    local name="$DESK-$platform-$scenario$([ "$dnd" = 1 ] && echo -dnd)"
    local log="$shots/$name.log"
    [ "$dnd" = 1 ] && desk_dnd on
    case $scenario in
    alone) start_app "$platform" "$log" --hidden ;;
    tray) start_app "$platform" "$log" --hidden && start_holder ;;
    notice | nocard) start_app "$platform" "$log" --hidden && start_holder --maximized ;;
    behind) start_app "$platform" "$log" && sleep 1 && start_holder ;;
    esac || { note "$name: the program did not connect"; cat "$log" >&2; }
    # Someone is working in the other program: window managers that guard against focus stealing
    # compare with that person's last key.
    [ "$scenario" = alone ] || desk_key x
    sleep 0.3
    note "$name: before the ring the focus is on: $(desk_focused)"
    local from
    from=$(recorded)
    local id chime=bell
    [ "$scenario" = nocard ] && chime=quiet
    id=$(hub_call ring "{\"device\":\"$device\",\"fields\":{\"chime\":\"$chime\",\"title\":\"$name\"}}" |
        jq -r '.frames[0].id')
    local focus=no painted=no away=no raise=none click_from=0 fitted=-
    if [ "$scenario" = nocard ]; then
        wait_for 10 grep -q "show $id: no visual" "$log" || note "$name: the program did not leave the screen alone"
        sleep 1.2
        desk_shot "$shots/$name.png"
        click_from=$(wc -l <"$log")
        # shellcheck disable=SC2046
        desk_click $(desk_notice_at)
        wait_for 4 bash -c "tail -n +$((click_from + 1)) '$log' | grep -q 'window activated'" && focus=yes
        grep -q "card painted $id" "$log" && painted=yes
        desk_shot "$shots/$name-clicked.png"
        note "$name: clicked on the notification; the focus is on: $(desk_focused)"
    elif wait_for 10 grep -q "card painted $id" "$log"; then
        painted=yes
        # Keys count once the card has been on screen a moment.
        sleep 1.2
        desk_shot "$shots/$name.png"
        note "$name: card painted; the focus is on: $(desk_focused)"
        # A window that was hidden is fitted to the card; a tiling desktop floats it at that size.
        if [ "$scenario" != behind ] && declare -F desk_floats_at >/dev/null; then
            fitted=no
            desk_floats_at "$(grep -o 'window fit: card [^ ]* -> window [0-9x]*' "$log" | tail -1 | awk '{print $NF}')" &&
                fitted=yes
        fi
        [ -n "${DESK_DEBUG:-}" ] && { pactl list short sink-inputs; pactl list short source-outputs; pactl list short sinks; } >&2
        [ "$scenario" = notice ] && notice_click "$name" "$id"
        desk_key Return
        local end=$((SECONDS + 4))
        while ((SECONDS < end)); do
            case ",$(outcomes "$id")," in *,acknowledged,*) focus=yes; break ;; esac
            sleep 0.2
        done
        if [ "$scenario" = notice ]; then
            case $(tail -n +$((click_from + 1)) "$log" | grep -o 'window activated.*' | tail -1) in
            *"mapped again"*) raise=remap ;;
            "window activated") raise=direct ;;
            esac
        fi
    else
        desk_shot "$shots/$name.png"
    fi
    sleep 0.3
    local peak
    peak=$(peak_since "$from")
    stop_holder
    stop_app
    [ "$dnd" = 1 ] && desk_dnd off
    local receipts verdict=ok
    receipts=$(outcomes "$id")
    # The card reached the person (a key typed went to it and acknowledged), the chime was heard,
    # and the hub got exactly the ring's receipt and the acknowledgement.
    # A chime without a card: no card, the window brought forward by the click, the ring's receipt
    # only.
    if [ "$scenario" = nocard ]; then
        [ "$painted" = no ] && [ "$focus" = yes ] && [ "$receipts" = rang ] &&
            awk -v p="${peak:-0}" 'BEGIN { exit !(p > 0.1) }' || verdict=FAIL
    else
        [ "$painted" = yes ] && [ "$focus" = yes ] && [ "$receipts" = rang,acknowledged ] &&
            [ "$fitted" != no ] &&
            { [ "$scenario" != notice ] || { [ "$away" = yes ] && [ "$raise" = "$(desk_notice_raise "$platform")" ]; }; } &&
            awk -v p="${peak:-0}" 'BEGIN { exit !(p > 0.1) }' || verdict=FAIL
    fi
    [ "$verdict" = ok ] || failures=$((failures + 1))
    local line="$verdict $DESK $platform $scenario$([ "$dnd" = 1 ] && echo +dnd) painted=$painted$([ "$scenario" = notice ] && echo " away=$away raise=$raise")$([ "$fitted" = - ] || echo " fitted=$fitted") focus=$focus sound=$peak receipts=$receipts"
    note "$line"
    echo "$line" >>"$results"
}
failures=0

# The middle of notice (run_scenario): the card shows and has the focus. The person clicks into
# the other program (which covers the screen; the card stays in front of it where the desktop
# keeps it there), so a Return typed goes there and must not acknowledge; then the person clicks
# on the ringing notification (desk_notice_at: where the desktop draws it), after which the
# caller's Return must reach the card. Sets away, and click_from to the log's length before that
# click.
notice_click() { # notice_click NAME ALERT
    local name=$1 id=$2
    [ -n "${DESK_DEBUG:-}" ] && desk_shot "$shots/$name-before-away.png"
    desk_click 1000 400
    sleep 0.8
    note "$name: clicked into the other program; the focus is on: $(desk_focused)"
    [ -n "${DESK_DEBUG:-}" ] && desk_shot "$shots/$name-clicked-away.png"
    desk_key Return
    sleep 1.5
    case ",$(outcomes "$id")," in *,acknowledged,*) away=no ;; *) away=yes ;; esac
    desk_shot "$shots/$name-away.png"
    click_from=$(wc -l <"$log")
    # shellcheck disable=SC2046
    desk_click $(desk_notice_at)
    sleep 1.2
    desk_shot "$shots/$name-clicked.png"
    note "$name: clicked on the notification; the focus is on: $(desk_focused)"
}

# Timing (bench/desktop_focus.sh): RINGS rings, one after the other, to the program hidden in the tray
# (or open behind where there is no tray) while another program has the focus; for each,
# the time from the ring's frame leaving the hub to the window's activation, read from the
# program's log as its lines arrive. Return acknowledges each (the proof that the card had the
# keyboard). Appends "bench DESK PLATFORM MS acknowledged|not" lines to $results.
run_bench() {
    local platform=${PLATFORMS:-wayland}
    platform=${platform%% *}
    local log="$shots/$DESK-bench.log"
    mkfifo "$scratch/bench-out"
    perl -MTime::HiRes=time -ne '$| = 1; printf "%.6f %s", time, $_' <"$scratch/bench-out" >"$log" &
    started+=($!)
    XDG_CONFIG_HOME=$app_config QT_QPA_PLATFORM=$platform QT_FORCE_STDERR_LOGGING=1 \
        "$program_build/src/host/tallowin" --hidden \
        >"$scratch/bench-out" 2>&1 &
    app_pid=$!
    started+=($app_pid)
    wait_for 15 grep -q 'link live' "$log" || { note "the program did not connect"; return 1; }
    for i in $(seq "${RINGS:-20}"); do
        # A fresh window of the other program takes the focus (where there is no tray, the
        # program's window stays open after a ring, and it would keep the focus).
        stop_holder
        start_holder
        desk_key x
        sleep 0.5
        local lines t0 t1 id
        lines=$(wc -l <"$log")
        t0=$(perl -MTime::HiRes=time -e 'printf "%.6f", time')
        id=$(hub_call ring "{\"device\":\"$device\",\"fields\":{\"chime\":\"bell\",\"title\":\"ring $i\"}}" |
            jq -r '.frames[0].id')
        wait_for 10 bash -c "tail -n +$((lines + 1)) '$log' | grep -q 'window activated'" || true
        t1=$(tail -n +$((lines + 1)) "$log" | awk '/window activated/ { print $1; exit }')
        wait_for 10 grep -q "card painted $id" "$log" || true
        sleep 1
        desk_key Return
        local acked=not end=$((SECONDS + 4))
        while ((SECONDS < end)); do
            case ",$(outcomes "$id")," in *,acknowledged,*) acked=acknowledged; break ;; esac
            sleep 0.1
        done
        local ms=none
        [ -n "$t1" ] && ms=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
        echo "bench $DESK $platform $ms $acked" >>"$results"
        note "ring $i: $ms ms, $acked"
        # The window goes away with the card; the other program has the focus again.
        sleep 1
    done
}

# PLATFORMS and SCENARIOS (e.g. "tray behind tray+dnd") narrow the run.
run_matrix() {
    for platform in ${PLATFORMS:-wayland xcb}; do
        for scenario in ${SCENARIOS:-alone tray behind tray+dnd notice}; do
            case $scenario in
            *+dnd) run_scenario "$platform" "${scenario%+dnd}" 1 ;;
            *) run_scenario "$platform" "$scenario" ;;
            esac
        done
    done
    [ "$failures" -eq 0 ] || { note "$failures scenario(s) failed"; return 1; }
}

# A session's whole run, the last step of sway.sh, gnome.sh and kwin.sh: its sound and hub, the
# desktop (COMPOSITOR names it in the log), then the scenarios or, with DESK_MODE=bench, the bench.
run_session() { # run_session COMPOSITOR
    start_pulse
    start_hub
    desk_start
    note "$1 runs on $WAYLAND_DISPLAY, X display $DISPLAY"
    if [ "${DESK_MODE:-}" = bench ]; then run_bench; else run_matrix; fi
}
