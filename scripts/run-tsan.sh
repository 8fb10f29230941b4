#!/usr/bin/env bash
# ThreadSanitizer over the threaded suites: sockets, the client run-time, the two-client
# meetings, voice and video, the conversion's workers, screen sharing (presenter, viewer, their windows, the bridge, the
# clipboard and the annotation) and the thread mailbox. Not part of CI (the instrumented build and runs do not fit its
# time budget); run it after changing threads, locks or what crosses them.
#   bash scripts/run-tsan.sh            # builds build-tsan and runs the suites
#   KEEP_BUILD=0 bash scripts/run-tsan.sh   # removes the build folder afterwards
# Prints every report and how many came from which suite; exits 0 only when every suite
# exists, every test passed and TSan reported nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-tsan}
JOBS=${JOBS:-3}
TARGETS=(SocketManagerTests clientTests MeetingDriver mediaTests sharingTests SharingMeetingDriver supportTests
  converterTests)
# Test suites (GoogleTest suite names) that run threads against each other.
SUITE_NAMES=(
  ClientSocketManagerTest MySocketTest SocketListTest UDPTransportTest MyUDPSocketTest HTTPConnectionTest
  TLSConnectionTest
  ClientRunTest ClientRunRoleTest ClientNoRouterTest ClientTunnelRunTest MeetingLifecycleTest TunnelMeetingTest
  VideoMeetingTest
  TwoClientVoiceTest VoiceEngineWrapperTest VoiceBridgeTest MediaClientControllerTest
  VideoClientControllerTest VideoEngineWrapperTest VideoEngineWrapperLive VideoEngineLive
  ThreadMailboxTest AnnotationBufferTest AnnotationWindowTest ClipboardMonitorTest CScreenShareEngineTest
  PCApplicationSharingMonitorTest PresenterHeartBeatTest PushRequesterTest PresenterProcessorEntryTest
  SharingProcessorThreadTest PresenterLoopTest PresenterApplicationLoopTest PresenterPushTest
  ViewerProcessorTest ViewerKernelTest MyViewerWindowTest ViewerAnnotationWindowTest SharingMeetingTest
  AnnotationMeetingTest PresenterLoopMeetingTest ViewerLiveMeetingTest ViewerWindowMeetingTest
  SharingLiveTest ViewerLivePushTest ViewerInputMeetingTest ViewerAnnotationMeetingTest PresenterRelayMeetingTest
  ViewerLiveScreenTest ViewerLiveApplicationTest PresenterKernelCaptureTest PresenterKernelDamageTest
  SharedApplicationCaptureTest SharedApplicationStateTest ViewerControlTest ViewerRemoteControlWindowTest
  ViewerWindowOwnerTest PresenterCursorPushTest PresenterRelayRequestTest FakeRoomSharingTest SharingRoutingTest
  ScreenVideoAhead CameraVideoAhead VoiceTrack BlockScheduler ConverterCore OutputStage
)
# Of those, the suites whose tests each start several instrumented meeting clients (driver
# processes): they run one test at a time, since side by side on the instrumented build they
# miss their join and set-up waits.
ONE_AT_A_TIME=(SharingMeetingTest AnnotationMeetingTest PresenterLoopMeetingTest ViewerLiveMeetingTest ViewerWindowMeetingTest
  ViewerInputMeetingTest ViewerAnnotationMeetingTest PresenterRelayMeetingTest)
SUITES="(^|/)($(IFS='|'; echo "${SUITE_NAMES[*]}"))\\."
ALONE="(^|/)($(IFS='|'; echo "${ONE_AT_A_TIME[*]}"))\\."
START=$SECONDS

# The launcher gives each test its own log folder (scripts/tsan-test-launcher.sh).
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQL_TSAN=ON -DQL_BUILD_BENCH=OFF \
      -DQL_BUILD_GUI=OFF -DQL_BUILD_EXAMPLES=OFF -DQL_WERROR="${QL_WERROR:-OFF}" \
      -DCMAKE_CROSSCOMPILING_EMULATOR="$(pwd)/scripts/tsan-test-launcher.sh"
