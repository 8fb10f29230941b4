#pragma once

#include <list>
#include <mutex>
#include <string>

// The presenter control panel's state for the front end.
class VPresenterControlDialog {
public:
    VPresenterControlDialog() = default;

    void SetPaused(bool bPaused) { m_bPaused = bPaused; }
    bool IsPaused() const { return m_bPaused; }

    // Guards nothing yet: no operation of the dialog takes it.
    std::mutex m_uLock;
    bool m_bPaused = false;
    bool m_bFirstFlag = false;
    bool m_bSecondFlag = false;
    std::list<std::string> m_lItems;
    char m_sText[4096] = {};
    char m_sShortText[1024] = {};
};
