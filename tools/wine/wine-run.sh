#!/usr/bin/env bash
# Runs a Windows program on the Wine bench, in the lane CTest gave its test (see wine-bench.sh);
# CTest's emulator for every cross-built test.
exec "$(dirname "$0")/lane-run.sh" wine "$@"
