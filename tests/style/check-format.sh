#!/usr/bin/env bash
# Every tracked C++ source is already in the one style of .clang-format (about 3 s).
# Without clang-format the check is skipped (exit 77), except under CI, where it fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
if ! command -v clang-format >/dev/null; then
    if [ -n "${CI:-}" ]; then
        echo "clang-format is missing (scripts/packages.txt lists it)" >&2
        exit 1
    fi
    echo "clang-format is missing: the format check is skipped"
    exit 77
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.h' '*.cpp')
else
    mapfile -t files < <(find engine effects plugin tests bench tools \( -name '*.h' -o -name '*.cpp' \) | sort)
fi
clang-format --dry-run --Werror "${files[@]}"
echo "${#files[@]} files in the style of .clang-format"
