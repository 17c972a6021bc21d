#!/bin/sh
# deb-check.sh <source folder> <build folder> <version>
#
# Builds the Debian package with CPack from the build folder into a scratch folder and checks
# it: its file name, its control fields (the runtime libraries dpkg-shlibdeps found, and the
# ones the framework opens at run time), its exact file list under /usr, and its LV2 bundle,
# extracted into a temporary root and loaded by the project's lilv host from there.
. "$(dirname "$0")/../hosts/host-common.sh"

src=$1
build=$2
version=$3
logs="cpack.log info contents host.out"
for tool in cpack dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done

arch=$(dpkg --print-architecture)
deb=$work/orlo-tessel_${version}_${arch}.deb
(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || fail "cpack failed"
[ -f "$deb" ] || fail "no package $deb"

dpkg-deb --info "$deb" >"$work/info" || fail "dpkg-deb --info"
grep -q "^ Package: orlo-tessel$" "$work/info" || fail "the package is not named orlo-tessel"
grep -q "^ Version: $version$" "$work/info" || fail "the package's version is not $version"
grep -q "^ Architecture: $arch$" "$work/info" || fail "the package's architecture is not $arch"
depends=$(sed -n 's/^ Depends: //p' "$work/info")
# Linked (found by dpkg-shlibdeps) and opened at run time (listed by hand).
for lib in libc6 libstdc++6 libasound2 libfreetype6 libpng16-16 libflac12 libvorbisenc2 \
    libx11-6 libxext6 libxcursor1 libxinerama1 libxrandr2 fonts-dejavu-core; do
    printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$lib\( \|$\)" || fail "Depends lacks $lib: $depends"
done
grep -q "^ Recommends: .*libjack" "$work/info" || fail "the package does not recommend a JACK library"

dpkg-deb --contents "$deb" | awk '{ print $6 }' | grep -v '/$' | sort >"$work/contents"
so_arch=$(uname -m)-linux
cat >"$work/expected" <<LIST
./usr/bin/orlo-tessel
./usr/bin/tessel-render
./usr/lib/lv2/Orlo-Tessel.lv2/dsp.ttl
./usr/lib/lv2/Orlo-Tessel.lv2/libOrlo-Tessel.so
./usr/lib/lv2/Orlo-Tessel.lv2/manifest.ttl
./usr/lib/lv2/Orlo-Tessel.lv2/ui.ttl
./usr/lib/vst3/Orlo-Tessel.vst3/Contents/$so_arch/Orlo-Tessel.so
./usr/share/applications/orlo-tessel.desktop
./usr/share/icons/hicolor/256x256/apps/orlo-tessel.png
LIST
# The factory presets, as readable files.
for preset in "$src"/resources/presets/*.xml; do
    echo "./usr/share/orlo-tessel/presets/$(basename "$preset")" >>"$work/expected"
done
sort -o "$work/expected" "$work/expected"
diff "$work/expected" "$work/contents" >"$work/diff" || { cat "$work/diff"; fail "the package's file list differs"; }

root=$work/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
LV2_PATH=$root/usr/lib/lv2 "$build/tests/hosts/lv2_host_check" \
    --gtest_filter='Lv2Host.NameUriAndStereoAudioPorts:Lv2HostRun.*' >"$work/host.out" 2>&1 ||
    fail "the project's lilv host does not load the packaged LV2 bundle"
grep -q "PASSED" "$work/host.out" || fail "no test of the lilv host ran"

echo "OK: $(basename "$deb"), $(wc -c <"$deb") bytes, $(wc -l <"$work/contents") files; Depends: $depends"
