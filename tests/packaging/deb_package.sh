#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The .deb cpack makes of a Release build, checked by Debian's own tools:
# lintian (no error, no warning), hardening-check on the installed programs,
# appstreamcli and desktop-file-validate on the metadata; and the package's
# version, maintainer and copyright file agree with each other.
set -uo pipefail
release="${1:?Release build folder}"
version="${FWUPGRADE_VERSION:?}"
for tool in lintian hardening-check appstreamcli desktop-file-validate cpack dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/ensure-deps.sh --tests)"; exit 1; }
done
[[ -x "$release/fwupgrade" && -f "$release/CPackDeb.cmake" ]] ||
    { echo "FAIL: no Release build in $release (build the target release_build)"; exit 1; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail=0
flunk() { echo "FAIL: $*"; fail=1; }

cpack --config "$release/CPackDeb.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb="$scratch/out/fwupgrade_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || { ls "$scratch/out"; echo "FAIL: no $deb"; exit 1; }
root="$scratch/root"
dpkg-deb -x "$deb" "$root"

# lintian: informational and pedantic tags are shown; errors and warnings
# fail, and so does lintian itself failing (status 2).
lintian -I --pedantic --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1
status=$?
grep -v '^running with root privileges' "$scratch/lintian.log"
((status == 0)) && ! grep -q '^[EW]: ' "$scratch/lintian.log" ||
    flunk "lintian (status $status) reports errors or warnings"

# Control-flow marking (IBT, SHSTK) needs every linked object to carry it, and
# Debian 12's C start files do not: no program there has it, so it is not asked.
for program in fwupgrade fwpack routersim; do
    hardening-check --nocfprotection "$root/usr/bin/$program" ||
        flunk "hardening-check: $program"
done

metainfo="$root/usr/share/metainfo/io.github.fwupgrade.fwupgrade.metainfo.xml"
desktop="$root/usr/share/applications/fwupgrade.desktop"
appstreamcli validate --no-net --pedantic "$metainfo" >"$scratch/appstream.log" 2>&1 ||
    { cat "$scratch/appstream.log"; flunk "appstreamcli validate"; }
desktop-file-validate "$desktop" >"$scratch/desktop.log" 2>&1 || flunk "desktop-file-validate"
if [[ -s "$scratch/desktop.log" ]]; then
    cat "$scratch/desktop.log"
    grep -q 'error:\|warning:' "$scratch/desktop.log" && flunk "desktop-file-validate warns"
fi
grep -q '<launchable type="desktop-id">fwupgrade.desktop</launchable>' "$metainfo" ||
    flunk "the metainfo does not launch the installed desktop entry"

# One version and one maintainer everywhere.
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || flunk "package version is not $version"
grep -q "<release version=\"$version\"" "$metainfo" || flunk "the metainfo has no release $version"
zcat "$root/usr/share/doc/fwupgrade/changelog.gz" | head -1 | grep -q "^fwupgrade ($version)" ||
    flunk "the changelog does not start with $version"
maintainer="$(dpkg-deb -f "$deb" Maintainer)"
[[ "$maintainer" == "fwupgrade maintainers <"*@*.*">" ]] || flunk "maintainer: $maintainer"
zcat "$root/usr/share/doc/fwupgrade/changelog.gz" | grep -qF -- " -- $maintainer  " ||
    flunk "the changelog is not signed by $maintainer"
copyright="$root/usr/share/doc/fwupgrade/copyright"
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    flunk "copyright is not machine-readable (DEP-5)"
grep -q '^License: GPL-3+$' "$copyright" || flunk "copyright does not name GPL-3+"

for tool in fwupgrade fwpack routersim; do
    [[ -s "$root/usr/share/bash-completion/completions/$tool" ]] || flunk "no bash completion for $tool"
done
[[ -s "$root/usr/share/lintian/overrides/fwupgrade" ]] || flunk "no lintian overrides"

[[ $fail -eq 0 ]] && echo "deb package: ok ($(basename "$deb"))"
exit $fail
