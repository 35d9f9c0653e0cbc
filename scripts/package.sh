#!/usr/bin/env bash
# Builds the Debian package into build-package/: korvana_<version>_<arch>.deb. Install it with
#   sudo apt install ./build-package/korvana_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DKORVANA_TESTS=OFF
cmake --build build-package -j"$(nproc)"
(cd build-package && cpack -G DEB)
ls -1 "$PWD"/build-package/korvana_*.deb
