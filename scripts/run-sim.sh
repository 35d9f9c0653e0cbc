#!/usr/bin/env bash
# Runs the program against the simulated dongle: prepares a working directory (icons, the sample sensor
# catalogue with the simulator's link as the stored port), starts korvana-sim on a pseudo-terminal, starts
# the program there and stops the simulator when the program exits.
# Usage: scripts/run-sim.sh [BUILD_DIR [RUN_DIR]]   (defaults: build, run)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
run="${2:-$root/run}"
program="$build/app/korvana"
sim="$build/sim/korvana-sim"
for exe in "$program" "$sim"; do
  [ -x "$exe" ] || { echo "run-sim: $exe is missing; build first (scripts/build.sh)" >&2; exit 1; }
done

mkdir -p "$run/icon"
run="$(cd "$run" && pwd)"
link="$run/tty-sim"
cp "$root"/icon/*.png "$run/icon/"
# A fresh sample catalogue every run, with any stored port replaced by the simulator's link.
awk '/^\[/ { skip = ($0 == "[COM]") } !skip' "$root/sim/scenarios/sensor.ini" > "$run/sensor.ini"
printf '\n[COM]\nCOM_PORT="%s"\n' "$link" >> "$run/sensor.ini"

rm -f "$link" # a link left behind by a simulator that was killed hard
"$sim" --link "$link" --scenario "$root/sim/scenarios/default.ini" --catalogue "$root/sim/scenarios/sensor.ini" \
  --log "$run/sim.log" &
sim_pid=$!
stop_sim() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
}
trap stop_sim EXIT
trap 'exit 130' INT TERM

for _ in $(seq 100); do
  [ -e "$link" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "run-sim: korvana-sim ended early, see $run/sim.log" >&2; exit 1; }
  sleep 0.1
done
[ -e "$link" ] || { echo "run-sim: korvana-sim did not create $link" >&2; exit 1; }

cd "$run"
"$program"
