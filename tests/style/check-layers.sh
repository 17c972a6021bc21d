#!/usr/bin/env bash
# The layers include downwards only: effects/ nothing of engine/ or plugin/, and the core
# (engine/, effects/) nothing of JUCE or plugin/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
status=0
if grep -rnE '#include[[:space:]]*[<"](engine|plugin)/' effects; then
    echo "effects/ includes from a layer above it" >&2
    status=1
fi
if grep -rnE '#include[[:space:]]*[<"](juce_|Plugin|plugin/)' engine effects; then
    echo "the core includes JUCE or the plug-in" >&2
    status=1
fi
exit $status
