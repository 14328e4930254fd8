#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
scripts/build build
ctest --test-dir build --output-on-failure -j"$(nproc)"
