#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite: once plainly, once under
# AddressSanitizer + UndefinedBehaviorSanitizer, once under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
tests/agents/install.sh
jobs=$(nproc)

# Test builds carry no debug information and little optimisation: they build twice as fast.
scripts/build build-test -DCMAKE_BUILD_TYPE=None -DGLIMMETS_TESTS=ON
ctest --test-dir build-test --output-on-failure -j"$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
scripts/build build-asan -DCMAKE_BUILD_TYPE=None -DGLIMMETS_TESTS=ON -DGLIMMETS_SANITIZE=address
ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE no-sanitizer

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
scripts/build build-tsan -DCMAKE_BUILD_TYPE=None -DGLIMMETS_TESTS=ON -DGLIMMETS_SANITIZE=thread
ctest --test-dir build-tsan --output-on-failure -j"$jobs" -LE no-sanitizer
