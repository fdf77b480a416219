#!/usr/bin/env bash
# make-man-pages.sh BINDIR OUTDIR VERSION: writes smdr-host(1), one page per
# subcommand (smdr-host-report(1), ...) and smdr-pbx-sim(1) from the
# programs' own --help, so that the pages say what the build does. The
# subcommands are read from smdr-host --help: a new one gets its page.
set -euo pipefail
bindir=$1 outdir=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$outdir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

host="$bindir/smdr-host"
subcommands=$("$host" --help | awk '/^Subcommands:/ {on = 1; next} on && /^  [a-z]/ {print $1} on && /^$/ {exit}')
[ -n "$subcommands" ] || { echo "make-man-pages.sh: no subcommands in $host --help" >&2; exit 1; }

# --version of smdr-host also loads the module; the pages name the release.
page() {  # page NAME DESCRIPTION PROGRAM [INCLUDE]
  local name=$1 description=$2 program=$3 include=${4:-}
  local args=(--no-info --no-discard-stderr --section=1 --source="smdr-host $version"
    --manual="smdr-host manual" --version-string="$version" --name="$description"
    --output="$outdir/$name.1")
  [ -n "$include" ] && args+=(--include="$include")
  help2man "${args[@]}" "$program"
}

see_also="$work/see-also.h2m"
{
  echo "[SEE ALSO]"
  for sub in $subcommands; do printf '.BR smdr-host-%s (1),\n' "$sub"; done
  echo ".BR smdr-pbx-sim (1)"
} >"$see_also"
cat "$here/smdr-host.h2m" "$see_also" >"$work/smdr-host.h2m"

page smdr-host "collects the calls a PBX prints on its SMDR output into a SQLite database" "$host" "$work/smdr-host.h2m"

for sub in $subcommands; do
  description=$("$host" --help | awk -v name="$sub" '/^Subcommands:/ {on = 1; next} on && $1 == name {$1 = ""; sub(/^ +/, ""); print; exit}')
  # help2man runs a program by its name; this one runs the subcommand.
  wrapper="$work/smdr-host-$sub"
  printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$host" "$sub" >"$wrapper"
  chmod +x "$wrapper"
  printf '[SEE ALSO]\n.BR smdr-host (1)\n' >"$work/$sub.h2m"
  page "smdr-host-$sub" "$description" "$wrapper" "$work/$sub.h2m"
done

printf '[SEE ALSO]\n.BR smdr-host (1)\n' >"$work/sim.h2m"
page smdr-pbx-sim "plays a PBX's SMDR port on a loopback address" "$bindir/smdr-pbx-sim" "$work/sim.h2m"
