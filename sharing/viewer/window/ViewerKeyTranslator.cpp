#include "sharing/viewer/window/ViewerKeyTranslator.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

#include "support/MyLog.h"

namespace {

constexpr uint32_t KEYSYM_EURO = 0x20AC;  // XK_EuroSign, also the character's code point

// Keys whose table symbol differs from their own: the presenter maps the keypad symbols back
// to the same keys, and they survive layouts that give Tab or F1 other meanings.
constexpr std::array<std::pair<uint32_t, uint32_t>, 7> RENAMED = {{
    {XK_Tab, XK_KP_Tab},
    {XK_ISO_Left_Tab, XK_KP_Tab},  // Shift+Tab is still the Tab key
    {XK_Clear, XK_KP_Begin},
    {XK_F1, XK_KP_F1},
    {XK_F2, XK_KP_F2},
    {XK_F3, XK_KP_F3},
    {XK_F4, XK_KP_F4},
}};

// Keys sent as their own symbol.
bool SentAsItself(uint32_t k) {
    switch (k) {
    case XK_BackSpace:
    case XK_Return:
    case XK_Pause:
    case XK_Escape:
    case XK_Delete:
    case XK_Select:
    case XK_Print:
    case XK_Execute:
    case XK_Insert:
    case XK_Help:
    case XK_Break:
    case XK_Menu:
    case XK_KP_Tab:
    case XK_KP_Enter:
    case XK_KP_Separator:
    case XK_Shift_L:
    case XK_Shift_R:
    case XK_Control_L:
    case XK_Control_R:
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Super_L:
    case XK_Super_R:
    case XK_Kana_Shift:
    case XK_Kanji:
    case XK_PreviousCandidate:
    case XK_Muhenkan:
    case XK_Eisu_toggle:
    case XK_Katakana:
    case XK_Hiragana:
    case XK_Zenkaku:
    case XK_Hankaku:
    case XK_Romaji:
        return true;
    default:
        break;
    }
    return (k >= XK_Home && k <= XK_End) ||                // Home, arrows, Page_Up, Page_Down, End
           (k >= XK_F5 && k <= XK_F24) ||                  //
           (k >= XK_KP_F1 && k <= XK_KP_Delete) ||         // KP_F1-F4, keypad editing keys, KP_Begin
           (k >= XK_KP_Multiply && k <= XK_KP_Divide) ||   // operators and decimal
           (k >= XK_KP_0 && k <= XK_KP_9);
}

bool Printable(uint32_t c) {
    return (c >= 32 && c <= 126) || (c >= 160 && c <= 255) || c == KEYSYM_EURO;
}

// UTF-8 text to code points; a broken sequence ends the text (an input method gives whole
// characters, so that means nothing usable follows).
std::vector<uint32_t> CodePoints(const char* s, int n) {
    std::vector<uint32_t> v;
    int i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int iMore = 0;
        uint32_t u = 0;
        if (c < 0x80) {
            u = c;
        } else if ((c & 0xE0) == 0xC0) {
            u = c & 0x1F, iMore = 1;
        } else if ((c & 0xF0) == 0xE0) {
            u = c & 0x0F, iMore = 2;
        } else if ((c & 0xF8) == 0xF0) {
            u = c & 0x07, iMore = 3;
        } else {
            break;
        }
        if (iMore > n - i - 1)
            break;
        bool bGood = true;
        for (int j = 1; j <= iMore; ++j) {
            const unsigned char d = static_cast<unsigned char>(s[i + j]);
            if ((d & 0xC0) != 0x80) {
                bGood = false;
                break;
            }
            u = (u << 6) | (d & 0x3F);
        }
        if (!bGood)
            break;
        v.push_back(u);
        i += 1 + iMore;
    }
    return v;
}

// The character a key symbol stands for: Latin-1 symbols are their code, the euro sign and
// the Unicode symbols (0x1000000 + code point) theirs; 0 for the rest.
uint32_t KeySymCharacter(uint32_t uKeySym) {
    if ((uKeySym >= 0x20 && uKeySym <= 0x7E) || (uKeySym >= 0xA0 && uKeySym <= 0xFF) || uKeySym == KEYSYM_EURO)
        return uKeySym;
    if (uKeySym >= 0x1000100 && uKeySym <= 0x110FFFF)
        return uKeySym - 0x1000000;
    return 0;
}

// The characters the layout gives the key in the event's state: through the input context
// (UTF-8) when there is one, else Xlib's own Latin-1 lookup.
std::vector<uint32_t> Characters(XKeyEvent* pKey, XIC hInputContext) {
    char aText[64];
    if (hInputContext) {
        KeySym uKeySym = NoSymbol;
        Status iStatus = 0;
        const int n = Xutf8LookupString(hInputContext, pKey, aText, int(sizeof(aText)), &uKeySym, &iStatus);
        if (iStatus != XLookupChars && iStatus != XLookupBoth)
            return {};
        return CodePoints(aText, n);
    }
    // Xlib writes the text in the locale's encoding, so the character is taken from the
    // symbol; the text only tells whether Control made a control character of it.
    KeySym uKeySym = NoSymbol;
    const int n = XLookupString(pKey, aText, int(sizeof(aText)), &uKeySym, nullptr);
    if (n <= 0)
        return {};
    const unsigned char c = static_cast<unsigned char>(aText[0]);
    if (n == 1 && (c < 0x20 || c == 0x7F))
        return {c};
    return {KeySymCharacter(uint32_t(uKeySym))};
}

