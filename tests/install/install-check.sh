#!/bin/sh
# install-check.sh <source folder> <build folder>
#
# scripts/install.sh as a user without root would run it, into a scratch home: the files land
# in ~/.lv2, ~/.vst3, ~/.local/bin and ~/.local/share; lv2info, the project's lilv host and jalv
# (on a private JACK server) find the plug-in through lilv's default LV2 path, with LV2_PATH
# unset; JUCE's VST3 scan of the default VST3 folders finds and loads the bundle. A second
# install leaves exactly the same files, the uninstall leaves none; then the same with
# --prefix. Exit 77 (skipped) only when a host program is not installed and CI is not set.
. "$(dirname "$0")/../hosts/host-common.sh"

src=$1
build=$2
uri=https://orlo.studio/plugins/tessel
logs="install.log jackd.log jalv.out jalv.err lv2info.out host.out vst3.out"
for tool in lv2info jalv jackd jack_lsp desktop-file-validate; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        [ -n "${CI:-}" ] && fail "$tool is not installed"
        require_tools "$tool"
    fi
done

home=$work/home
mkdir -p "$home"
as_user() {
    env -u LV2_PATH -u XDG_DATA_HOME HOME="$home" BUILD_DIR="$build" "$@"
}

as_user bash "$src/scripts/install.sh" --no-build >"$work/install.log" 2>&1 || fail "install.sh failed"
(cd "$home" && find . | sort) >"$work/first"

for file in .lv2/Orlo-Tessel.lv2/manifest.ttl .lv2/Orlo-Tessel.lv2/dsp.ttl .lv2/Orlo-Tessel.lv2/ui.ttl \
    .lv2/Orlo-Tessel.lv2/libOrlo-Tessel.so ".vst3/Orlo-Tessel.vst3/Contents/$(uname -m)-linux/Orlo-Tessel.so" \
    .local/bin/orlo-tessel .local/bin/tessel-render .local/share/applications/orlo-tessel.desktop \
    .local/share/icons/hicolor/256x256/apps/orlo-tessel.png .local/share/orlo-tessel/presets/01-clean-sparkle.xml; do
    [ -s "$home/$file" ] || fail "install.sh did not install ~/$file"
done
[ -x "$home/.local/bin/orlo-tessel" ] && [ -x "$home/.local/bin/tessel-render" ] || fail "the programs are not executable"
grep -qx "Exec=$home/.local/bin/orlo-tessel" "$home/.local/share/applications/orlo-tessel.desktop" ||
    fail "the desktop entry does not start ~/.local/bin/orlo-tessel"
desktop-file-validate "$home/.local/share/applications/orlo-tessel.desktop" || fail "the desktop entry is not valid"
"$home/.local/bin/tessel-render" --help >/dev/null || fail "the installed tessel-render does not run"

# lilv's default path is ~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2.
as_user lv2info "$uri" >"$work/lv2info.out" 2>&1 || fail "lv2info does not find $uri"
grep -q "Bundle: *file://$home/.lv2/Orlo-Tessel.lv2/" "$work/lv2info.out" || fail "lv2info found another bundle"
# No field without a value (headings of lists aside), no e-mail pointing at a file, every preset named.
grep -Ev '^\s*(UIs|Presets|Port [0-9]+):\s*$' "$work/lv2info.out" | grep -Eq ':\s*$' && fail "lv2info shows an empty field"
grep -q "Author Email: *file:" "$work/lv2info.out" && fail "lv2info shows a file as the author's e-mail"
grep -q "Author: *Orlo$" "$work/lv2info.out" || fail "lv2info shows no author"
presets=$(sed -n '/^\tPresets:/,/^\tPort 0:/p' "$work/lv2info.out" | grep -v -e 'Presets:' -e 'Port 0:' | grep -c '[A-Za-z]')
[ "$presets" -eq 18 ] || fail "lv2info lists $presets named presets, not 18"
as_user "$build/tests/hosts/lv2_host_check" --gtest_filter='Lv2Host.NameUriAndStereoAudioPorts:Lv2HostRun.*' \
    >"$work/host.out" 2>&1 || fail "the project's lilv host does not load the installed plug-in"

start_jackd
as_user jalv -n "tesselinst$$" "$uri" >"$work/jalv.out" 2>"$work/jalv.err" </dev/null &
jalv_pid=$!
track "$jalv_pid"
wait_exit "$jalv_pid" 30 || fail "jalv did not load and quit"
[ "$status" -eq 0 ] || fail "jalv exited with status $status"
grep -q "^Plugin: *$uri\$" "$work/jalv.out" || fail "jalv did not find $uri"

as_user "$build/tests/install/vst3_search_check" "$home/.vst3/Orlo-Tessel.vst3" >"$work/vst3.out" 2>&1 ||
    fail "the VST3 scan of the default folders does not find the installed bundle"

as_user bash "$src/scripts/install.sh" --no-build >>"$work/install.log" 2>&1 || fail "the second install.sh failed"
(cd "$home" && find . | sort) >"$work/second"
diff "$work/first" "$work/second" >"$work/install.log" || fail "a second install changed the installed files"

as_user bash "$src/scripts/install.sh" --uninstall >>"$work/install.log" 2>&1 || fail "install.sh --uninstall failed"
[ -d "$home" ] || fail "the uninstall removed the home folder"
left=$(cd "$home" && find . -mindepth 1)
[ -z "$left" ] || fail "the uninstall left: $left"

# A system-style install under a prefix, and its removal.
prefix=$work/usr
as_user bash "$src/scripts/install.sh" --no-build --prefix "$prefix" >>"$work/install.log" 2>&1 ||
    fail "install.sh --prefix failed"
for file in lib/lv2/Orlo-Tessel.lv2/manifest.ttl "lib/vst3/Orlo-Tessel.vst3/Contents/$(uname -m)-linux/Orlo-Tessel.so" \
    bin/orlo-tessel bin/tessel-render share/applications/orlo-tessel.desktop; do
    [ -s "$prefix/$file" ] || fail "install.sh --prefix did not install $file"
done
LV2_PATH=$prefix/lib/lv2 lv2info "$uri" >"$work/lv2info.out" 2>&1 || fail "lv2info does not find $uri under the prefix"
as_user bash "$src/scripts/install.sh" --uninstall --prefix "$prefix" >>"$work/install.log" 2>&1 ||
    fail "install.sh --uninstall --prefix failed"
[ -d "$prefix" ] && [ -z "$(find "$prefix" -mindepth 1)" ] || fail "the uninstall left files under the prefix"

echo "OK: installed $(wc -l <"$work/first") paths into ~; lv2info, lv2_host_check and jalv found $uri in ~/.lv2," \
    "JUCE's VST3 scan found ~/.vst3/Orlo-Tessel.vst3; a second install changed nothing, the uninstall left nothing"
