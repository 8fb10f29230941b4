/*
 * Checks how GUIUserPreference derives its window settings from a process list and a configuration
 * key, and what its other settings start with. The process list is a folder laid out like /proc,
 * passed to the constructor, so no real process influences the table. Configuration goes through
 * the process-wide GUIEnvironment, which is reset around the tests.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "facade/GUIUserPreference.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUITestFolder.h"

namespace {

// A fake process list: one folder per process with its short name.
std::string MakeProcFolder(const GUITestFolder& uFolder, const std::vector<std::string>& vNames) {
    std::string sProc = uFolder.Path() + "proc";
    mkdir(sProc.c_str(), 0700);
    int iPid = 100;
    for (const std::string& s : vNames) {
        // Each name gets its own numbered folder from 100 upwards, so equal names would not
        // collide. As in /proc, comm ends with a newline.
        std::string sDir = sProc + "/" + std::to_string(iPid++);
        mkdir(sDir.c_str(), 0700);
        std::ofstream(sDir + "/comm") << s << "\n";
        std::ofstream(sDir + "/cmdline") << s;
    }
    return sProc;
}

// Layered windows need all of this: a readable key, the panel switched off and no mouse utility
// running. An unreadable key leaves both window settings false, yet the utility is still detected.
TEST(GUIUserPreferenceTest, LayeredWindowsDependOnThePanelAndTheMouseUtility) {
    struct Row {
        const char* sName;
        std::vector<std::string> vProcesses;
        const char* sPanel;  // null: key not readable
        bool bIPoint;
        bool bLayered;
        bool bPanel;
    } aRows[] = {
        {"SetPoint running, panel off", {"bash", "SetPoint.exe"}, "N", true, false, false},
        {"no utility, panel off", {"bash"}, "N", false, true, false},
        {"panel on", {"bash"}, "Y", false, false, true},
        {"unreadable key leaves defaults", {"ipoint.exe"}, nullptr, true, false, false},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        GUITestFolder uFolder;
        GUIEnvironment::ResetForTesting();
        // For a null entry the key stays unset after the reset, which makes it unreadable.
        if (r.sPanel)
            GUIEnvironment::WriteConfigure("DISPLAY_MEETING_PANEL", r.sPanel);
        // The members are read straight after construction, so the key and the process folder must
        // be in place before it.
        GUIUserPreference uPreference(MakeProcFolder(uFolder, r.vProcesses));
        EXPECT_EQ(uPreference.m_bIPointRunning, r.bIPoint);
        EXPECT_EQ(uPreference.m_bUseLayeredWindow, r.bLayered);
        EXPECT_EQ(uPreference.m_bDisplayMeetingPanel, r.bPanel);
    }
    GUIEnvironment::ResetForTesting();
}

// Autologin starts off and can be switched both ways; the annotation colour 3 and pen size 4 are
// the values with nothing configured.
TEST(GUIUserPreferenceTest, PresetAutologinAndAnnotationDefaults) {
    GUIEnvironment::ResetForTesting();
    GUIUserPreference uPreference;
    EXPECT_FALSE(uPreference.GetUserPresetAutologin());
    uPreference.SetUserPresetAutologin(true);
    EXPECT_TRUE(uPreference.GetUserPresetAutologin());
    uPreference.SetUserPresetAutologin(false);
    EXPECT_FALSE(uPreference.GetUserPresetAutologin());
    EXPECT_FALSE(uPreference.GetAutoLogonRegistryEnableAtStart());
    EXPECT_EQ(uPreference.GetAnnotationColor(), 3);
    EXPECT_EQ(uPreference.GetAnnotationPenSize(), 4);
    GUIEnvironment::ResetForTesting();
}

}  // namespace
