#!/usr/bin/env bash
# The Debian package as a robot owner meets it: built from this build tree
# with CPack, checked by lintian (no errors), unpacked with dpkg-deb into a
# scratch root, and its updater started from that read-only program folder
# by an unprivileged user, in the console mode, against the simulated robot
# and the local release server. The run must pass with the firmware kept in
# that user's data folder and nothing written beside the program.
#
#   package_test.sh BUILD_DIR
#
# Exit status 77 (skipped) when dpkg-deb or lintian is missing.
set -euo pipefail
build=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)

for tool in dpkg-deb lintian cpack; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/setup installs it); the package was not checked"
    exit 77
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tovik-package.XXXXXX")
chmod 755 "$scratch"
pids=()
created_user=
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  chmod -R u+w "$scratch" 2>/dev/null || true
  rm -rf "$scratch"
  if [[ -n "$created_user" ]]; then userdel "$created_user" 2>/dev/null || true; fi
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# ---- The package and lintian.
cpack --config "$build/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack could not build the package"; }
deb=$(find "$scratch/cpack" -maxdepth 1 -name 'tovik-updater_*_*.deb' | head -n 1)
[[ -n "$deb" ]] || fail "cpack made no tovik-updater_<version>_<arch>.deb"
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[[ "$(basename "$deb")" == "tovik-updater_${version}_${arch}.deb" ]] || fail "package file name $(basename "$deb")"
dpkg-deb -f "$deb" Depends | grep -q 'libtk8.6' || fail "the dependencies were not computed from the programs"
echo "Package: $(basename "$deb")"
dpkg-deb -c "$deb" | awk '{print $NF}' | grep -v '/$'

# lintian checks the package while the updater runs; its verdict is read at the end.
lintian --fail-on error "$deb" >"$scratch/lintian.out" 2>&1 &
lintian_pid=$!
pids+=("$lintian_pid")

# ---- The package unpacked into a scratch root, its program folder read-only.
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for program in tovik-updater romlink parttable romwick tovik-release-sign; do
  line=$(ASAN_OPTIONS=detect_leaks=0 "$root/usr/bin/$program" --version)
  [[ "$line" == "$program "[0-9]* && "$line" != *$'\n'* ]] || fail "$program --version printed '$line'"
done
[[ "$("$root/usr/bin/tovik-updater" --version)" == "tovik-updater $version" ]] ||
  fail "the updater's version is not the package's"
chmod -R a-w "$root"
before=$(cd "$root" && find . -printf '%p %s %T@\n' | sort)

# ---- An unprivileged user with a home of its own.
home="$scratch/home"
mkdir -p "$home"
run_as=()
if (( EUID == 0 )); then
  user=tovik-package-test
  if ! id "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir "$home" --shell /usr/sbin/nologin "$user"
    created_user=$user
  fi
  chown "$user:" "$home"
  run_as=(setpriv --reuid="$(id -u "$user")" --regid="$(id -g "$user")" --clear-groups)
fi

# ---- The release server and the simulated robot, as the demo starts them.
"$build/sim/tovik-release-server" --root "$build/samples/update-server" --ca-file "$scratch/ca.pem" \
  >"$scratch/server.out" 2>"$scratch/server.err" &
pids+=($!)
"$build/sim/romsim" --chip esp32 --board-rev2 --flash-size 4MB --robot --ports-file "$scratch/ports.json" \
  >"$scratch/robot.out" 2>"$scratch/robot.err" &
pids+=($!)
for what in server.out ports.json; do
  for _ in $(seq 1 200); do [[ -s "$scratch/$what" ]] && break; sleep 0.05; done
  [[ -s "$scratch/$what" ]] || { cat "$scratch"/*.err; fail "the ${what%.*} did not start"; }
done
chmod a+r "$scratch/ca.pem" "$scratch/ports.json"
server=$(grep -o 'https://[^ ]*' "$scratch/server.out" | head -n 1)

# ---- The run, from the user's home, found through PATH like a menu entry finds it.
status=0
(cd "$home" && "${run_as[@]}" env -i HOME="$home" PATH="$root/usr/bin:/usr/bin:/bin" ASAN_OPTIONS=detect_leaks=0 \
  tovik-updater --console --verbose --ports-file "$scratch/ports.json" --update-server "$server" \
  --ca-bundle "$scratch/ca.pem") >"$scratch/run.out" 2>"$scratch/run.err" || status=$?
cat "$scratch/run.out"
if ((status != 0)); then
  echo "---- verbose log"; cat "$scratch/run.err"; echo "---- robot"; cat "$scratch/robot.err"
  fail "the installed updater ended with status $status, not PASS"
fi
grep -q "Update Successfully Completed" "$scratch/run.out" || fail "the run did not report PASS"

data="$home/.local/share/tovik-updater/downloadedFirmware/rev2"
for file in ZEM2FirmwareIDF.bin bootloader.bin ota_data_initial.bin partition-table.bin spiffs.bin; do
  [[ -s "$data/$file" ]] || fail "$file is not in the user's data folder $data"
done
if (( EUID == 0 )); then
  [[ "$(stat -c %U "$data/ZEM2FirmwareIDF.bin")" == "$user" ]] || fail "the firmware is not the user's own"
fi
after=$(cd "$root" && find . -printf '%p %s %T@\n' | sort)
if [[ "$before" != "$after" ]]; then
  diff <(echo "$before") <(echo "$after") || true
  fail "something was written beside the program"
fi
lintian_status=0
wait "$lintian_pid" || lintian_status=$?
echo "lintian:"
grep -v 'running with root privileges' "$scratch/lintian.out" || true
((lintian_status == 0)) || fail "lintian reports errors"
echo "PASSED: the installed updater kept its firmware in $home/.local/share/tovik-updater"
