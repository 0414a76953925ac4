#!/usr/bin/env bash
# clang-tidy (.clang-tidy) on the C++ sources changed since a base commit,
# or on every source with --all:
#   scripts/lint.sh [BASE]     (default BASE: origin/main, else main, else HEAD~1)
#   scripts/lint.sh --all
# Uses the compile commands of build-lint/ (configured here when missing).
# Exit 1 when a finding remains.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LINT_BUILD_DIR:-build-lint}
if [[ ! -f "$build/compile_commands.json" ]]; then
    # Only the generated moc sources are needed, not the libraries behind them.
    cmake -S . -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
        -DCMAKE_AUTOGEN_ORIGIN_DEPENDS=OFF >/dev/null
fi
# Generated sources (moc) are included by some files: make them first.
mapfile -t autogen < <(ninja -C "$build" -t targets all | sed -n 's/^\([^:]*_autogen\): .*/\1/p')
ninja -C "$build" "${autogen[@]}" >/dev/null
if [[ "${1:-}" == --all ]]; then
    mapfile -t files < <(git ls-files '*.cpp')
else
    base=${1:-}
    if [[ -z "$base" ]]; then
        for b in origin/main main HEAD~1; do
            git rev-parse -q --verify "$b" >/dev/null && { base=$b; break; }
        done
    fi
    mapfile -t files < <(git diff --name-only --diff-filter=d "$(git merge-base "$base" HEAD)" -- '*.cpp')
fi
# Only files the build compiles (fixtures and helpers of other builds are not linted).
mapfile -t files < <(for f in "${files[@]}"; do
    grep -qF "\"file\": \"$PWD/$f\"" "$build/compile_commands.json" && echo "$f"; done)
if ((${#files[@]} == 0)); then
    echo "lint: no C++ source to check"
    exit 0
fi
echo "lint: ${#files[@]} file(s)"
status=0
for f in "${files[@]}"; do
    clang-tidy -p "$build" --quiet "$f" 2>/dev/null || status=1
done
exit $status
