// Command-line front end of the fixture writer: makes test and benchmark recordings,
// self-playing ".exe" files around them, and damaged copies.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/FixtureBytes.h"
#include "tools/FixtureScenes.h"
#include "tools/SelfPlayingExe.h"

namespace {

// The status 2 sets a wrong command line apart from a command that ran and failed, for which Done
// gives 1.
int Usage() {
    std::fprintf(stderr,
                 "usage:\n"
                 "  recfixture scene OUT.rec [blocks] [ticks-per-block] [cameras]\n"
                 "  recfixture slides OUT.rec [seconds=3600]\n"
                 "  recfixture scroll OUT.rec [seconds=600]\n"
                 "  recfixture motion OUT.rec [seconds=600] [cameras=4]\n"
                 "  recfixture camera-burst OUT.rec [frames=30] [width=160] [height=120] [announced-side=0]\n"
                 "  recfixture camera-crowd OUT.rec [senders=200] [width=160] [height=120]\n"
                 "  recfixture camera-lists OUT.rec [blocks=3] [entries=100000]\n"
                 "  recfixture pgf-tiles OUT.rec [tiles=1] [picture-side=64] [noise=1]\n"
                 "  recfixture exe-boundary IN.rec OUT.exe [one-boundary]\n"
                 "  recfixture exe-resource IN.rec OUT.exe\n"
                 "  recfixture truncate IN OUT BYTES\n"
                 "  recfixture xor IN OUT OFFSET COUNT MASK\n"
                 "  recfixture set32 IN OUT OFFSET VALUE\n");
    return 2;
}

// The index i counts from the program's name, so 3 is the first option after the command and OUT.
// A missing argument gives iDefault, but one that is present and not a number gives atoi's 0:
// "scroll out.rec abc" asks for 0 seconds, not 600.
int Arg(int argc, char** argv, int i, int iDefault) {
    return i < argc ? std::atoi(argv[i]) : iDefault;
}

// Base 0 lets the prefix choose the base: "16" and "0x10" both give 16, while "010" is octal and
// gives 8. Text without digits gives 0.
unsigned long long Number(const char* s) {
    return std::strtoull(s, nullptr, 0);
}

// Turns a command's result into the exit status, naming on stderr the step that failed.
int Done(bool bOk, const char* sWhat) {
    if (!bOk)
        std::fprintf(stderr, "recfixture: %s failed\n", sWhat);
    return bOk ? 0 : 1;
}

}  // namespace

