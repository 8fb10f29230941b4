// The saved-annotation alert: one translated text, in the header for the presenter and in
// the body under an empty header for a viewer.
#include "sharing/AnnotationSavedAlert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/GUI.h"
#include "support/GUICommands.h"
#include "support/Translator.h"

namespace {

// Stands in for the real GUI and keeps the text of each alert it is told to show, so a test can
// compare the whole markup.
struct AlertGUI : GUI {
    bool Execute(int iCommand, void* pArgument) override {
        if (iCommand == GUICommand::SHOW_ALERT && pArgument)
            vAlerts.emplace_back(static_cast<const char*>(pArgument));
        return true;
    }
    // Holds copies, so the texts can still be read after the call that passed the pointer has
    // returned.
    std::vector<std::string> vAlerts;
};

TEST(AnnotationSavedAlertTest, TheTextGoesWhereEachSideShowsIt) {
    Translator uTranslator;
    uTranslator.m_oEnglishDictionary["Client.PresenterProcessor::PresenterMain.SaveAnnotationContent"] = {"Saved", ""};
    Translator* pOldTranslator = g_oTranslator;
    // Show takes only a place, so the test's dictionary reaches it through this global.
    g_oTranslator = &uTranslator;
    struct Row {
        const char* sWho;
        AnnotationSavedAlert::Place ePlace;
        const char* sAlert;
    } aRows[] = {
        {"presenter", AnnotationSavedAlert::Place::HEADER, "<HEADER>Saved</HEADER><CONTENT></CONTENT>"},
        {"viewer", AnnotationSavedAlert::Place::CONTENT, "<HEADER></HEADER><CONTENT>Saved</CONTENT>"},
    };
    for (const Row& r : aRows) {
        AlertGUI oGUI;
        GUI::m_oGUI = &oGUI;
        AnnotationSavedAlert::Show(r.ePlace);
        // Cleared before the assertions, because a failing ASSERT leaves the test at once and oGUI
        // dies with this pass of the loop.
        GUI::m_oGUI = nullptr;
        ASSERT_EQ(oGUI.vAlerts.size(), 1u) << r.sWho;
        EXPECT_EQ(oGUI.vAlerts[0], r.sAlert) << r.sWho;
    }
    g_oTranslator = pOldTranslator;
}

}  // namespace
