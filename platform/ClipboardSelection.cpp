/*
 * Speaks both sides of the X selection protocol through one hidden window: it serves text and a
 * PNG picture to other clients, and fetches what they offer. Open comes first. ProcessEvents must
 * then be called regularly, since requests are answered and large transfers advanced only while
 * events are being handled. Read runs its own event loop and passes events it does not need to the
 * same handler, so serving goes on while it waits. The X error handler is shared by the whole
 * process, so the connections opened here are listed in a global table.
 */
#include "platform/ClipboardSelection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <poll.h>

namespace {

// Uses the steady clock, so a change of the wall clock cannot stretch or cut short a deadline.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Requests to another client's windows may fail when that client goes away mid-transfer;
// Xlib's default answer to an error is to end the process. Errors on connections of this class
// are ignored (the transfer simply ends); all others go to the handler that was there before.
std::atomic<XErrorHandler> g_pPreviousHandler{nullptr};
// Only the step from 0 to 1 installs the error handler.
std::atomic<int> g_iOpenConnections{0};
// A null slot is free; the handler looks up the failing connection here.
std::atomic<Display*> g_aOurDisplays[8];

// Xlib may call this from whichever thread meets the error, which is why the tables it reads are
// atomic.
int IgnoreOurErrors(Display* pDisplay, XErrorEvent* pError) {
    for (auto& p : g_aOurDisplays)
        if (p.load() == pDisplay)
            return 0;
    XErrorHandler pPrevious = g_pPreviousHandler.load();
    return pPrevious ? pPrevious(pDisplay, pError) : 0;
}

void RegisterDisplay(Display* pDisplay) {
    for (auto& p : g_aOurDisplays) {
        // A failed exchange overwrites the expected value, so it is set anew for each slot.
        Display* pEmpty = nullptr;
        if (p.compare_exchange_strong(pEmpty, pDisplay))
            break;
    }
    if (g_iOpenConnections.fetch_add(1) == 0) {
        XErrorHandler pPrevious = XSetErrorHandler(IgnoreOurErrors);
        // UnregisterDisplay leaves the handler installed, so a later first connection can get this
        // very function back as the previous one. Storing it would make IgnoreOurErrors call
        // itself without end.
        if (pPrevious != IgnoreOurErrors)
            g_pPreviousHandler = pPrevious;
    }
}

void UnregisterDisplay(Display* pDisplay) {
    for (auto& p : g_aOurDisplays) {
        Display* pExpected = pDisplay;
        if (p.compare_exchange_strong(pExpected, nullptr))
            break;
    }
    g_iOpenConnections.fetch_sub(1);
}

}  // namespace

// A large answer on its way to a requestor: the property it goes through and what is left.
struct ClipboardSelection::Transfer {
    Window uRequestor = 0;
    ::Atom uProperty = 0;
    ::Atom uType = 0;
    // The transfer's own copy, so a new Own, Empty or loss of ownership does not change data
    // already under way.
    std::vector<uint8_t> vData;
    // Bytes already written to the property.
    size_t iOffset = 0;
    // Set once the empty piece is out; HandleEvent then removes the entry.
    bool bDone = false;
    int64_t iStartedMs = 0;
};

void ClipboardSelection::DisplayCloser::operator()(_XDisplay* pDisplay) const {
    if (!pDisplay)
        return;
    // Out of the list first: a connection opened meanwhile may get the same address.
    UnregisterDisplay(pDisplay);
    XCloseDisplay(pDisplay);
}

ClipboardSelection::ClipboardSelection() = default;
ClipboardSelection::~ClipboardSelection() {
    Close();
}

