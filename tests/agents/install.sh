#!/usr/bin/env bash
# Installs the pinned agents (package-lock.json) into tests/agents/node_modules from
# the npm registry; does nothing when the pinned versions are already there.
# Install scripts stay off, because some dependencies would fetch prebuilt binaries
# from elsewhere; Claude Code's own step only copies its native binary out of the
# platform package npm already fetched, so it is run by hand.
set -euo pipefail
# The real path: npm's clean install refuses a folder named through a link.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)

installed_matches_pins() {
    (cd "$here" && node -e '
        const pins = require("./package.json").dependencies;
        for (const [name, version] of Object.entries(pins)) {
            const got = require(`./node_modules/${name}/package.json`).version;
            if (got !== version) process.exit(1);
        }' 2>/dev/null)
}

if ! installed_matches_pins; then
    npm ci --prefix "$here" --ignore-scripts --no-audit --no-fund
fi
if ! "$here/node_modules/.bin/claude" --version >/dev/null 2>&1; then
    (cd "$here" && node node_modules/@anthropic-ai/claude-code/install.cjs)
fi
