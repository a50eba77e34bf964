#!/usr/bin/env bash
# The conformance kit as an integrator runs it, with zelhost as the host: the simulator serves
# the session on a pty and judges the wire; zelhost polls it and records its events; the
# record is compared with the expected outcome. Both verdicts must be "as expected".
# kit_pty.sh KIT SIM ZELHOST PLUGIN WORKDIR [EMULATOR…]
set -euo pipefail
kit=$1 sim=$2 zelhost=$3 plugin=$4 work=$5
shift 5
run=("$@")  # the emulator, when cross-compiled
mkdir -p "$work"
rm -f "$work"/sim.out "$work"/host.jsonl

"${run[@]}" "$sim" --conformance "$kit/session.json" --pty --idle-s 30 > "$work/sim.out" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2> /dev/null || true' EXIT
for _ in $(seq 200); do
  [[ -s "$work/sim.out" ]] && break
  sleep 0.05
done
pty=$(head -n 1 "$work/sim.out")
[[ "$pty" == /dev/* ]] || { cat "$work/sim.out"; echo "no pty from the simulator"; exit 1; }

# As many rounds as the host completes in the session.
rounds=$(grep -c '"event":"round"' "$kit/expected.jsonl")
host_status=0
timeout 300 "${run[@]}" "$zelhost" --config "$kit/zelhost.json" --plugin "$plugin" --port "$pty" \
  --rounds "$rounds" --events "$work/host.jsonl" 2> "$work/host.err" || host_status=$?
sim_status=0
wait "$sim_pid" || sim_status=$?
trap - EXIT
cat "$work/sim.out"
if [[ $host_status -ne 0 ]]; then
  tail -n 20 "$work/host.err"
  echo "zelhost ended with $host_status"
  exit 1
fi
[[ $sim_status -eq 0 ]] || { echo "the simulator's wire check ended with $sim_status"; exit 1; }
"${run[@]}" "$zelhost" --conform "$kit/expected.jsonl" --observed "$work/host.jsonl"
