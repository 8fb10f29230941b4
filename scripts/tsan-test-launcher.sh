#!/usr/bin/env bash
# Starts one test program for scripts/run-tsan.sh (the build's CMAKE_CROSSCOMPILING_EMULATOR):
# with QL_TSAN_REPORTS set, ThreadSanitizer writes its log, and those of the programs the test
# starts (they inherit TSAN_OPTIONS), into <suite>/<test>/ there, so that the summary can say
# which suite each report came from. Without it (test discovery while building) the program
# runs unchanged.
set -eu
if [ -n "${QL_TSAN_REPORTS:-}" ]; then
  test=unnamed
  for arg in "$@"; do
    case $arg in --gtest_filter=*) test=${arg#--gtest_filter=} ;; esac
  done
  # "Prefix/Suite.Name/3" (a parameterised suite) belongs to Suite.
  suite=${test%%.*}
  suite=${suite##*/}
  dir="$QL_TSAN_REPORTS/$suite/${test//\//_}"
  mkdir -p "$dir"
  # The later log_path wins over one the caller may have given.
  export TSAN_OPTIONS="${TSAN_OPTIONS:-} log_path=$dir/tsan"
fi
exec "$@"
