#!/usr/bin/env bash
# The Debian package end to end, as root: ./scripts/package.sh builds it
# (reusing build-release), lintian finds no error or warning that is not
# overridden with its reason, dpkg -i installs it, the installed smdr-host
# finds its module and its man pages, the shipped settings and alerts file
# are read, systemd-analyze verify accepts the units, the user smdr imports
# the installed sample into /var/lib/smdr-host, logrotate -f rotates the
# log and the raw capture with the shipped config, a reinstall keeps edited
# conffiles, and dpkg -r then dpkg -P leave only what Debian keeps. The machine is back as it was at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the Debian package (dpkg -i and the user smdr need root)"
  exit 0
fi
if dpkg-query -W -f='${Status}' smdr-host 2>/dev/null | grep -qv "not-installed"; then
  echo "SKIPPED: the Debian package (smdr-host is already installed here; this stage installs and purges its own)"
  exit 0
fi
if ! ensure_packages_or_skip dpkg-dev debhelper lintian help2man systemd man-db adduser pkg-config; then
  echo "SKIPPED: the Debian package (its tools cannot be installed; run as root)"
  exit 0
fi

failures=0 passes=0
pass() { passes=$((passes + 1)); echo "ok: $*"; }
fail() { failures=$((failures + 1)); echo "FAILED: $*"; }
check() {  # check WHAT COMMAND...: passes when the command succeeds
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
not_grep_warning() { ! grep -i "warning" "$1"; }
quiet() { "$@" >/dev/null 2>&1; }

user_existed=no
getent passwd smdr >/dev/null && user_existed=yes
work=$(mktemp -d)
restore() {
  dpkg -P smdr-driver-dev smdr-host >/dev/null 2>&1 || true
  if [ "$user_existed" = no ] && getent passwd smdr >/dev/null; then
    deluser --system --quiet smdr >/dev/null 2>&1 || true
    getent group smdr >/dev/null && delgroup --system --quiet smdr >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap restore EXIT

# -- build
if ! deb=$(./scripts/package.sh | tail -n 1) || [ ! -f "$deb" ]; then
  fail "./scripts/package.sh builds the package"
  exit 1
fi
pass "./scripts/package.sh builds $deb"
out=$(dirname "$deb")
dev=$(ls "$out"/smdr-driver-dev_*.deb)
changes=$(ls "$out"/*.changes)

# -- lintian: errors and warnings fail; each one accepted is overridden in
# packaging/debian with its reason.
if lintian --fail-on error,warning "$changes" >"$work/lintian.txt" 2>&1; then
  pass "lintian: no error, no warning"
else
  fail "lintian:"
  grep -E '^[EW]:' "$work/lintian.txt" || cat "$work/lintian.txt"
fi

# -- install
if dpkg -i "$deb" "$dev" >"$work/install.txt" 2>&1; then
  pass "dpkg -i installs smdr-host and smdr-driver-dev"
else
  fail "dpkg -i:"
  cat "$work/install.txt"
  exit 1
fi
# adduser warns, among others, of a home folder it cannot reach.
check "dpkg -i says no warning (adduser's included)" not_grep_warning "$work/install.txt"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
module=/usr/lib/$multiarch/smdr/libsmdr_driver.so

check "smdr-host on PATH is /usr/bin/smdr-host" \
  test "$(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin sh -c 'command -v smdr-host')" = /usr/bin/smdr-host
version=$(cd / && env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin smdr-host --version) || true
check "smdr-host --version names the installed module" \
  grep -qxF "module: $module (exports Run)" <<<"$version"
check "pkg-config names the same module for host authors" \
  test "$(pkg-config --variable=module smdr-driver)" = "$module"
check "the public header is installed" test -f /usr/include/smdr/driver_abi.h
check "smdr-host layouts reads every installed layout description" \
  sh -c 'cd / && out=$(smdr-host layouts) && printf "%s\n" "$out" | grep -q "described in /usr/share/smdr-host/layouts\$"'

user_line=$(getent passwd smdr) || user_line=
uid=$(cut -d: -f3 <<<"$user_line")
check "the system user smdr exists, without a login shell" \
  test -n "$uid" -a "${uid:-1000}" -lt 1000 -a "$(cut -d: -f7 <<<"$user_line")" = /usr/sbin/nologin
check "/var/lib/smdr-host belongs to smdr, closed to others" \
  test "$(stat -c '%U:%G %a' /var/lib/smdr-host)" = "smdr:smdr 750"
check "/etc/smdr-host/smdr-host.toml is a conffile" \
  grep -q ' /etc/smdr-host/smdr-host.toml ' <<<"$(dpkg-query -W -f='${Conffiles}\n' smdr-host) "
# smdr-host reads the settings (and refuses any it does not know) before
# --version answers, so this reads the shipped file without connecting.
check "the shipped settings are options smdr-host knows" \
  quiet runuser -u smdr -- smdr-host --config /etc/smdr-host/smdr-host.toml --version
sed -E 's/^#   (tariff|directory|alerts) = /\1 = /' /etc/smdr-host/smdr-host.toml >"$work/priced.toml"
check "the shipped settings name the tariff and the directory, which uncommented are the installed examples" \
  test "$(grep -cE '^(tariff|directory) = "/usr/share/doc/smdr-host/examples/' "$work/priced.toml")" = 2 -a \
  -n "$(smdr-host --config "$work/priced.toml" --version 2>/dev/null)"
check "alerts test --check --config reads the alerts file the settings name, with their tariff" \
  grep -qxF "/etc/smdr-host/alerts.toml: 1 channel and 0 rules read; nothing sent" \
  <<<"$(smdr-host alerts test --check --config "$work/priced.toml" 2>&1)"
check "/etc/smdr-host/alerts.toml is a conffile" \
  grep -q ' /etc/smdr-host/alerts.toml ' <<<"$(dpkg-query -W -f='${Conffiles}\n' smdr-host) "
# alerts test --check reads the file as a collector does at its start and
# sends nothing; the same check refuses a file one wrong key away from it.
check "the shipped alerts file is read as smdr, with the channel the monthly report names" \
  grep -qxF "/etc/smdr-host/alerts.toml: 1 channel and 0 rules read; nothing sent" \
  <<<"$(runuser -u smdr -- smdr-host alerts test --check --alerts /etc/smdr-host/alerts.toml 2>&1)"
check "the monthly report's channel is named in the shipped alerts file" \
  grep -qxF 'name = "monthly-report"' /etc/smdr-host/alerts.toml
{ cat /etc/smdr-host/alerts.toml; printf 'colour = "red"\n'; } >"$work/broken-alerts.toml"
chmod 644 "$work/broken-alerts.toml"
broken_line=$(wc -l <"$work/broken-alerts.toml")
broken_status=0
broken_out=$(smdr-host alerts test --check --alerts "$work/broken-alerts.toml" 2>&1) || broken_status=$?
check "the same check refuses an unknown key with its line (exit 2)" \
  test "$broken_status" = 2 -a -n "$(grep -F "$work/broken-alerts.toml:$broken_line: unknown key" <<<"$broken_out")"

# -- man pages: smdr-host and one per subcommand that smdr-host --help lists
check "man smdr-host finds the page, with its FILES section" \
  grep -q "/etc/smdr-host/smdr-host.toml" <<<"$(MANPAGER=cat MANWIDTH=200 man smdr-host 2>/dev/null)"
for sub in $(smdr-host --help | awk '/^Subcommands:/ {on = 1; next} on && /^  [a-z]/ {print $1} on && /^$/ {exit}'); do
  check "man smdr-host-$sub finds the page of smdr-host $sub" \
    grep -q "smdr-host $sub" <<<"$(MANPAGER=cat MANWIDTH=200 man "smdr-host-$sub" 2>/dev/null)"
done

# -- units: verify prints what it finds wrong (a missing binary, an unknown
# setting, a missing man page in Documentation=) and fails on some of it;
# any word from it is a failure here.
units=(/lib/systemd/system/smdr-host.service /lib/systemd/system/smdr-host-web.service
  /lib/systemd/system/smdr-host-monthly-report.service /lib/systemd/system/smdr-host-monthly-report.timer
  /lib/systemd/system/smdr-host-deliver.service /lib/systemd/system/smdr-host-deliver.timer
  /lib/systemd/system/smdr-host-backup.service /lib/systemd/system/smdr-host-backup.timer
  /lib/systemd/system/smdr-host-prune.service /lib/systemd/system/smdr-host-prune.timer)
if systemd-analyze verify "${units[@]}" >"$work/verify.txt" 2>&1 && [ ! -s "$work/verify.txt" ]; then
  pass "systemd-analyze verify accepts the ${#units[@]} units"
else
  fail "systemd-analyze verify:"
  cat "$work/verify.txt"
fi
for unit in smdr-host.service smdr-host-web.service smdr-host-monthly-report.timer smdr-host-deliver.timer \
  smdr-host-backup.timer smdr-host-prune.timer; do
  check "$unit is installed disabled" test "$(systemctl is-enabled "$unit" 2>/dev/null)" = disabled
done
# A report the mail server did not take waits in the outbox for this pass.
check "the monthly report's timer enables the hourly delivery pass with it" \
  grep -qxF "Also=smdr-host-deliver.timer" /lib/systemd/system/smdr-host-monthly-report.timer
check "the hourly delivery pass delivers from the collector's database with the shipped channels" \
  grep -qxF "ExecStart=/usr/bin/smdr-host alerts deliver --db /var/lib/smdr-host/calls.db --alerts /etc/smdr-host/alerts.toml" \
  /lib/systemd/system/smdr-host-deliver.service
check "the daily prune reads the retention and the database from the shipped settings" \
  grep -qxF "ExecStart=/usr/bin/smdr-host prune --config /etc/smdr-host/smdr-host.toml" \
  /lib/systemd/system/smdr-host-prune.service
check "the shipped settings' retention is read as it is: prune keeps every call" \
  grep -q "^calls: kept" <<<"$(cd / && runuser -u smdr -- smdr-host prune --config /etc/smdr-host/smdr-host.toml \
    --dry-run 2>&1)"
check "the monthly report runs the report of last month by department" \
  grep -qxF "ExecStart=/usr/bin/smdr-host report --db /var/lib/smdr-host/calls.db --by department --period last-month --alerts /etc/smdr-host/alerts.toml --send monthly-report" \
  /lib/systemd/system/smdr-host-monthly-report.service

# -- the password file as the README installs it: smdr reads it, nothing warns.
install -m 640 -o root -g smdr /dev/stdin /etc/smdr-host/password <<<"secret"
pw_out=$(cd / && timeout 2 runuser -u smdr -- smdr-host --connect 127.0.0.1:9 --password-file /etc/smdr-host/password \
  --layout "VER 2" --no-db --csv /dev/null 2>&1) || true
check "smdr reads the password file of mode 640, root and group smdr, without a warning about it" \
  test -n "$(grep 'cannot reach the PBX' <<<"$pw_out")" -a -z "$(grep 'password file' <<<"$pw_out")"

# -- the README's try before the PBX is wired: a database of its own, gone with rm.
try_db=/var/lib/smdr-host/try.db
if (cd / && runuser -u smdr -- smdr-host --quiet --input /usr/share/doc/smdr-host/examples/sample.smdr --db $try_db \
  --site try --tariff /usr/share/doc/smdr-host/examples/tariff.csv \
  --directory /usr/share/doc/smdr-host/examples/directory.csv) >"$work/try.txt" 2>&1; then
  pass "the try step imports the sample into $try_db"
else
  fail "the try step:"
  cat "$work/try.txt"
fi
check "the try step's report reads it, by department" \
  grep -q "^Calls by department" <<<"$(cd / && runuser -u smdr -- smdr-host report --db $try_db --by department)"
rm $try_db*
# backups/ is the package's own (the backup timer's folder), made at install and empty.
left_of_try=$(cd /var/lib/smdr-host && ls -A | grep -vx backups; ls -A backups 2>/dev/null || true)
check "rm $try_db* leaves nothing of it and no calls.db (${left_of_try:-nothing left})" test -z "$left_of_try"

# -- the user smdr imports the installed sample where the services keep it;
# it stores as many calls as the same import by the build tree.
examples=/usr/share/doc/smdr-host/examples
build_bin=$(pwd)/build-release/bin
"$build_bin/smdr-host" --quiet --input host/samples/sample.smdr --db "$work/reference.db" \
  --tariff host/samples/tariff.csv --directory host/samples/directory.csv >/dev/null 2>&1
expected=$("$build_bin/smdr-host" calls --db "$work/reference.db" --csv | wc -l)
if (cd / && runuser -u smdr -- smdr-host --quiet --input $examples/sample.smdr --db /var/lib/smdr-host/calls.db \
  --tariff $examples/tariff.csv --directory $examples/directory.csv) >"$work/import.txt" 2>&1; then
  pass "smdr imports the installed sample into /var/lib/smdr-host/calls.db"
else
  fail "the import as smdr:"
  cat "$work/import.txt"
fi
got=$(cd / && runuser -u smdr -- smdr-host calls --db /var/lib/smdr-host/calls.db --csv | wc -l) || got=0
check "the installed import stores the $((expected - 1)) calls the build tree stores (got $((got - 1)))" \
  test "$expected" -gt 1 -a "$got" = "$expected"
check "the database belongs to smdr" test "$(stat -c %U /var/lib/smdr-host/calls.db)" = smdr

# -- logrotate renames the log and the raw capture as the shipped config says
# (the collector opens them again on the SIGHUP of its postrotate; the host
# tests show that); without systemd running, the postrotate does nothing.
if ensure_packages_or_skip logrotate >/dev/null; then
  for file in smdr-host.log raw.smdr; do runuser -u smdr -- sh -c "echo one >>/var/log/smdr-host/$file"; done
  check "logrotate -f with the shipped config rotates the log and the raw capture" \
    sh -c 'logrotate -f -s "$1" /etc/logrotate.d/smdr-host && cd /var/log/smdr-host &&
      test -s smdr-host.log.1 -a -s raw.smdr.1 -a ! -e smdr-host.log -a ! -e raw.smdr' _ "$work/logrotate.state"
else
  echo "SKIPPED: logrotate -f (logrotate cannot be installed)"
fi

# -- the daily backup: its unit's command, run as smdr, copies the database
# into /var/lib/smdr-host/backups with all its calls, and keeps 7 copies.
backup_command=/usr/bin/smdr-host\ backup\ --db\ /var/lib/smdr-host/calls.db\ --to\ /var/lib/smdr-host/backups\ --keep\ 7
check "the backup unit copies the database into /var/lib/smdr-host/backups, keeping 7 copies" \
  grep -qxF "ExecStart=$backup_command" /lib/systemd/system/smdr-host-backup.service
check "the backup timer runs once a day" grep -qxF "OnCalendar=*-*-* 03:30:00" /lib/systemd/system/smdr-host-backup.timer
check "/var/lib/smdr-host/backups belongs to smdr, closed to others" \
  test "$(stat -c '%U:%G %a' /var/lib/smdr-host/backups)" = "smdr:smdr 750"
backup_out=$(cd / && runuser -u smdr -- $backup_command 2>&1) || backup_out="failed: $backup_out"
copy=$(ls /var/lib/smdr-host/backups/calls-*.db 2>/dev/null | head -n 1) || copy=
check "the backup's command as smdr copies all $((expected - 1)) calls (${backup_out})" \
  grep -qF "to $copy: $((expected - 1)) calls, integrity check ok" <<<"$backup_out"
check "the copy holds the calls the database holds" \
  test -n "$copy" -a "$(cd / && runuser -u smdr -- smdr-host calls --db "$copy" --csv | wc -l)" = "$expected"

# -- an upgrade (the same package again) keeps an edited conffile and the calls
echo 'site = "edited-here"' >>/etc/smdr-host/smdr-host.toml
sed -i 's/^to = \["root@localhost"\]$/to = ["manager@edited-here.example"]/' /etc/smdr-host/alerts.toml
dpkg -i "$deb" >"$work/reinstall.txt" 2>&1 || { fail "dpkg -i again:"; cat "$work/reinstall.txt"; }
check "a reinstall keeps the edited settings" grep -qxF 'site = "edited-here"' /etc/smdr-host/smdr-host.toml
check "a reinstall keeps the edited alerts file" grep -qxF 'to = ["manager@edited-here.example"]' /etc/smdr-host/alerts.toml
check "a reinstall keeps the calls" test -s /var/lib/smdr-host/calls.db

# -- remove: the programs go, the settings and the calls stay
files=$(dpkg-query -L smdr-host smdr-driver-dev | sort -u)
dpkg -r smdr-driver-dev smdr-host >"$work/remove.txt" 2>&1 || { fail "dpkg -r:"; cat "$work/remove.txt"; }
check "dpkg -r says nothing is left behind by mistake" not_grep_warning "$work/remove.txt"
check "dpkg -r removes the programs, the module and the units" \
  test ! -e /usr/bin/smdr-host -a ! -e "$module" -a ! -e /lib/systemd/system/smdr-host.service
check "dpkg -r keeps the settings and the calls" \
  test -f /etc/smdr-host/smdr-host.toml -a -f /var/lib/smdr-host/calls.db
check "smdr-host is left as config-files" \
  test "$(dpkg-query -W -f='${db:Status-Status}' smdr-host 2>/dev/null)" = config-files

# -- purge: nothing of ours is left but the user, as Debian keeps system users
for secret in password mail.password hook.secret hook.password tariff.csv directory.csv; do printf 'secret\n' >/etc/smdr-host/$secret; done
dpkg -P smdr-host >"$work/purge.txt" 2>&1 || { fail "dpkg -P:"; cat "$work/purge.txt"; }
check "dpkg -P says nothing is left behind by mistake" not_grep_warning "$work/purge.txt"
check "dpkg -P removes the settings, the alerts, the secrets' files, the tariff's and directory's copies, the calls and the logs" \
  test ! -e /etc/smdr-host -a ! -e /var/lib/smdr-host -a ! -e /var/log/smdr-host
left=()
while read -r path; do
  [ -n "$path" ] && [ ! -d "$path" ] && [ -e "$path" ] && left+=("$path")
done <<<"$files"
check "dpkg -P leaves no file of the packages (${left[*]:-none})" test "${#left[@]}" -eq 0
check "dpkg -P forgets the packages" \
  test -z "$(dpkg-query -W -f='${db:Status-Status}' smdr-host smdr-driver-dev 2>/dev/null | grep -v not-installed)"
check "the user smdr stays after purge" quiet getent passwd smdr

echo "package stage: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