// Any earlier connection is closed first, and each failure after the display has opened goes
// through Close, so a false result leaves nothing open. A null sDisplay makes Xlib use the DISPLAY
// variable.
bool ClipboardSelection::Open(const char* sDisplay, std::string& sProblem) {
    Close();
    Display* pDisplay = XOpenDisplay(sDisplay);
    if (!pDisplay) {
        sProblem = std::string("cannot open the display ") + (sDisplay ? sDisplay : "named by DISPLAY");
        return false;
    }
    // Registered before the first request, so that errors on this connection are already ignored.
    RegisterDisplay(pDisplay);
    m_pDisplay.reset(pDisplay);
    int iErrorBase = 0;
    if (!XFixesQueryExtension(pDisplay, &m_iFixesEventBase, &iErrorBase)) {
        sProblem = "the display has no XFIXES extension";
        Close();
        return false;
    }
    // The window is never mapped. It serves as the selection's owner and as the place where Read
    // receives data; property events are needed to notice each incoming piece.
    XSetWindowAttributes uAttributes{};
    uAttributes.event_mask = PropertyChangeMask;
    m_uWindow = XCreateWindow(pDisplay, DefaultRootWindow(pDisplay), 0, 0, 10, 10, 0, CopyFromParent, InputOnly,
                              CopyFromParent, CWEventMask, &uAttributes);
    if (m_uWindow == 0) {
        sProblem = "cannot create the clipboard window";
        Close();
        return false;
    }
    XStoreName(pDisplay, m_uWindow, "ClipboardMonitorWindow");
    // Core X tells only the old owner about a change of ownership. XFIXES reports changes between
    // other clients too.
    XFixesSelectSelectionInput(pDisplay, m_uWindow, Intern("CLIPBOARD"),
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // Once this returns the server has processed the subscription, so later owner changes are
    // reported.
    XSync(pDisplay, False);
    return true;
}

// The window is destroyed while its connection is still open. Unfinished transfers are abandoned,
// and owner changes not yet reported are forgotten.
void ClipboardSelection::Close() {
    m_vTransfers.clear();
    if (m_pDisplay && m_uWindow)
        XDestroyWindow(m_pDisplay.get(), m_uWindow);
    m_uWindow = 0;
    m_pDisplay.reset();
    m_sText.clear();
    m_vPng.clear();
    m_iForeignChanges = 0;
}

int ClipboardSelection::ConnectionFd() const {
    return m_pDisplay ? ConnectionNumber(m_pDisplay.get()) : -1;
}

// Creates the atom if the server does not know it yet. The connection must be open, as this is not
// checked here.
unsigned long ClipboardSelection::Intern(const char* sName) {
    return XInternAtom(m_pDisplay.get(), sName, False);
}

const char* ClipboardSelection::ResultText(ReadResult eResult) {
    switch (eResult) {
    case ReadResult::OK: return "read";
    case ReadResult::NO_OWNER: return "nobody owns the clipboard";
    case ReadResult::REFUSED: return "the owner refused the conversion";
    case ReadResult::TOO_LARGE: return "larger than the cap";
    case ReadResult::TIMED_OUT: return "the owner did not answer in time";
    case ReadResult::STOPPED: return "stopped";
    }
    return "?";
}

// Returns how many times another client took the clipboard since the last call, then starts again
// from zero. Changes that arrive during a Read are counted too and come out at the next call.
int ClipboardSelection::ProcessEvents() {
    if (!m_pDisplay)
        return 0;
    while (XPending(m_pDisplay.get()) > 0) {
        XEvent uEvent;
        XNextEvent(m_pDisplay.get(), &uEvent);
        HandleEvent(uEvent);
    }
    const int iChanges = m_iForeignChanges;
    m_iForeignChanges = 0;
    return iChanges;
}

// Asks the server instead of relying on a stored flag, because ownership may have passed on while
// its event is still unread.
bool ClipboardSelection::OwnsClipboard() {
    return m_pDisplay && XGetSelectionOwner(m_pDisplay.get(), Intern("CLIPBOARD")) == m_uWindow;
}

void ClipboardSelection::HandleEvent(XEvent& uEvent) {
    // Extension event numbers are assigned at run time from the event base, so this one cannot be
    // a case label.
    if (uEvent.type == m_iFixesEventBase + XFixesSelectionNotify) {
        const auto& uNotice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(uEvent);
        // Neither this window's own claim nor a clipboard left without an owner counts as a
        // foreign change.
        if (uNotice.owner != m_uWindow && uNotice.owner != None)
            ++m_iForeignChanges;
        return;
    }
    switch (uEvent.type) {
    case SelectionRequest:
        AnswerRequest(uEvent);
        break;
    case SelectionClear:
        if (uEvent.xselectionclear.window == m_uWindow) {
            // With both stores empty, AnswerRequest offers neither text nor picture until the next
            // Own.
            m_sText.clear();
            m_vPng.clear();
        }
        break;
    case PropertyNotify:
        // The requestor deletes the property when it has taken a piece. Window and atom must both
        // match, since one window can receive several transfers through different properties.
        // Finished entries are erased only after the loop, which keeps the iteration valid.
        if (uEvent.xproperty.state == PropertyDelete) {
            for (auto& p : m_vTransfers)
                if (p->uRequestor == uEvent.xproperty.window && p->uProperty == uEvent.xproperty.atom)
                    SendNextPiece(*p);
            // A requestor that stopped taking pieces is given up after a while.
            const int64_t iNow = NowMs();
            std::erase_if(m_vTransfers, [&](const auto& p) { return p->bDone || iNow - p->iStartedMs > 30000; });
        }
        break;
    default:
        break;
    }
}

// Works out the answer for the requested target, stores it in the requestor's property, then sends
// the notification. A request that cannot be met still gets a reply, so the requestor is not left
// waiting.
void ClipboardSelection::AnswerRequest(XEvent& uEvent) {
    Display* pDisplay = m_pDisplay.get();
    const XSelectionRequestEvent& uRequest = uEvent.xselectionrequest;
    XSelectionEvent uReply{};
    uReply.type = SelectionNotify;
    uReply.display = pDisplay;
    uReply.requestor = uRequest.requestor;
    uReply.selection = uRequest.selection;
    uReply.target = uRequest.target;
    uReply.time = uRequest.time;
    // None means refusal, and is replaced only once a property has been written.
    uReply.property = None;
    // Old clients name no property: the target's name is used instead.
    const ::Atom uProperty = uRequest.property != None ? uRequest.property : uRequest.target;
    const ::Atom uTargets = Intern("TARGETS"), uUtf8 = Intern("UTF8_STRING"), uPng = Intern("image/png");
    const bool bOurs = uRequest.selection == Intern("CLIPBOARD") && uRequest.owner == m_uWindow;
    std::vector<uint8_t> vAnswer;
    ::Atom uType = None;
    if (bOurs && uRequest.target == uTargets) {
        // Xlib takes 32-bit property items as an array of long, even where long has 64 bits. Only
        // formats held right now are listed: with text alone the answer is TARGETS, UTF8_STRING
        // and STRING.
        std::vector<long> vAtoms = {long(uTargets)};
        if (!m_sText.empty()) {
            vAtoms.push_back(long(uUtf8));
            vAtoms.push_back(long(XA_STRING));
        }
        if (!m_vPng.empty())
            vAtoms.push_back(long(uPng));
        XChangeProperty(pDisplay, uRequest.requestor, uProperty, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(vAtoms.data()), int(vAtoms.size()));
        uReply.property = uProperty;
    } else if (bOurs && uRequest.target == uUtf8 && !m_sText.empty()) {
        vAnswer.assign(m_sText.begin(), m_sText.end());
        uType = uUtf8;
    } else if (bOurs && uRequest.target == XA_STRING && !m_sText.empty()) {
        // STRING is Latin-1: characters beyond it become '?'.
        for (size_t i = 0; i < m_sText.size();) {
            const unsigned char c = static_cast<unsigned char>(m_sText[i]);
            // The lead byte gives the length of the UTF-8 sequence, so a character outside Latin-1
            // becomes one question mark, not one per byte. Lead bytes up to 0xC3 reach U+00FF: C3
            // A9 gives (3 << 6) | 0x29 = 0xE9.
            const size_t iLength = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
            if (iLength == 1)
                vAnswer.push_back(c);
            else if (iLength == 2 && i + 1 < m_sText.size() && c <= 0xC3)
                vAnswer.push_back(uint8_t(((c & 0x1F) << 6) | (static_cast<unsigned char>(m_sText[i + 1]) & 0x3F)));
            else
                vAnswer.push_back('?');
            i += iLength;
        }
        uType = XA_STRING;
    } else if (bOurs && uRequest.target == uPng && !m_vPng.empty()) {
        vAnswer = m_vPng;
        uType = uPng;
    }
    if (uType != None) {
        if (vAnswer.size() <= INCR_PIECE) {
            XChangeProperty(pDisplay, uRequest.requestor, uProperty, uType, 8, PropModeReplace, vAnswer.data(),
                            int(vAnswer.size()));
        } else {
            // In pieces: the requestor deletes the property to ask for the next one.
            XSelectInput(pDisplay, uRequest.requestor, PropertyChangeMask);
            // The INCR property carries the total size as one 32-bit item, and so is passed as a
            // long. It is taken before vAnswer is moved away.
            const long iSize = long(vAnswer.size());
            XChangeProperty(pDisplay, uRequest.requestor, uProperty, Intern("INCR"), 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&iSize), 1);
            auto pTransfer = std::make_unique<Transfer>();
            pTransfer->uRequestor = uRequest.requestor;
            pTransfer->uProperty = uProperty;
            pTransfer->uType = uType;
            pTransfer->vData = std::move(vAnswer);
            pTransfer->iStartedMs = NowMs();
            m_vTransfers.push_back(std::move(pTransfer));
        }
        uReply.property = uProperty;
    }
    // Sent after the property has been written, so the data is there when the requestor looks.
    XSendEvent(pDisplay, uRequest.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&uReply));
    XFlush(pDisplay);
}

