// Figures for the presenter's annotation bitmap: the time one viewer command holds the buffer's
// lock (WriteBuffer) on a 1920 x 1080 screen. Run by hand from a Release build. Targets: a
// 250-point freehand stroke at width 22 and an arrow at width 99, each within 2 ms; the hostile
// rows (the widest pen, points far outside the screen) show that a command's cost stays bounded.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/AnnotationCommand.h"
#include "sharing/annotation/AnnotationBuffer.h"
#include "support/ClientBase.h"
#include "support/LockedRecord.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/SharedViewportRecord.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr int kSender = 5;

AnnotationCommand Command(int iPenType, int iWidth, const std::string& sPoints, int x1 = 0, int y1 = 0, int x2 = 0,
                          int y2 = 0) {
    AnnotationCommand u;
    u.m_iAnnotationPenType = iPenType;
    u.m_hWidth = uint16_t(iWidth);
    u.m_hUserId = kSender;
    u.m_hX1 = uint16_t(x1);
    u.m_hY1 = uint16_t(y1);
    u.m_hX2 = uint16_t(x2);
    u.m_hY2 = uint16_t(y2);
    const size_t n = std::min(sPoints.size(), size_t(AnnotationCommand::DATA_CAPACITY - 1));
    std::memcpy(u.m_sData, sPoints.data(), n);
    u.m_sData[n] = '\0';
    u.m_iDataSize = n ? int32_t(n + 1) : 0;
    return u;
}

// Points iFirst to iLast - 1 of a wavy stroke across most of the screen.
std::string Stroke(int iFirst, int iLast) {
    std::string s;
    for (int i = iFirst; i < iLast; ++i) {
        const int x = 100 + i * 6;
        const int y = 540 + int(200 * std::sin(i / 10.0));
        s += std::to_string(x) + "," + std::to_string(y) + ";";
    }
    return s;
}

using Commands = std::vector<std::pair<int, AnnotationCommand>>;

// The time the commands hold the lock together (each takes it once).
void Figure(const char* sName, const Commands& vCommands, double dTargetMs) {
    constexpr int kRounds = 50;
    std::vector<double> v;
    for (int i = 0; i < kRounds; ++i) {
        double dMs = 0;
        for (const auto& [iCommand, u] : vCommands) {
            const auto t0 = Clock::now();
            AnnotationBuffer::WriteBuffer(kSender, iCommand, u);
            dMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        }
        v.push_back(dMs);
        // The acknowledgements are the presenter's to take; keep the list short.
        std::vector<AnnotationBuffer::Acknowledgement> vTaken;
        AnnotationBuffer::GetBuffer([](const ScreenBuffer&) {}, vTaken);
    }
    std::sort(v.begin(), v.end());
    std::printf("%-44s median %7.3f ms, worst %7.3f ms%s\n", sName, v[v.size() / 2], v.back(),
                dTargetMs > 0 ? (v[v.size() / 2] <= dTargetMs ? "  (target met)" : "  (TARGET MISSED)") : "");
}

}  // namespace

int main() {
    ProtectedGlobal::Initialize();
    ClientBase::m_iUserId = 1;
    Participant uSender;
    uSender.m_iUserId = kSender;
    ProtectedGlobal::GetInstance()->SetParticipantList({uSender});
    std::vector<uint8_t> vScreen(size_t(1920) * 1080 * 4);
    ScreenBuffer uScreen;
    uScreen.m_hWidth = 1920;
    uScreen.m_hHeight = 1080;
    uScreen.m_hBytesPerLine = 1920 * 4;
    uScreen.m_pBits = vScreen.data();
    LockedRecord<SharedViewportRecord>::Set({0, 0, 1920, 1080});
    AnnotationBuffer::InitBuffer(uScreen);

    // The point list holds 1,023 characters, about 110 points of this stroke: the viewer's
    // window sends a long stroke in pieces, the later ones continuing the earlier (command 1).
    Commands vStroke, vHighlighter;
    for (int i = 0; i < 250; i += 100) {
        vStroke.push_back({i == 0 ? 0 : 1, Command(0, 22, Stroke(i, std::min(i + 100, 250)))});
        vHighlighter.push_back({i == 0 ? 0 : 1, Command(5, 22, Stroke(i, std::min(i + 100, 250)))});
    }
    size_t iPoints = 0;
    for (const auto& c : vStroke)
        iPoints += AnnotationBuffer::ReadPointList(c.second).size();
    std::printf("stroke: %zu points in %zu commands\n", iPoints, vStroke.size());
    Figure("freehand, 250 points, width 22", vStroke, 2.0);
    Figure("one piece of it (100 points), width 22", {vStroke[1]}, 0);
    Figure("arrow (200,900)-(1700,150), width 99", {{0, Command(2, 99, "", 200, 900, 1700, 150)}}, 2.0);
    Figure("highlighter, 250 points, width 22", vHighlighter, 0);
    Figure("ellipse over the whole screen, width 99", {{0, Command(3, 99, "", 0, 0, 1919, 1079)}}, 0);
    Figure("hostile: freehand piece at width 65,535", {{0, Command(0, 65535, Stroke(0, 100))}}, 0);
    Figure("hostile: arrow at width 65,535", {{0, Command(2, 65535, "", 200, 900, 1700, 150)}}, 0);
    std::string sFar;
    for (int i = 0; i < 40; ++i)
        sFar += (i % 2 ? "-2000000000,-2000000000;" : "2000000000,2000000000;");
    Figure("hostile: zigzag far beyond the screen, w 99", {{0, Command(0, 99, sFar)}}, 0);
    return 0;
}
