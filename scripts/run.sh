#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program against the simulated dongle.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
exec scripts/run-sim.sh build
