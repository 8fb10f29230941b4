#!/usr/bin/env bash
# ThreadSanitizer over the threaded suites: sockets, the client run-time, the two-client
# meetings, voice and video, screen sharing (presenter, viewer, their windows, the bridge, the
# clipboard and the annotation) and the thread mailbox. Not part of CI (the instrumented build and runs do not fit its
# time budget); run it after changing threads, locks or what crosses them.
#   bash scripts/run-tsan.sh            # builds build-tsan and runs the suites
#   KEEP_BUILD=0 bash scripts/run-tsan.sh   # removes the build folder afterwards
# Prints every report; exits non-zero when a suite failed or TSan reported anything.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-tsan}
JOBS=${JOBS:-3}
TARGETS=(SocketManagerTests clientTests MeetingDriver mediaTests sharingTests SharingMeetingDriver supportTests)
# Test suites (GoogleTest suite names) that run threads against each other.
SUITES='(^|/)(ClientSocketManagerTest|MySocketTest|SocketListTest|UDPTransportTest|MyUDPSocketTest|HTTPConnectionTest|TLSConnectionTest'
SUITES+='|ClientRunTest|ClientRunRoleTest|ClientNoRouterTest|ClientTunnelRunTest|MeetingLifecycleTest|TunnelMeetingTest|VideoMeetingTest'
SUITES+='|TwoClientVoiceTest|VoiceEngineWrapperTest|VoiceBridgeTest|MediaClientControllerTest'
SUITES+='|VideoClientControllerTest|VideoEngineWrapperTest|VideoEngineWrapperLiveTest|VideoEngineLiveTest'
SUITES+='|ThreadMailboxTest|AnnotationBufferTest|AnnotationWindowTest|ClipboardMonitorTest|CScreenShareEngineTest'
SUITES+='|PCApplicationSharingMonitorTest|PresenterHeartBeatTest|PushRequesterTest|PresenterProcessorEntryTest'
SUITES+='|SharingProcessorThreadTest|PresenterLoopTest|PresenterApplicationLoopTest|PresenterPushTest'
SUITES+='|ViewerProcessorTest|ViewerKernelTest|MyViewerWindowTest|ViewerAnnotationWindowTest|SharingMeetingTest'
SUITES+='|AnnotationMeetingTest|PresenterLoopMeetingTest|ViewerLiveMeetingTest|ViewerWindowMeetingTest)\.'

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQL_TSAN=ON -DQL_BUILD_BENCH=OFF \
      -DQL_BUILD_GUI=OFF -DQL_BUILD_EXAMPLES=OFF -DQL_WERROR="${QL_WERROR:-OFF}"
nice cmake --build "$BUILD_DIR" -j "$JOBS" --target "${TARGETS[@]}"

REPORTS=$(pwd)/$BUILD_DIR/tsan-reports
rm -rf "$REPORTS"
mkdir -p "$REPORTS"
# exitcode=0: a report does not fail the test by itself; the reports are collected from the
# log files below, so that one run shows all of them. die_after_fork=0: some suites start
# helper programs from threaded processes.
export TSAN_OPTIONS="suppressions=$(pwd)/scripts/tsan.supp log_path=$REPORTS/tsan second_deadlock_stack=1 history_size=4 exitcode=0 die_after_fork=0 report_signal_unsafe=0"
export QT_QPA_PLATFORM=offscreen
status=0
(cd "$BUILD_DIR" && ctest -j "$JOBS" --timeout 1200 --output-on-failure -R "$SUITES") || status=$?

count=0
if compgen -G "$REPORTS/tsan.*" >/dev/null; then
  count=$(cat "$REPORTS"/tsan.* | grep -c '^WARNING: ThreadSanitizer' || true)
  cat "$REPORTS"/tsan.*
fi
echo "run-tsan: ctest status $status, $count ThreadSanitizer report(s) (logs in $REPORTS)"
if [ "${KEEP_BUILD:-1}" = "0" ]; then
  rm -rf "$BUILD_DIR"
fi
[ "$status" -eq 0 ] && [ "$count" -eq 0 ]