// Called once for each deletion of the property, the first being that of the INCR announcement.
// Data of two and a half pieces takes four calls: full, full, half, empty.
void ClipboardSelection::SendNextPiece(Transfer& uTransfer) {
    if (uTransfer.bDone)
        return;
    Display* pDisplay = m_pDisplay.get();
    const size_t iLength = std::min(INCR_PIECE, uTransfer.vData.size() - uTransfer.iOffset);
    // The empty piece after the last one ends the transfer.
    XChangeProperty(pDisplay, uTransfer.uRequestor, uTransfer.uProperty, uTransfer.uType, 8, PropModeReplace,
                    uTransfer.vData.data() + uTransfer.iOffset, int(iLength));
    uTransfer.iOffset += iLength;
    if (iLength == 0) {
        uTransfer.bDone = true;
        // No more property events are wanted from the other client's window.
        XSelectInput(pDisplay, uTransfer.uRequestor, NoEventMask);
    }
    XFlush(pDisplay);
}

// Returns true when an event is ready to be read. False means either that the deadline has passed
// or only that one slice ended without an event; Read tells the two apart by the clock.
bool ClipboardSelection::WaitForEvent(int64_t iDeadlineMs) {
    // Xlib may already hold events it has read from the socket, and poll would not see those.
    // XPending also flushes requests still waiting to go out.
    if (XPending(m_pDisplay.get()) > 0)
        return true;
    const int64_t iLeft = iDeadlineMs - NowMs();
    if (iLeft <= 0)
        return false;
    pollfd uPoll{ConnectionFd(), POLLIN, 0};
    // Short slices, so that the caller's keep-going question is asked often.
    ::poll(&uPoll, 1, int(std::min<int64_t>(iLeft, 50)));
    return XPending(m_pDisplay.get()) > 0;
}

