#!/usr/bin/env bash
# The README's example of running tests from a terminal, run as it stands (in
# a scratch copy of the demo folder, the built programs first on the PATH),
# prints the summary line the README shows and exits as the README says.
#   readme_test.sh SOURCE_DIR BIN_DIR
set -euo pipefail
src=$1
bin=$2
source "$(dirname "$0")/scratch_server.sh"

section=$(sed -n '/^## Run tests from a terminal or CI/,/^## /p' "$src/README.md")
# The example's three lines: the server, then the run (continued after a backslash).
serve=$(grep -m1 '^    quillet-devserver ' <<<"$section" | sed 's/^ *//; s/ *&.*$//')
run=$(grep -A1 -m1 '^    QUILLET_ACCESS=' <<<"$section" | sed 's/^ *//; s/ *\\$//' | tr '\n' ' ')
summary=$(grep -m1 -E '^    [0-9]+ tags, ' <<<"$section" | sed 's/^ *//')
exits=$(grep -o -m1 -E 'exits with [0-9]+' <<<"$section" | grep -o '[0-9]*$')
for part in serve run summary exits; do
  [ -n "${!part}" ] || { echo "the README's example has no $part line"; exit 1; }
done

cp -r "$src/demo" "$scratch/demo"
rm -f "$scratch"/demo/*.lock "$scratch"/demo/ledgra-data.json
cd "$scratch"
export PATH=$bin:$PATH
# exec: the background job is the server itself, so that the clean-up's kill
# reaches it (else it ends only the shell around it, and the server runs on).
eval "exec $serve" >"$scratch/server.out" 2>"$scratch/server.err" &
server=$!
wait_for_port "$scratch/server.out" || { echo "the README's server did not start: $serve"; cat "$scratch/server.err"; exit 1; }

set +e
eval "${run//PORT/$port}" >"$scratch/run.out" 2>"$scratch/run.err"
status=$?
set -e
got=$(tail -n 1 "$scratch/run.out")
# The time differs from run to run; everything else is as the README says.
pattern=$(sed -E 's/[][().^$*+?|\\]/\\&/g; s/ in [0-9]+\\\.[0-9]+ s / in [0-9]+\\.[0-9]{3} s /' <<<"$summary")
fail=0
grep -qxE "$pattern" <<<"$got" || { echo "the README shows: $summary"; echo "the run printed:  $got"; fail=1; }
[ "$status" = "$exits" ] || { echo "the run exited with $status, the README says $exits"; cat "$scratch/run.err"; fail=1; }
[ -s "$scratch/report.xml" ] || { echo "the run wrote no report.xml"; fail=1; }
exit $fail
