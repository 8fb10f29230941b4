// The chat as a long meeting grows it: the cost of one chat packet (append and draw) after N
// packets of about 250 bytes, drawn as the conversion draws it (only the newest lines laid
// out) and, for comparison, laid out whole from the accumulated text every time.
//
//   ChatBench [packets=2000]
//
// Printed: microseconds per packet for the last hundred packets at each size.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/codecs/ChatTextRenderer.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Piece(int i) {
    std::string sContent;
    while (sContent.size() < 230)
        sContent += "word" + std::to_string(i % 97) + " ";
    return "Participant " + std::to_string(i % 13) + ":\n" + sContent + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    const int iPackets = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int W = 1920, H = 1080;
    const int iX = 1440, iY = 540, iWidth = 470, iHeight = 530;  // a chat container of the 1080p layout
    std::vector<uint8_t> sFrame(size_t(W) * H * 4);
    ChatTextRenderer oAppended, oWhole;
    if (!oAppended.Init() || !oWhole.Init()) {
        std::fprintf(stderr, "no font\n");
        return 1;
    }
    std::string sText;
    Clock::duration dAppended {}, dWhole {};
    std::printf("%10s %22s %22s\n", "packets", "appended us/packet", "whole us/packet");
    for (int i = 1; i <= iPackets; ++i) {
        const std::string sPiece = Piece(i);
        sText += sPiece;
        auto t0 = Clock::now();
        oAppended.AppendText(sPiece);
        oAppended.DrawAppendedBottomAligned(sFrame.data(), W, H, iX, iY, iWidth, iHeight);
        auto t1 = Clock::now();
        oWhole.DrawBottomAligned(sFrame.data(), W, H, iX, iY, iWidth, iHeight, sText);
        auto t2 = Clock::now();
        dAppended += t1 - t0;
        dWhole += t2 - t1;
        if (i % 100 == 0) {
            auto us = [](Clock::duration d) {
                return std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 100.0;
            };
            std::printf("%10d %22.1f %22.1f\n", i, us(dAppended), us(dWhole));
            dAppended = dWhole = {};
        }
    }
    return 0;
}
