#!/bin/sh
# The uploads (tftp/, ftp/, http/) and the upgrade file selection rule never
# wait inside a nested event loop: a message, a box or a window is the run's
# to show between transfers. Fails, naming the lines, when a source there
# starts one (exec(, a QEventLoop) or blocks on the window's thread
# (RunOnGuiThreadAndWait). The tree to look at may be given (default: this
# checkout).
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
for dir in tftp ftp http; do
    [ -d "$root/$dir" ] || { echo "no $root/$dir to look at"; exit 1; }
done
set -- "$root"/package/upload_selection.*
[ -e "$1" ] || { echo "no $root/package/upload_selection.* to look at"; exit 1; }
found=$(grep -rnE '(^|[^A-Za-z0-9_])exec\(|QEventLoop|RunOnGuiThreadAndWait' \
    --include='*.cpp' --include='*.h' "$root/tftp" "$root/ftp" "$root/http" "$@")
if [ -n "$found" ]; then
    echo "a nested event loop (or a wait on the window's thread) in an upload:"
    echo "$found"
    exit 1
fi
echo "no nested event loop in tftp/, ftp/, http/ or the selection rule"
