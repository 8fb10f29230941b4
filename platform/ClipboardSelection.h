#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _XDisplay;
union _XEvent;

// The X CLIPBOARD selection as one client sees it: a connection and a hidden window of its
// own, notices (XFixes) when another client takes the clipboard, reading the owner's text or
// PNG picture, and owning it with ours. Large transfers go in pieces (INCR) both ways.
//
// Everything runs on the thread that opened it: the owner of the clipboard must answer every
// request itself, so that thread calls ProcessEvents whenever the connection is readable.
class ClipboardSelection {
public:
    // Transfers larger than this go in pieces of this size, well under any server's request
    // limit.
    static constexpr size_t INCR_PIECE = 64 * 1024;

    enum class ReadResult { OK, NO_OWNER, REFUSED, TOO_LARGE, TIMED_OUT, STOPPED };

    ClipboardSelection();
    ~ClipboardSelection();
    ClipboardSelection(const ClipboardSelection&) = delete;
    ClipboardSelection& operator=(const ClipboardSelection&) = delete;

    // Connects to sDisplay (null: $DISPLAY), creates the hidden window and asks for owner
    // notices. False with sProblem filled on failure.
    bool Open(const char* sDisplay, std::string& sProblem);
    void Close();
    bool IsOpen() const { return m_pDisplay != nullptr; }
    // The connection's descriptor, to wait on; -1 when closed.
    int ConnectionFd() const;

    // Handles every queued event: answers requests for what this window owns, sends the next
    // pieces of large answers, notes owner changes. Returns how many times another client took
    // the clipboard since the last call.
    int ProcessEvents();
    // Whether this window owns the clipboard now.
    bool OwnsClipboard();

    // The targets the current owner offers (atom names). False when nobody owns the clipboard
    // or the owner did not answer.
    bool GetTargets(std::vector<std::string>& vTargets, int iTimeoutMs, const std::function<bool()>& fKeepGoing);
    // Reads the clipboard converted to sTarget (e.g. "UTF8_STRING", "image/png") into vData,
    // refusing more than iCap bytes. fKeepGoing is asked while waiting; false ends the wait.
    ReadResult Read(const char* sTarget, size_t iCap, std::vector<uint8_t>& vData, int iTimeoutMs,
                    const std::function<bool()>& fKeepGoing);

    // Takes the clipboard, offering the text (UTF-8, as UTF8_STRING and STRING) when it is not
    // empty and the PNG picture (as image/png) when that is not empty. False when the server
    // did not give it.
    bool Own(std::string sText, std::vector<uint8_t> vPng);
    // Leaves the clipboard to nobody, whoever owns it.
    void Empty();

    static const char* ResultText(ReadResult eResult);

private:
    struct Transfer;
    struct DisplayCloser {
        void operator()(_XDisplay* pDisplay) const;
    };
    void HandleEvent(_XEvent& uEvent);
    void AnswerRequest(_XEvent& uEvent);
    void SendNextPiece(Transfer& uTransfer);
    unsigned long Intern(const char* sName);
    // Waits for the next event or until iDeadlineMs (monotonic) passes; false on time-out.
    bool WaitForEvent(int64_t iDeadlineMs);
    // Takes and empties the window's transfer property; false when it is not there.
    bool TakeProperty(unsigned long& iType, int& iFormat, std::vector<uint8_t>& vData, size_t iCap, bool& bTooLarge);

    std::unique_ptr<_XDisplay, DisplayCloser> m_pDisplay;
    unsigned long m_uWindow = 0;
    int m_iFixesEventBase = 0;
    int m_iForeignChanges = 0;
    std::string m_sText;
    std::vector<uint8_t> m_vPng;
    std::vector<std::unique_ptr<Transfer>> m_vTransfers;
};