bool CapsLockOn(Display* pDisplay, bool bOtherwise) {
    if (!pDisplay)
        return bOtherwise;
    XkbStateRec uState{};
    if (XkbGetState(pDisplay, XkbUseCoreKbd, &uState) != Success)
        return bOtherwise;
    return (uState.locked_mods & LockMask) != 0;
}

}  // namespace

ViewerKeyTranslator::ViewerKeyTranslator(_XDisplay* pDisplay) : m_bCapsLock(CapsLockOn(pDisplay, false)) {}

uint32_t ViewerKeyTranslator::TableSymbol(uint32_t uKeySym) {
    for (const auto& [uFrom, uTo] : RENAMED)
        if (uFrom == uKeySym)
            return uTo;
    return SentAsItself(uKeySym) ? uKeySym : 0;
}

void ViewerKeyTranslator::Press(unsigned uKey, uint32_t uKeySym, std::vector<KeyRecord>* pOut) {
    // A key that sent another symbol before (a second character of one key press) lets go of
    // it first, so the presenter never holds a symbol whose release would not come.
    auto it = m_mHeld.find(uKey);
    if (it != m_mHeld.end() && it->second != uKeySym)
        pOut->push_back({it->second, false});
    pOut->push_back({uKeySym, true});
    m_mHeld[uKey] = uKeySym;
}

void ViewerKeyTranslator::PressCharacters(unsigned uKey, const std::vector<uint32_t>& vCharacters,
                                          std::vector<KeyRecord>* pOut) {
    for (uint32_t c : vCharacters)
        if (Printable(c))
            Press(uKey, c, pOut);
}

std::vector<ViewerKeyTranslator::KeyRecord> ViewerKeyTranslator::KeyEvent(_XEvent* pEvent, _XIC* hInputContext) {
    std::vector<KeyRecord> vOut;
    if (!pEvent || (pEvent->type != KeyPress && pEvent->type != KeyRelease))
        return vOut;
    const bool bPress = pEvent->type == KeyPress;
    // The input method sees every key first: it keeps a dead key and the key that completes
    // the sequence, and gives the composed character back as a press of keycode 0. It
    // rewrites the event it keeps, so the key is noted before.
    const unsigned uFilteredKey = pEvent->xkey.keycode;
    if (hInputContext && XFilterEvent(pEvent, None)) {
        if (bPress)
            m_uComposeKey = uFilteredKey;
        return vOut;
    }
    XKeyEvent* pKey = &pEvent->xkey;
    const unsigned uKey = pKey->keycode != 0 ? pKey->keycode : m_uComposeKey;
    // The key's own symbol decides the table; only the keypad follows Num Lock and Shift,
    // and Ctrl+Pause is Break.
    KeySym uStateSym = NoSymbol;
    char aIgnored[8];
    XLookupString(pKey, aIgnored, int(sizeof(aIgnored)), &uStateSym, nullptr);
    uint32_t uKeySym = pKey->keycode != 0 ? uint32_t(XLookupKeysym(pKey, 0)) : 0;
    if (IsKeypadKey(uKeySym) || uStateSym == XK_Break)
        uKeySym = uint32_t(uStateSym);

    if (uKeySym == XK_Caps_Lock) {
        // Only a change of the lock counts; the presenter toggles its own lock on the press.
        // The lock is read when the event is handled, so presses handled late send the net
        // change, never a lock state the server does not have.
        const bool bOn = CapsLockOn(pKey->display, m_bCapsLock);
        if (bOn != m_bCapsLock) {
            m_bCapsLock = bOn;
            vOut.push_back({XK_Caps_Lock, bOn});
        }
        return vOut;
    }

    if (!bPress) {
        auto it = m_mHeld.find(uKey);
        if (it != m_mHeld.end()) {
            vOut.push_back({it->second, false});
            m_mHeld.erase(it);
        }
        return vOut;
    }

    if (const uint32_t uTable = TableSymbol(uKeySym)) {
        Press(uKey, uTable, &vOut);
        return vOut;
    }

    const std::vector<uint32_t> vCharacters = Characters(pKey, hInputContext);
    if (!vCharacters.empty() && Printable(vCharacters.front())) {
        const bool bAltGr = (pKey->state & ControlMask) && (pKey->state & Mod1Mask);
        std::vector<uint32_t> vLifted;
        if (bAltGr) {
            for (uint32_t uModifier : {XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R}) {
                for (const auto& [uHeldKey, uSent] : m_mHeld) {
                    if (uSent == uModifier) {
                        vOut.push_back({uModifier, false});
                        vLifted.push_back(uModifier);
                        break;
                    }
                }
            }
        }
        PressCharacters(uKey, vCharacters, &vOut);
        for (uint32_t uModifier : vLifted)
            vOut.push_back({uModifier, true});
        return vOut;
    }

    // A shortcut (Ctrl+C gives a control character): the presenter gets the plain character
    // and makes the shortcut from the modifiers it holds. The composed press has no key to
    // look up again.
    if (pKey->keycode == 0)
        return vOut;
    XKeyEvent uPlain = *pKey;
    uPlain.state &= ~unsigned(ControlMask | Mod1Mask);
    PressCharacters(uKey, Characters(&uPlain, hInputContext), &vOut);
    return vOut;
}

std::vector<ViewerKeyTranslator::KeyRecord> ViewerKeyTranslator::FocusLost() {
    std::vector<KeyRecord> vOut;
    for (uint32_t uAlt : {XK_Alt_L, XK_Alt_R}) {
        for (auto it = m_mHeld.begin(); it != m_mHeld.end();) {
            if (it->second == uAlt) {
                vOut.push_back({uAlt, false});
                it = m_mHeld.erase(it);
            } else {
                ++it;
            }
        }
    }
    return vOut;
}