// Commands that make a recording from nothing come first and take OUT as their first argument.
// Those below the second count check take IN, then OUT. Each branch returns its own exit status.
int main(int argc, char** argv) {
    if (argc < 3)
        return Usage();
    std::string sCommand = argv[1];
    std::string sOut = argv[2];
    if (sCommand == "scene") {
        FixtureScenes::Options uOptions;
        // The struct's own initial values serve as the defaults, so an omitted option keeps what
        // FixtureScenes sets.
        uOptions.iBlocks = Arg(argc, argv, 3, uOptions.iBlocks);
        uOptions.iTicksPerBlock = Arg(argc, argv, 4, uOptions.iTicksPerBlock);
        uOptions.iCameras = Arg(argc, argv, 5, uOptions.iCameras);
        RecordingWriter oWriter;
        // The order matters: the scene is written only once the file is open, and a failing Close
        // fails the command too.
        return Done(oWriter.OpenFile(sOut) && FixtureScenes::WriteScene(oWriter, uOptions) && oWriter.Close(),
                    "scene");
    }
    if (sCommand == "slides")
        return Done(FixtureScenes::WriteSlides(sOut, Arg(argc, argv, 3, 3600)), "slides");
    if (sCommand == "scroll")
        return Done(FixtureScenes::WriteScrollingText(sOut, Arg(argc, argv, 3, 600)), "scroll");
    if (sCommand == "motion")
        return Done(FixtureScenes::WriteFullMotion(sOut, Arg(argc, argv, 3, 600), Arg(argc, argv, 4, 4)), "motion");
    if (sCommand == "camera-burst") {
        FixtureScenes::CameraBurstOptions u;
        u.iFrames = Arg(argc, argv, 3, u.iFrames);
        u.iWidth = Arg(argc, argv, 4, u.iWidth);
        u.iHeight = Arg(argc, argv, 5, u.iHeight);
        // One argument sets both announced sides. Left at 0, bAllKeyFrames stays false; with 5000,
        // both sides are 5000 and every frame is asked for as a key frame.
        u.iAnnouncedWidth = u.iAnnouncedHeight = Arg(argc, argv, 6, 0);
        u.bAllKeyFrames = u.iAnnouncedWidth > 0;
        const FixtureBytes::Bytes oData = FixtureScenes::CameraBurst(u);
        // An empty result counts as a failure and is caught before WriteFile, so no empty
        // recording is written.
        return Done(!oData.empty() && FixtureBytes::WriteFile(sOut, oData), "camera-burst");
    }
    if (sCommand == "camera-crowd") {
        FixtureScenes::CameraCrowdOptions u;
        u.iSenders = Arg(argc, argv, 3, u.iSenders);
        u.iWidth = Arg(argc, argv, 4, u.iWidth);
        u.iHeight = Arg(argc, argv, 5, u.iHeight);
        const FixtureBytes::Bytes oData = FixtureScenes::CameraCrowd(u);
        return Done(!oData.empty() && FixtureBytes::WriteFile(sOut, oData), "camera-crowd");
    }
    if (sCommand == "camera-lists")
        return Done(FixtureBytes::WriteFile(sOut, FixtureScenes::CameraListFlood(Arg(argc, argv, 3, 3),
                                                                                 Arg(argc, argv, 4, 100000))),
                    "camera-lists");
    if (sCommand == "pgf-tiles") {
        FixtureScenes::PgfTileOptions u;
        u.iTiles = Arg(argc, argv, 3, u.iTiles);
        u.iPictureSide = Arg(argc, argv, 4, u.iPictureSide);
        // Any number but 0 turns the noise on, and so does leaving the argument out.
        u.bNoise = Arg(argc, argv, 5, 1) != 0;
        const FixtureBytes::Bytes oData = FixtureScenes::PgfTiles(u);
        return Done(!oData.empty() && FixtureBytes::WriteFile(sOut, oData), "pgf-tiles");
    }
    // From here on argv[2] is the input, so sOut, set from it above, is taken again from argv[3].
    if (argc < 4)
        return Usage();
    std::string sIn = argv[2];
    sOut = argv[3];
    if (sCommand == "exe-boundary") {
        // Only the exact word picks FirstOnly; any other text there is ignored and gives Both.
        auto eBoundaries = (argc > 4 && std::string(argv[4]) == "one-boundary")
                               ? SelfPlayingExe::Boundaries::FirstOnly
                               : SelfPlayingExe::Boundaries::Both;
        return Done(SelfPlayingExe::WriteBoundaryExe(sOut, sIn, eBoundaries), "exe-boundary");
    }
    if (sCommand == "exe-resource")
        return Done(SelfPlayingExe::WriteResourceExe(sOut, sIn), "exe-resource");

    FixtureBytes::Bytes oData;
    if (!FixtureBytes::ReadFile(sIn, oData))
        return Done(false, "reading the input");
    // The argument counts include the program's name, so "truncate IN OUT BYTES" has 5. Too few
    // arguments or an unknown command end in the usage text, though only after IN was read: an
    // unreadable IN is reported first, with status 1.
    if (sCommand == "truncate" && argc >= 5) {
        oData = FixtureBytes::Truncate(oData, size_t(Number(argv[4])));
    } else if (sCommand == "xor" && argc >= 7) {
        // The mask keeps its low 8 bits, so 0x1FF acts as 0xFF.
        FixtureBytes::XorBytes(oData, size_t(Number(argv[4])), size_t(Number(argv[5])), uint8_t(Number(argv[6])));
    } else if (sCommand == "set32" && argc >= 6) {
        FixtureBytes::SetU32(oData, size_t(Number(argv[4])), uint32_t(Number(argv[5])));
    } else {
        return Usage();
    }
    return Done(FixtureBytes::WriteFile(sOut, oData), sCommand.c_str());
}