nice cmake --build "$BUILD_DIR" -j "$JOBS" --target "${TARGETS[@]}"

# A suite renamed or moved out of the targets above would otherwise drop out of the run silently.
listed=$(cd "$BUILD_DIR" && ctest -N -R "$SUITES")
missing=()
for suite in "${SUITE_NAMES[@]}"; do
  grep -qE "Test +#[0-9]+: ([^ ]*/)?$suite\\." <<<"$listed" || missing+=("$suite")
done

REPORTS=$(pwd)/$BUILD_DIR/tsan-reports
rm -rf "$REPORTS"
mkdir -p "$REPORTS/unattributed"
# exitcode=0: a report does not fail the test by itself; the reports are collected from the
# log files below, so that one run shows all of them. die_after_fork=0: some suites start
# helper programs from threaded processes.
export TSAN_OPTIONS="suppressions=$(pwd)/scripts/tsan.supp log_path=$REPORTS/unattributed/tsan second_deadlock_stack=1 history_size=4 exitcode=0 die_after_fork=0 report_signal_unsafe=0"
export QL_TSAN_REPORTS=$REPORTS
export QT_QPA_PLATFORM=offscreen
TESTS_START=$SECONDS
: >"$BUILD_DIR/tsan-ctest.log"
status=0
set +e
(cd "$BUILD_DIR" && ctest -j 1 --timeout 1200 --no-tests=error --output-on-failure -R "$ALONE") \
  | tee -a "$BUILD_DIR/tsan-ctest.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
(cd "$BUILD_DIR" && ctest -j "$JOBS" --timeout 1200 --no-tests=error --output-on-failure -R "$SUITES" -E "$ALONE") \
  | tee -a "$BUILD_DIR/tsan-ctest.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
set -e
TESTS_TIME=$((SECONDS - TESTS_START))

# Races, lock misuse and the run-time's own failures each count as one report.
REPORT_LINE='^(WARNING|ERROR|FATAL): ThreadSanitizer|ThreadSanitizer: CHECK failed'
count=0
summary=()
while IFS= read -r -d '' dir; do
  files=$(find "$dir" -type f -name 'tsan.*' | sort)
  [ -n "$files" ] || continue
  # shellcheck disable=SC2086
  n=$(cat $files | grep -cE "$REPORT_LINE" || true)
  [ "$n" -gt 0 ] || continue
  # shellcheck disable=SC2086
  cat $files
  count=$((count + n))
  summary+=("  $(basename "$dir"): $n report(s) in $(grep -lE "$REPORT_LINE" $files | xargs -n1 dirname | sort -u | wc -l) test(s)")
done < <(find "$REPORTS" -mindepth 1 -maxdepth 1 -type d -print0 | sort -z)

# ctest's own summary of each pass: "N% tests passed, F tests failed out of T".
totals=$(grep -oE '[0-9]+ tests? failed out of [0-9]+' "$BUILD_DIR/tsan-ctest.log" | awk '{f += $1; t += $NF} END {print f + 0, t + 0}')
echo "run-tsan: ${#SUITE_NAMES[@]} suites, ${totals#* } tests, ${totals% *} failed, tests ${TESTS_TIME} s, build and tests $((SECONDS - START)) s"
for line in "${summary[@]}"; do echo "$line"; done
for suite in "${missing[@]}"; do echo "run-tsan: suite $suite has no test in the build (renamed?)"; done
echo "run-tsan: ctest status $status, $count ThreadSanitizer report(s), ${#missing[@]} missing suite(s) (logs in $REPORTS)"
if [ "${KEEP_BUILD:-1}" = "0" ]; then
  rm -rf "$BUILD_DIR"
fi
[ "$status" -eq 0 ] && [ "$count" -eq 0 ] && [ "${#missing[@]}" -eq 0 ]
