#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/AudioDeviceControl.h"
#include "gui/DirectoryEntry.h"

// A directory-entry record as exchanged between participants (1048 bytes; the path text
// starts at byte 7).
using DirectoryEntryRecord = DirectoryEntry;
using DirectoryEntryList = std::vector<DirectoryEntryRecord>;

// How the client library's threads report to the user interface. VirtualGUI is the one
// implementation; code that holds only GUI::m_oGUI (null when there is no GUI layer: skip the
// call then) goes through these slots. The defaults do nothing and answer true, except that
// they free what a call hands over, so a GUI that handles nothing leaks nothing.
class GUI {
public:
    virtual ~GUI() = default;

    virtual bool SpareCheck1(int, int) { return true; }
    virtual bool UpdateParticipantList() { return true; }
    // The two texts were allocated with new[] by the caller and are freed here.
    virtual bool DisplayChatMessage(char* sSender, int iUserId, int iValue, char* sMessage, int) {
        delete[] sSender;
        delete[] sMessage;
        return true;
    }
    virtual void Exit(const char* sMessage, bool bExitDueToNoConnection) {}
    // The single synchronous command entry (commands 0 to 73, named in support/GUICommands.h
    // with the GUI message ids). The argument is a text, a pointer to an int or a small record,
    // a record passed through, or null; commands whose argument is a plain number take it as
    // the pointer value itself ((void*)(intptr_t)n).
    // The caller keeps the argument, except for those that pass to the GUI layer: 55, 57 and
    // 73 (a new[] text), 63 and 65 (a CameraFrame), 53 (the webcam names, a
    // std::vector<std::string>, or null) and 26 (a PrintJob). An override that does not keep
    // those hands them to ReleaseExecuteArgument, as this default does.
    virtual bool Execute(int iCommand, void* pArgument) {
        ReleaseExecuteArgument(iCommand, pArgument);
        return true;
    }
    virtual bool ReceiveFileMessage(int iFromUserId, int iFileId, int64_t iOriginalSize,
                                    int64_t iZipFileSize, const char* sFileName,
                                    const char* sSaveDirectory, void* pSpare) {
        return true;
    }
    virtual bool ReceiveRespondSendFile(int iToUserId, int iFileId, void* pSpare) { return true; }
    virtual bool ReceiveFileHeader(int iFromUserId, int iFileId, const char* sFileName,
                                   int64_t iFileLength, int iNumberOfBlock, void* pSpare) {
        return true;
    }
    virtual bool ReceiveFileBlockRequest(int iToUserId, int iFileId, const char* sFileName,
                                         int iBlockId, void* pSpare) {
        return true;
    }
    virtual bool ReceiveFileBlock(int iFromUserId, int iFileId, const char* sFileName,
                                  int iBlockId, int iBlockLength, const uint8_t* pBlock,
                                  void* pSpare) {
        return true;
    }
    virtual bool SpareQuery11() { return true; }
    virtual void AssignHost() {}
    virtual void ReclaimHost() {}
    virtual void ReturnDirectoryContent(const char* sPath, const DirectoryEntryList& vEntries) {}
    virtual void RequestSendFile(const char* sDirectory, const DirectoryEntryList& vEntries,
                                 int iFromUserId) {}
    virtual void RespondSendFile(const char* sSaveDirectory, int iFromUserId, bool bAccept) {}
    virtual void SpareNotify17(int, int, int, int, int, int) {}
    virtual void AttendeeRejected(bool bRejected) {}
    virtual void RespondPolling(int iUserId, const char* sText) {}
    virtual void RequestPolling(int iUserId, const char* sText) {}
    virtual void PublishPolling(int iUserId, const char* sText) {}
    virtual void StopPublishingPolling(int iUserId) {}
    virtual void ClosePolling(int iUserId) {}
    virtual void ExitPolling(int iUserId) {}
    virtual void AudioDeviceVolumeMeasurement(int iLevel) {}
    virtual void ParticipantVolumeMeasurement(int iLevel) {}
    virtual void UpdateSpeakerList(std::string sSpeakers) {}
    virtual void SpareNotify28(int) {}
    // pData (the device uid, a new[] text, or null) passes to the GUI layer.
    virtual void AudioDeviceVolumeControlValue(const AudioDeviceControl& uControl, bool bFlag,
                                               char* pData) {
        delete[] pData;
    }
    // What value and data point to passes to the GUI layer; the default frees it by message
    // id (ReleaseGUIMessagePayload).
    virtual void PostGUIMessage(int iMessageId, intptr_t iValue, char* pData);

    // Frees an Execute argument that passes to the GUI layer (see Execute); any other
    // argument stays the caller's and is left alone.
    static void ReleaseExecuteArgument(int iCommand, void* pArgument);

    // The GUI object the whole client reaches; set while the GUI layer exists.
    static GUI* m_oGUI;
};
