#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: the programs, compressed manual
# pages, changelog, copyright, desktop entry, AppStream metainfo, bash
# completions and icons land in their FHS places, and the installed programs
# run.
set -uo pipefail
build="${1:?build folder}"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
fail=0
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
for f in bin/fwupgrade bin/fwpack bin/routersim \
    share/man/man1/fwupgrade.1.gz share/man/man1/fwpack.1.gz share/man/man1/routersim.1.gz \
    share/doc/fwupgrade/changelog.gz share/doc/fwupgrade/copyright share/applications/fwupgrade.desktop \
    share/metainfo/io.github.fwupgrade.fwupgrade.metainfo.xml share/lintian/overrides/fwupgrade \
    share/bash-completion/completions/{fwupgrade,fwpack,routersim} \
    share/icons/hicolor/scalable/apps/fwupgrade.svg \
    share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/fwupgrade.png; do
    [[ -s "$prefix/$f" ]] || { echo "FAIL: not installed: $f"; fail=1; }
done
for tool in fwupgrade fwpack routersim; do
    "$prefix/bin/$tool" --version >/dev/null 2>&1 || { echo "FAIL: installed $tool --version"; fail=1; }
    zcat "$prefix/share/man/man1/$tool.1.gz" 2>/dev/null | grep -q "^\.TH ${tool^^} 1" ||
        { echo "FAIL: $tool.1.gz is not its manual page"; fail=1; }
done
grep -qx "Exec=fwupgrade" "$prefix/share/applications/fwupgrade.desktop" ||
    { echo "FAIL: the desktop entry does not start fwupgrade"; fail=1; }
grep -qx "Icon=fwupgrade" "$prefix/share/applications/fwupgrade.desktop" ||
    { echo "FAIL: the desktop entry does not name the icon"; fail=1; }
[[ $fail -eq 0 ]] && echo "install tree: ok"
exit $fail
