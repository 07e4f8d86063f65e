#!/usr/bin/env bash
# Builds the system and starts Quillon on the bundled demo data.
set -euo pipefail
cd "$(dirname "$0")/.."

# Quillon is a desktop program: without a display Qt would stop with a
# message about its platform plugin only after the whole build.  Say so first.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  cat >&2 <<'MSG'
scripts/run.sh: no display found ($DISPLAY and $WAYLAND_DISPLAY are empty).
Quillon is a desktop program and needs a display. Either
  - start it from a desktop session (or over ssh -X), or under a virtual
    X server:       apt-get install -y xvfb && xvfb-run -a bash scripts/run.sh
  - or, for a smoke run without any window (opens the demo data and exits):
                    QT_QPA_PLATFORM=offscreen QUILLON_SMOKE=1 bash scripts/run.sh
To build only: bash scripts/build.sh
MSG
  exit 2
fi

bash scripts/build.sh
echo "Starting build/program/Quillon ..."
exec build/program/Quillon "$@"
