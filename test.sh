#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-deps.sh --tests
cmake -S . -B build-tests -G Ninja -DFWUPGRADE_SANITIZE=ON -DFWUPGRADE_WERROR=ON >/dev/null
cmake --build build-tests
# Twice as many jobs as cores: most lab roads wait on their routers' timers.
ctest --test-dir build-tests --output-on-failure --timeout 300 -j "$(($(nproc) * 2))"