// Reads the transfer property and removes it. Returns false when there is nothing to read; true
// with bTooLarge set means the value exceeds iCap and vData stays empty. The flag is only ever set
// here, so the caller must start it at false.
bool ClipboardSelection::TakeProperty(unsigned long& iType, int& iFormat, std::vector<uint8_t>& vData, size_t iCap,
                                      bool& bTooLarge) {
    Display* pDisplay = m_pDisplay.get();
    const ::Atom uProperty = Intern("QL_CLIPBOARD");
    ::Atom uType = None;
    int iActualFormat = 0;
    unsigned long iItems = 0, iAfter = 0;
    unsigned char* pData = nullptr;
    // Asking for one 32-bit unit more than the cap tells an oversized value by what is left.
    const long iUnits = long(iCap / 4 + 1);
    if (XGetWindowProperty(pDisplay, m_uWindow, uProperty, 0, iUnits, True, AnyPropertyType, &uType, &iActualFormat,
                           &iItems, &iAfter, &pData) != Success) {
        return false;
    }
    // Xlib allocated the buffer, so XFree must release it on every way out.
    std::unique_ptr<unsigned char, int (*)(void*)> pOwned(pData, XFree);
    iType = uType;
    iFormat = iActualFormat;
    vData.clear();
    if (uType == None)
        return false;
    // Xlib hands 32-bit items as longs.
    const size_t iItemSize = iActualFormat == 32 ? sizeof(long) : size_t(iActualFormat / 8);
    const size_t iBytes = iItems * iItemSize;
    // The byte check is limited to 8-bit data, because 32-bit items widened to longs would look
    // larger than they were on the wire.
    if (iAfter > 0 || (iActualFormat == 8 && iBytes > iCap)) {
        bTooLarge = true;
        return true;
    }
    if (pData && iBytes > 0)
        vData.assign(pData, pData + iBytes);
    return true;
}

