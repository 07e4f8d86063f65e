#!/usr/bin/env bash
# Fails when a source file includes a header of a folder (or of a library of
# its own folder) that it may not use; the rules are in check-layers.py.
# Usage: check-layers.sh [source root]
set -euo pipefail
exec python3 "$(dirname "$0")/check-layers.py" "$@"
