#!/usr/bin/env bash
# rvt2600-sim --conformance with a master that never sends: the session is incomplete, exit 2,
# and the verdict names the round it stopped in.
# sim_incomplete.sh KIT SIM [EMULATOR…]
set -uo pipefail
kit=$1 sim=$2
shift 2
out=$("$@" "$sim" --conformance "$kit/session.json" --pty --idle-s 1 2>&1)
status=$?
echo "$out"
[[ $status -eq 2 ]] || { echo "exit status $status, expected 2"; exit 1; }
grep -q '^verdict: incomplete: stopped in round 0 after 0 of 1 requests' <<< "$out"
