#!/usr/bin/env bash
# Builds Orlo-Tessel and installs it.
#
#   scripts/install.sh                  for the current user, no root needed: the LV2 bundle
#                                       into ~/.lv2, the VST3 bundle into ~/.vst3, orlo-tessel
#                                       and tessel-render into ~/.local/bin, the desktop entry,
#                                       icon and factory presets into ~/.local/share
#   scripts/install.sh --prefix DIR     the usual layout under DIR (for example /usr/local):
#                                       DIR/lib/lv2, DIR/lib/vst3, DIR/bin, DIR/share
#   scripts/install.sh --uninstall [--prefix DIR]
#                                       removes what the matching install put there
#   --no-build                          installs what the build folder holds already
#
# Builds in build/ (or $BUILD_DIR), the folder scripts/run.sh and scripts/test.sh use. Every
# installed file is listed in orlo-tessel/installed-files under the data folder (~/.local/share
# or DIR/share); installing again first removes the files of the previous install.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
prefix=""
uninstall=0
build_first=1

while [ $# -gt 0 ]; do
    case "$1" in
        -h|--help) sed -n '2,17s/^# \{0,1\}//p' "$0"; exit 0 ;;
        --prefix)
            [ $# -ge 2 ] || { echo "install.sh: --prefix needs a folder" >&2; exit 2; }
            prefix=$2; shift 2 ;;
        --uninstall) uninstall=1; shift ;;
        --no-build) build_first=0; shift ;;
        *) echo "install.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
    esac
done

if [ -n "$prefix" ]; then
    mkdir -p "$prefix"
    prefix=$(cd "$prefix" && pwd)
    data=$prefix/share
    top=$prefix
else
    [ -n "${HOME:-}" ] || { echo "install.sh: HOME is not set" >&2; exit 1; }
    data=${XDG_DATA_HOME:-$HOME/.local/share}
    top=$HOME
fi
list=$data/orlo-tessel/installed-files

# Removes the files of the last install (the list itself among them), then the folders that
# held only them, up to the install's top folder (the home folder or DIR), which stays.
remove_installed() {
    [ -f "$list" ] || return 0
    files=$(cat "$list")
    while IFS= read -r file; do
        rm -f "$file"
    done <<<"$files"
    while IFS= read -r file; do
        dir=$(dirname "$file")
        while [ "${dir#"$top"/}" != "$dir" ] && rmdir "$dir" 2>/dev/null; do dir=$(dirname "$dir"); done
    done <<<"$files"
}

if [ "$uninstall" -eq 1 ]; then
    [ -f "$list" ] || { echo "install.sh: nothing installed in $data/orlo-tessel" >&2; exit 1; }
    count=$(wc -l <"$list")
    remove_installed
    echo "removed $count files"
    exit 0
fi

if [ "$build_first" -eq 1 ]; then
    "$root/scripts/install-deps.sh"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --parallel "$(nproc)" \
        --target OrloTessel_Standalone OrloTessel_VST3 OrloTessel_LV2 tessel-render
fi >&2

stage=$(mktemp -d "${TMPDIR:-/tmp}/orlo-tessel-install.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage" >/dev/null

remove_installed
mkdir -p "$(dirname "$list")"

# Moves one staged folder's contents to its place and lists every file it moved.
place() {
    from=$stage/$1
    to=$2
    [ -d "$from" ] || return 0
    (cd "$from" && find . -type f -o -type l) | sort | while IFS= read -r rel; do
        rel=${rel#./}
        mkdir -p "$(dirname "$to/$rel")"
        cp -P "$from/$rel" "$to/$rel"
        echo "$to/$rel"
    done >>"$list"
}

if [ -n "$prefix" ]; then
    place lib/lv2 "$prefix/lib/lv2"
    place lib/vst3 "$prefix/lib/vst3"
    place bin "$prefix/bin"
    bin=$prefix/bin
else
    place lib/lv2 "$HOME/.lv2"
    place lib/vst3 "$HOME/.vst3"
    place bin "$HOME/.local/bin"
    bin=$HOME/.local/bin
fi
place share "$data"
echo "$list" >>"$list"

# The menu entry starts the program by its full path: ~/.local/bin or DIR/bin need not be on PATH.
entry=$data/applications/orlo-tessel.desktop
sed -i "s|^Exec=.*|Exec=$bin/orlo-tessel|" "$entry"

echo "installed $(wc -l <"$list") files; the list is in $list"
if [ -z "$prefix" ]; then
    echo "LV2: $HOME/.lv2/Orlo-Tessel.lv2  VST3: $HOME/.vst3/Orlo-Tessel.vst3  app: $bin/orlo-tessel"
else
    echo "LV2: $prefix/lib/lv2/Orlo-Tessel.lv2  VST3: $prefix/lib/vst3/Orlo-Tessel.vst3  app: $bin/orlo-tessel"
fi
