// The GUI slots' defaults: what a call hands over to the GUI layer is freed when the GUI
// handles nothing (the sanitizer build's leak check fails the run otherwise), and what stays
// the caller's is left alone.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gui/GUI.h"
#include "gui/PrintJob.h"
#include "media/CameraFrame.h"
#include "support/GUICommands.h"

namespace {

char* HeapText(const char* s) {
    char* p = new char[std::strlen(s) + 1];
    std::strcpy(p, s);
    return p;
}

}  // namespace

TEST(GUITest, ExecuteFreesTheArgumentsThatPassToTheGUILayer) {
    struct Row {
        const char* sWhat;
        int iCommand;
        std::function<void*()> fMake;
    };
    const Row aRows[] = {
        {"remote system information", GUICommand::DISPLAY_REMOTE_SYSTEM_INFORMATION,
         [] { return static_cast<void*>(HeapText(std::string(28000, 'x').c_str())); }},
        {"remote mobile system information", GUICommand::DISPLAY_REMOTE_MOBILE_SYSTEM_INFORMATION,
         [] { return static_cast<void*>(HeapText("<__ROOT__/>")); }},
        {"camera frame", GUICommand::CAMERA_FRAME, [] { return static_cast<void*>(CameraFrame::Create(3, 8, 6)); }},
        {"camera frame for the viewer window", GUICommand::POST_TO_VIEWER_WINDOW,
         [] { return static_cast<void*>(CameraFrame::Create(3, 8, 6)); }},
        {"pushed address", GUICommand::NOTICE_57, [] { return static_cast<void*>(HeapText("https://example.org/")); }},
        {"webcam names", GUICommand::WEBCAM_NAMES,
         [] { return static_cast<void*>(new std::vector<std::string> {"cam0"}); }},
        {"no webcam names", GUICommand::WEBCAM_NAMES, [] { return static_cast<void*>(nullptr); }},
        {"remote print job", GUICommand::PRINT_JOB_RECEIVED, [] { return static_cast<void*>(new PrintJob); }},
        {"null argument", GUICommand::CAMERA_FRAME, [] { return static_cast<void*>(nullptr); }},
    };
    GUI uGUI;
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        EXPECT_TRUE(uGUI.Execute(r.iCommand, r.fMake()));
    }
}

TEST(GUITest, ExecuteLeavesTheCallersArgumentsAlone) {
    // A text on the caller's stack and a plain number: freeing either would be a fault the
    // sanitizer reports.
    char aText[] = "<HEADER>h</HEADER>";
    GUI uGUI;
    EXPECT_TRUE(uGUI.Execute(GUICommand::SHOW_ALERT, aText));
    EXPECT_TRUE(uGUI.Execute(GUICommand::CAMERA_NOTICE, reinterpret_cast<void*>(intptr_t {3})));
    EXPECT_STREQ(aText, "<HEADER>h</HEADER>");
}

TEST(GUITest, TheDeviceUidOfAVolumeControlReportIsFreed) {
    GUI uGUI;
    uGUI.AudioDeviceVolumeControlValue({"hw:1", "55"}, true, HeapText("u-9"));
    uGUI.AudioDeviceVolumeControlValue({"hw:1", "55"}, false, nullptr);
}
