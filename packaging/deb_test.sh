#!/usr/bin/env bash
# Builds the Debian package of this build with CPack, checks its control data,
# unpacks it with dpkg -x into a scratch root and runs the demo from there:
# quillet-devserver --demo serving the installed demo, quillet-cli run against
# it, nothing taken from the build or source tree.
#   deb_test.sh BUILD_DIR
set -euo pipefail
build=$1
source "$(dirname "$0")/scratch_server.sh"

(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/out/quillet_*.deb)
echo "package: $(basename "$deb")"

fail=0
depends=$(dpkg-deb -f "$deb" Depends)
for wanted in libqt6core6 libqt6widgets6 libqt6network6 qt6-qpa-plugins libc6; do
  case ", $depends," in *" $wanted"[\ ,]*) ;; *) echo "Depends lacks $wanted: $depends"; fail=1 ;; esac
done
[ "$(dpkg-deb -f "$deb" Recommends)" = "fis-gtm" ] || { echo "Recommends: $(dpkg-deb -f "$deb" Recommends)"; fail=1; }
case "$depends" in *gtm*) echo "GT.M must be a recommendation, not a dependency: $depends"; fail=1 ;; esac

root=$scratch/root
dpkg -x "$deb" "$root"
for file in usr/bin/quillet usr/bin/quillet-cli usr/bin/quillet-devserver usr/bin/quillet-contextd \
            usr/share/man/man1/quillet-cli.1.gz usr/share/man/man1/quillet.1.gz usr/share/man/man1/quillet-devserver.1.gz \
            usr/share/man/man1/quillet-contextd.1.gz usr/share/dbus-1/services/org.quillet.ContextManager.service \
            usr/share/bash-completion/completions/quillet-cli usr/share/metainfo/org.quillet.quillet.metainfo.xml \
            usr/share/applications/quillet.desktop usr/share/doc/quillet/copyright usr/share/doc/quillet/changelog.gz \
            usr/share/quillet/demo/demo.json usr/share/quillet/demo/demo-gtm.json usr/share/quillet/demo/routines/QDMATH.m; do
  [ -e "$root/$file" ] || { echo "missing from the package: $file"; fail=1; }
done
# Nothing only the tests use.
if find "$root" -name '*_tests' -o -name '*_bench' -o -name '*.a' | grep -q .; then
  echo "test or build files in the package:"; find "$root" -name '*_tests' -o -name '*_bench' -o -name '*.a'; fail=1
fi
for program in quillet quillet-cli quillet-devserver quillet-contextd; do
  if readelf -S "$root/usr/bin/$program" | grep -q '\.symtab'; then echo "$program is not stripped"; fail=1; fi
  version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$program" --version)
  [ "$version" = "$program $(dpkg-deb -f "$deb" Version)
License: Apache-2.0" ] || { echo "$program --version: $version"; fail=1; }
done

# lintian finds no error and no warning (tags at "info" are allowed).
if command -v lintian >/dev/null; then
  # Its scratch files (it leaves some in TMPDIR) go with the scratch folder.
  tags=$(TMPDIR="$scratch" lintian --fail-on none "$deb" 2>&1 | grep -E '^[EW]: ' || true)
  [ -z "$tags" ] || { echo "lintian:"; echo "$tags"; fail=1; }
else
  echo "lintian is not installed (scripts/deps installs it); the package was not checked with it"
fi
grep -q '^License: Apache-2.0$' "$root/usr/share/doc/quillet/copyright" ||
  { echo "the copyright file names no Apache-2.0 licence"; fail=1; }
[ "$(zcat "$root/usr/share/doc/quillet/changelog.gz" | head -n 1)" = "quillet ($(dpkg-deb -f "$deb" Version)) unstable; urgency=medium" ] ||
  { echo "the changelog does not open with this version"; fail=1; }
case "$(dpkg-deb -f "$deb" Maintainer)" in *@localhost*|"") echo "Maintainer: $(dpkg-deb -f "$deb" Maintainer)"; fail=1 ;; esac

# The session bus starts the installed context manager from where it is.
grep -qx "Exec=/usr/bin/quillet-contextd" "$root/usr/share/dbus-1/services/org.quillet.ContextManager.service" ||
  { echo "the context manager's service file:"; cat "$root/usr/share/dbus-1/services/org.quillet.ContextManager.service"; fail=1; }

# The demo from the installed files alone: no QUILLET_DEMO_DIR, a scratch
# home, the build's folders out of reach.
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config
unset QUILLET_DEMO_DIR QUILLET_USER_CONFIG_DIR QUILLET_MACHINE_CONFIG_DIR QUILLET_SERVER QUILLET_PORT
mkdir -p "$HOME"
cd "$scratch"
"$root/usr/bin/quillet-devserver" --demo --listen 127.0.0.1:0 >"$scratch/server.out" 2>"$scratch/server.err" &
server=$!
wait_for_port "$scratch/server.out" || { echo "the installed devserver did not start:"; cat "$scratch/server.err"; exit 1; }
grep -q "serving the demo $root/usr/share/quillet/demo/demo" "$scratch/server.err" ||
  { echo "the demo was not the installed one:"; cat "$scratch/server.err"; fail=1; }

set +e
QUILLET_ACCESS=DEMO QUILLET_VERIFY='DEMO1!' "$root/usr/bin/quillet-cli" run --server 127.0.0.1 --port "$port" \
  --routine QDMATH --junit "$scratch/report.xml" >"$scratch/run.out" 2>"$scratch/run.err"
status=$?
set -e
cat "$scratch/run.out"
[ "$status" -eq 1 ] || { echo "quillet-cli run ended with $status (QDMATH has one failing tag):"; cat "$scratch/run.err"; fail=1; }
grep -Eq '^4 tags, [0-9]+ tests, 1 failure, 0 errors' "$scratch/run.out" || { echo "unexpected summary"; fail=1; }
grep -q '<testcase name="DIVIDE" classname="QDMATH"' "$scratch/report.xml" ||
  grep -q 'classname="QDMATH" name="DIVIDE"' "$scratch/report.xml" || { echo "the report lacks DIVIDE^QDMATH"; fail=1; }
exit $fail