// Asks the owner to convert the selection and waits for a direct answer or a series of pieces. One
// deadline covers the whole exchange, however many pieces come. An empty fKeepGoing means the wait
// cannot be stopped early.
ClipboardSelection::ReadResult ClipboardSelection::Read(const char* sTarget, size_t iCap, std::vector<uint8_t>& vData,
                                                        int iTimeoutMs, const std::function<bool()>& fKeepGoing) {
    vData.clear();
    if (!m_pDisplay)
        return ReadResult::NO_OWNER;
    Display* pDisplay = m_pDisplay.get();
    const ::Atom uClipboard = Intern("CLIPBOARD"), uProperty = Intern("QL_CLIPBOARD"), uIncr = Intern("INCR");
    if (XGetSelectionOwner(pDisplay, uClipboard) == None)
        return ReadResult::NO_OWNER;
    // Removes what an earlier, abandoned read may have left, so it cannot pass for the new answer.
    XDeleteProperty(pDisplay, m_uWindow, uProperty);
    XConvertSelection(pDisplay, uClipboard, Intern(sTarget), uProperty, m_uWindow, CurrentTime);
    XFlush(pDisplay);
    const int64_t iDeadline = NowMs() + iTimeoutMs;
    bool bIncremental = false;
    while (true) {
        if (fKeepGoing && !fKeepGoing())
            return ReadResult::STOPPED;
        if (!WaitForEvent(iDeadline)) {
            // Before the deadline only a slice has run out, so the loop goes round and asks
            // fKeepGoing again.
            if (NowMs() >= iDeadline)
                return ReadResult::TIMED_OUT;
            continue;
        }
        XEvent uEvent;
        XNextEvent(pDisplay, &uEvent);
        if (!bIncremental && uEvent.type == SelectionNotify && uEvent.xselection.requestor == m_uWindow &&
            uEvent.xselection.selection == uClipboard) {
            // The owner signals refusal by naming no property.
            if (uEvent.xselection.property == None)
                return ReadResult::REFUSED;
            unsigned long iType = 0;
            int iFormat = 0;
            bool bTooLarge = false;
            if (!TakeProperty(iType, iFormat, vData, iCap, bTooLarge))
                return ReadResult::REFUSED;
            if (bTooLarge) {
                vData.clear();
                return ReadResult::TOO_LARGE;
            }
            if (iType != uIncr)
                return ReadResult::OK;
            // The owner announced pieces; deleting the property (done by the read) asks for the
            // first. The announced size is only a hint, so the cap is checked on what comes.
            vData.clear();
            bIncremental = true;
            continue;
        }
        // Only new values count. The deletions made by TakeProperty raise events on the same
        // property, and those fall through to HandleEvent.
        if (bIncremental && uEvent.type == PropertyNotify && uEvent.xproperty.window == m_uWindow &&
            uEvent.xproperty.atom == uProperty && uEvent.xproperty.state == PropertyNewValue) {
            std::vector<uint8_t> vPiece;
            unsigned long iType = 0;
            int iFormat = 0;
            bool bTooLarge = false;
            // The cap applies to the sum: for 8-bit data with a cap of 1000 and 900 bytes held, a
            // piece may bring at most 100 more.
            const size_t iLeft = iCap - vData.size();
            // The property is already gone, so this event brought nothing and the wait goes on.
            if (!TakeProperty(iType, iFormat, vPiece, iLeft, bTooLarge))
                continue;
            if (bTooLarge) {
                vData.clear();
                return ReadResult::TOO_LARGE;
            }
            // A piece of zero length is the owner's end mark.
            if (vPiece.empty())
                return ReadResult::OK;
            vData.insert(vData.end(), vPiece.begin(), vPiece.end());
            continue;
        }
        // Requests from other clients are still answered, and owner changes still counted, while
        // this read waits.
        HandleEvent(uEvent);
    }
}

