/*
 * Frees the payloads handed to the GUI layer when no override keeps them, choosing the form of
 * delete by command or message id.
 */
#include "gui/GUI.h"

#include <string>
#include <vector>

#include "gui/GUIMessage.h"
#include "gui/PrintJob.h"
#include "media/CameraFrame.h"
#include "support/GUICommands.h"

GUI* GUI::m_oGUI = nullptr;

void GUI::PostGUIMessage(int iMessageId, intptr_t iValue, char* pData) {
    ReleaseGUIMessagePayload(iMessageId, iValue, pData);
}

// Each cast has to name the type the caller allocated, because void* carries no destructor or
// array form. Null may come in for the listed commands, since delete ignores it.
void GUI::ReleaseExecuteArgument(int iCommand, void* pArgument) {
    switch (iCommand) {
    case GUICommand::DISPLAY_REMOTE_SYSTEM_INFORMATION:
    case GUICommand::DISPLAY_REMOTE_MOBILE_SYSTEM_INFORMATION:
    case GUICommand::NOTICE_57:  // the pushed address
        delete[] static_cast<char*>(pArgument);
        break;
    case GUICommand::WEBCAM_NAMES:
        delete static_cast<std::vector<std::string>*>(pArgument);
        break;
    case GUICommand::PRINT_JOB_RECEIVED:
        delete static_cast<PrintJob*>(pArgument);
        break;
    case GUICommand::CAMERA_FRAME:
    case GUICommand::POST_TO_VIEWER_WINDOW:
        delete static_cast<CameraFrame*>(pArgument);
        break;
    default:
        break;
    }
}
