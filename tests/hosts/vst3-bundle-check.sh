#!/bin/sh
# vst3-bundle-check.sh <bundle folder> <product name>
#
# A Linux VST3 host looks for <name>.vst3/Contents/<arch>-linux/<name>.so and calls the
# module's exported entry points: GetPluginFactory, and ModuleEntry / ModuleExit around it.
set -u

bundle=$1
name=$2
arch=$(uname -m)
binary="$bundle/Contents/$arch-linux/$name.so"

fail() {
    echo "FAIL: $*"
    exit 1
}

[ -d "$bundle" ] || fail "no bundle folder $bundle: build the VST3 target first"
case "$bundle" in
    */"$name.vst3") ;;
    *) fail "the bundle folder is not named $name.vst3: $bundle" ;;
esac
[ -f "$binary" ] || fail "no module binary at $binary"
if ! command -v nm >/dev/null 2>&1; then
    # under CI (CI set) nothing is skipped
    [ -n "${CI:-}" ] && { echo "FAIL: nm is not installed"; exit 1; }
    echo "SKIP: nm is not installed"
    exit 77
fi

symbols=$(nm -D --defined-only "$binary") || fail "nm could not read $binary"
for entry in GetPluginFactory ModuleEntry ModuleExit; do
    printf '%s\n' "$symbols" | grep -Eq " T $entry\$" || fail "$binary does not export $entry"
done

# Exactly one module binary: hosts take the single .so of the architecture folder.
count=$(find "$bundle/Contents/$arch-linux" -maxdepth 1 -name '*.so' | wc -l)
[ "$count" -eq 1 ] || fail "$count module binaries in $bundle/Contents/$arch-linux"

echo "OK: $binary exports GetPluginFactory, ModuleEntry and ModuleExit"