// Fetches the formats the current owner offers, as atom names. Any result of Read other than OK
// gives false and an empty list.
bool ClipboardSelection::GetTargets(std::vector<std::string>& vTargets, int iTimeoutMs,
                                    const std::function<bool()>& fKeepGoing) {
    vTargets.clear();
    std::vector<uint8_t> vData;
    // A few hundred targets at most; anything larger is not an answer to this question.
    if (Read("TARGETS", 4096 * sizeof(long), vData, iTimeoutMs, fKeepGoing) != ReadResult::OK)
        return false;
    // The answer is an array of 32-bit items, which TakeProperty passes on in Xlib's form, one
    // long for each atom.
    const size_t iCount = vData.size() / sizeof(long);
    const long* pAtoms = reinterpret_cast<const long*>(vData.data());
    for (size_t i = 0; i < iCount; ++i) {
        // An atom the server does not know gives null and is left out; the error it raises is
        // ignored by the handler above.
        if (char* sName = XGetAtomName(m_pDisplay.get(), ::Atom(pAtoms[i]))) {
            vTargets.emplace_back(sName);
            XFree(sName);
        }
    }
    return true;
}

// The data is stored before the claim, so it is in place for the first request handled afterwards.
// An empty text or picture is simply not offered. The result comes from asking the server who owns
// the clipboard now.
bool ClipboardSelection::Own(std::string sText, std::vector<uint8_t> vPng) {
    if (!m_pDisplay)
        return false;
    m_sText = std::move(sText);
    m_vPng = std::move(vPng);
    XSetSelectionOwner(m_pDisplay.get(), Intern("CLIPBOARD"), m_uWindow, CurrentTime);
    return OwnsClipboard();
}

// Leaves the clipboard without an owner, whichever client held it before. Transfers already
// running keep their own copy and can still finish.
void ClipboardSelection::Empty() {
    if (!m_pDisplay)
        return;
    XSetSelectionOwner(m_pDisplay.get(), Intern("CLIPBOARD"), None, CurrentTime);
    m_sText.clear();
    m_vPng.clear();
    // Waits until the server has processed the release, so that it holds when the caller goes on.
    XSync(m_pDisplay.get(), False);
}
