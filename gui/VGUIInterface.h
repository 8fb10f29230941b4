#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/GUIMessage.h"

struct CameraFrame;
struct OverwriteFileInfo;

// The front end's side of the client library. A front end derives from this, overrides what
// it needs and registers itself with VirtualGUI::RegisterFrontEnd. Every operation has a
// harmless default, so a front end that overrides nothing sees every event and changes
// nothing. Calls arrive on several threads at once (GUI message thread, controller, helper,
// viewer window, replay thread); a front end guards its own state.
class VGUIInterface {
public:
    virtual ~VGUIInterface() = default;

    // One queued GUI message, on the GUI message thread, in posting order. A value or data
    // that points to memory was allocated by the poster and now belongs to the front end,
    // which frees what it does not keep with ReleaseGUIMessagePayload, as this default does.
    virtual void OnGUIMessage(int iMessageId, intptr_t iValue, char* pData) {
        ReleaseGUIMessagePayload(iMessageId, iValue, pData);
    }
    virtual bool SpareCheck2(int) { return true; }
    virtual bool SpareCheck3(int) { return true; }
    virtual bool IsChoiceAvailable() { return true; }
    // iKind 1 or 0; the caller maps the answer 0 to 1 and 1 to 2, anything else fails.
    virtual int AskChoice(int iKind) { return 0; }
    // 0 accept this file, 1 accept it and all later ones, 3 refuse it and all later ones,
    // any other value refuse this file.
    virtual int ConfirmFileOverwrite(const OverwriteFileInfo* pEntry, const char* sTargetPath,
                                     int64_t iExistingLength, int64_t iNewLength) {
        return 0;
    }
    // Another participant asks for files of this computer (its name, the paths one per line);
    // nothing is sent without a yes.
    virtual bool ConfirmSendFileRequest(const char* sRequest, const char* sFileName) { return false; }
    virtual bool ShowMessage(const char* sHeader, const char* sMessage) { return true; }
    virtual void RespondPolling(int iUserId, const char* sText) {}
    virtual void RequestPolling(int iUserId, const char* sText) {}
    virtual void PublishPolling(int iUserId, const char* sText) {}
    virtual void StopPublishingPolling(int iUserId) {}
    virtual void ClosePolling(int iUserId) {}
    virtual void ExitPolling(int iUserId) {}
    virtual void SpareNotify15() {}
    virtual bool AttachViewerWindow(intptr_t hViewerWindow) { return true; }
    virtual bool DetachViewerWindow(intptr_t hViewerWindow) { return true; }
    // 1 before, 0 after a thread that opens a window of its own starts.
    virtual bool NotifyWindowThreadStarting(int iFlag) { return true; }
    virtual bool SpareQuery19() { return true; }
    virtual bool SpareQuery20(int, int) { return false; }
    virtual bool ConfirmForceReboot() { return true; }
    virtual bool ConfirmLockAndClose() { return true; }
    // The meeting's host asks for this computer's system information (processes, services,
    // installed programs, logs); nothing leaves without the user's yes.
    virtual bool ConfirmSendSystemInformation(const char* sRequester) { return false; }
    virtual bool NotifyInputDesktopFailure() { return true; }
    // After each batch of GUI messages, on the GUI message thread.
    virtual void OnGUIMessageBatchEnd() {}
    // The system's information beep (a newcomer in the meeting).
    virtual void InformationBeep() {}
    virtual void ForwardCommand68(void* pData) {}
    virtual void ForwardCommand69(void* pData) {}
    // Once, when the GUI message thread ends.
    virtual void OnGUIMessageHandlerExit() {}
    // The camera display format or the camera list changed (replay thread in the conversion).
    virtual void UpdateDisplayFormat() {}
    // One decoded webcam frame; read it during the call and keep no reference.
    virtual void DrawCameraFrame(const CameraFrame* pFrame) {}
    virtual bool SpareQuery30(int, int) { return true; }

    // Message boxes that library code asks for. A headless process never blocks on them: the
    // front end decides, and the default is the harmless answer (MESSAGE_BOX_NO for a
    // question, MESSAGE_BOX_OK for a notice). The request is logged by the caller.
    static constexpr int MESSAGE_BOX_NOTICE = 0;
    static constexpr int MESSAGE_BOX_QUESTION = 1;
    static constexpr int MESSAGE_BOX_OK = 1;
    static constexpr int MESSAGE_BOX_YES = 6;
    static constexpr int MESSAGE_BOX_NO = 7;
    virtual int ShowMessageBox(const char* sCaption, const char* sText, int iKind) {
        return iKind == MESSAGE_BOX_QUESTION ? MESSAGE_BOX_NO : MESSAGE_BOX_OK;
    }

    // A save-file dialog (sFilter lists "description|pattern|" pairs, "*.jpg|*.jpg||"): the
    // front end puts the chosen path in sPath and answers true; the default cancels.
    virtual bool ChooseSaveFileName(const char* sFilter, std::string& sPath) { return false; }
    // A remote print job arrived: the printer to print it on. sChosen holds the print
    // server's default destination (empty when it names none) and may be replaced by one of
    // vPrinters; false cancels the job. The default prints on the default destination.
    virtual bool ChoosePrinter(const std::vector<std::string>& vPrinters, std::string& sChosen) { return true; }
};
