/*
 * Wraps one translated text in a two-part alert string and has the GUI show it, leaving the part
 * that was not chosen as an empty element.
 */
#include "sharing/AnnotationSavedAlert.h"

#include <string>

#include "gui/GUI.h"
#include "support/GUICommands.h"
#include "support/Translator.h"

void AnnotationSavedAlert::Show(Place ePlace) {
    GUI* oGUI = GUI::m_oGUI;
    if (!oGUI)
        return;
    Translator* oTranslator = g_oTranslator;
    // Without a translator the alert is still shown, with both parts empty.
    const std::string sContent =
        oTranslator ? oTranslator->Translate("Client.PresenterProcessor::PresenterMain.SaveAnnotationContent").m_sText
                    : std::string();
    const bool bHeader = ePlace == Place::HEADER;
    std::string sText = "<HEADER>" + (bHeader ? sContent : std::string()) + "</HEADER><CONTENT>" +
                        (bHeader ? std::string() : sContent) + "</CONTENT>";
    oGUI->Execute(GUICommand::SHOW_ALERT, sText.data());
}
