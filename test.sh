#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite: once plainly, once under
# AddressSanitizer + UndefinedBehaviorSanitizer, once under ThreadSanitizer. The pages are
# type-checked and tested once, with the plain pass.
set -euo pipefail
cd "$(dirname "$0")"
# Run as root in a user's checkout, the builds and the agents' packages stay the user's, however the run ends.
trap scripts/give-back EXIT
scripts/install-deps
tests/agents/install.sh
jobs=$(nproc)

# Test builds carry no debug information and little optimisation: they build twice as fast.
scripts/build build-test -DCMAKE_BUILD_TYPE=None -DGLIMMETS_TESTS=ON
ctest --test-dir build-test --output-on-failure -j"$jobs"
# As the checkout's owner, so that a run as root leaves the pages' files to the one who builds the app.
scripts/as-owner npm --prefix web run check
scripts/as-owner npm --prefix web test
scripts/as-owner npm --prefix web run test:browser

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The sanitizer builds leave the Qt desktop module out: Qt and Chromium are not built
# with the sanitizers, and the plain run above covers the module.
scripts/build build-asan -DCMAKE_BUILD_TYPE=None -DGLIMMETS_TESTS=ON -DGLIMMETS_SANITIZE=address -DGLIMMETS_DESKTOP=OFF
ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE no-sanitizer

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
scripts/build build-tsan -DCMAKE_BUILD_TYPE=None -DGLIMMETS_TESTS=ON -DGLIMMETS_SANITIZE=thread -DGLIMMETS_DESKTOP=OFF
ctest --test-dir build-tsan --output-on-failure -j"$jobs" -LE no-sanitizer
