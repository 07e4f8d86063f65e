#!/usr/bin/env bash
# Builds the system and starts Quillon on the bundled demo data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec build/program/Quillon "$@"
