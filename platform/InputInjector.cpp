#include "platform/InputInjector.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <cstring>

#include "platform/XConnection.h"

namespace {

// The keys a viewer may send besides characters: editing and cursor keys, function keys, the
// keypad, modifiers and the Japanese input keys. Each row: the symbol and the symbol it is
// sent as. Most are themselves; the keypad forms whose key the presenter's keyboard also has
// outside the keypad are folded onto that key.
struct TableRow {
    uint32_t iKeysym;
    uint32_t iSentAs;
};
constexpr uint32_t SAME = 0;

constexpr std::array<TableRow, 97> kKeyTable = {{
    {XK_BackSpace, SAME}, {XK_Tab, SAME}, {XK_Clear, SAME}, {XK_Return, SAME}, {XK_Pause, SAME},
    {XK_Escape, SAME}, {XK_Delete, SAME},
    {XK_Home, SAME}, {XK_Left, SAME}, {XK_Up, SAME}, {XK_Right, SAME}, {XK_Down, SAME}, {XK_Page_Up, SAME},
    {XK_Page_Down, SAME}, {XK_End, SAME},
    {XK_Select, SAME}, {XK_Print, SAME}, {XK_Execute, SAME}, {XK_Help, SAME}, {XK_Insert, SAME}, {XK_Break, SAME},
    {XK_F1, SAME}, {XK_F2, SAME}, {XK_F3, SAME}, {XK_F4, SAME}, {XK_F5, SAME}, {XK_F6, SAME}, {XK_F7, SAME},
    {XK_F8, SAME}, {XK_F9, SAME}, {XK_F10, SAME}, {XK_F11, SAME}, {XK_F12, SAME}, {XK_F13, SAME}, {XK_F14, SAME},
    {XK_F15, SAME}, {XK_F16, SAME}, {XK_F17, SAME}, {XK_F18, SAME}, {XK_F19, SAME}, {XK_F20, SAME}, {XK_F21, SAME},
    {XK_F22, SAME}, {XK_F23, SAME}, {XK_F24, SAME},
    {XK_KP_Tab, XK_Tab}, {XK_KP_Enter, SAME},
    {XK_KP_F1, XK_F1}, {XK_KP_F2, XK_F2}, {XK_KP_F3, XK_F3}, {XK_KP_F4, XK_F4},
    {XK_KP_Home, SAME}, {XK_KP_Left, SAME}, {XK_KP_Up, SAME}, {XK_KP_Right, SAME}, {XK_KP_Down, SAME},
    {XK_KP_Page_Up, SAME}, {XK_KP_Page_Down, SAME}, {XK_KP_End, SAME},
    {XK_KP_Begin, XK_Clear}, {XK_KP_Insert, SAME}, {XK_KP_Delete, SAME},
    {XK_KP_Multiply, SAME}, {XK_KP_Add, SAME}, {XK_KP_Separator, SAME}, {XK_KP_Subtract, SAME},
    {XK_KP_Decimal, SAME}, {XK_KP_Divide, SAME},
    {XK_KP_0, SAME}, {XK_KP_1, SAME}, {XK_KP_2, SAME}, {XK_KP_3, SAME}, {XK_KP_4, SAME}, {XK_KP_5, SAME},
    {XK_KP_6, SAME}, {XK_KP_7, SAME}, {XK_KP_8, SAME}, {XK_KP_9, SAME},
    {XK_Shift_L, SAME}, {XK_Control_L, SAME}, {XK_Alt_L, SAME}, {XK_Shift_R, SAME}, {XK_Control_R, SAME},
    {XK_Alt_R, SAME}, {XK_Super_L, SAME}, {XK_Super_R, SAME}, {XK_Menu, SAME},
    {XK_Kana_Shift, SAME}, {XK_Kanji, SAME}, {XK_PreviousCandidate, SAME}, {XK_Muhenkan, SAME},
    {XK_Eisu_toggle, SAME}, {XK_Katakana, SAME}, {XK_Hiragana, SAME}, {XK_Zenkaku, SAME}, {XK_Hankaku, SAME},
    {XK_Romaji, SAME},
}};

// The seven characters that may be dead keys, with the dead symbol a layout gives them.
struct DeadRow {
    int iCharacter;
    uint32_t iDeadKeysym;
};
constexpr std::array<DeadRow, 7> kDeadCharacters = {{
    {96, XK_dead_grave},
    {180, XK_dead_acute},
    {94, XK_dead_circumflex},
    {168, XK_dead_diaeresis},
    {176, XK_dead_abovering},
    {184, XK_dead_cedilla},
    {126, XK_dead_tilde},
}};

// The accented Latin-1 letters and how a dead key composes them: each row a dead character
// and the base letters it takes, with the results in the same order.
struct CompositionRow {
    int iDeadCharacter;
    const char* sBase;
    const char* sComposed;  // Latin-1 code points, as many as sBase has letters
};
constexpr std::array<CompositionRow, 7> kCompositions = {{
    {96, "AEIOUaeiou", "\xC0\xC8\xCC\xD2\xD9\xE0\xE8\xEC\xF2\xF9"},
    {180, "AEIOUYaeiouy", "\xC1\xC9\xCD\xD3\xDA\xDD\xE1\xE9\xED\xF3\xFA\xFD"},
    {94, "AEIOUaeiou", "\xC2\xCA\xCE\xD4\xDB\xE2\xEA\xEE\xF4\xFB"},
    {168, "AEIOUaeiouy", "\xC4\xCB\xCF\xD6\xDC\xE4\xEB\xEF\xF6\xFC\xFF"},
    {176, "Aa", "\xC5\xE5"},
    {184, "Cc", "\xC7\xE7"},
    {126, "ANOano", "\xC3\xD1\xD5\xE3\xF1\xF5"},
}};

uint32_t DeadKeysymOf(int iCharacter) {
    for (const DeadRow& r : kDeadCharacters)
        if (r.iCharacter == iCharacter)
            return r.iDeadKeysym;
    return 0;
}

}  // namespace

void InputInjector::DisplayCloser::operator()(_XDisplay* pDisplay) const {
    if (pDisplay)
        XCloseDisplay(pDisplay);
}

void InputInjector::KeymapFreer::operator()(_XkbDesc* pKeymap) const {
    if (pKeymap)
        XkbFreeKeyboard(pKeymap, XkbAllComponentsMask, True);
}

InputInjector::InputInjector() = default;
InputInjector::~InputInjector() = default;

uint32_t InputInjector::TableKeysym(uint32_t iKeysym) {
    for (const TableRow& r : kKeyTable)
        if (r.iKeysym == iKeysym)
            return r.iSentAs == SAME ? r.iKeysym : r.iSentAs;
    return 0;
}

int InputInjector::CharacterOf(uint32_t iKeysym) {
    if ((iKeysym >= 32 && iKeysym <= 126) || (iKeysym >= 160 && iKeysym <= 255))
        return int(iKeysym);
    if (iKeysym == XK_KP_Space)
        return ' ';
    if (iKeysym == XK_KP_Equal)
        return '=';
    return -1;
}

bool InputInjector::Composition(int iCharacter, uint32_t& iDeadKeysym, uint32_t& iBaseKeysym) {
    for (const CompositionRow& r : kCompositions) {
        for (size_t i = 0; r.sBase[i] != '\0'; ++i) {
            if (static_cast<unsigned char>(r.sComposed[i]) == iCharacter) {
                iDeadKeysym = DeadKeysymOf(r.iDeadCharacter);
                iBaseKeysym = static_cast<unsigned char>(r.sBase[i]);
                return true;
            }
        }
    }
    return false;
}

bool InputInjector::Open(const char* sDisplay, std::string& sProblem) {
    Close();
    // A refused request (a key or button the server no longer has) must not end the process
    // through Xlib's default handler.
    XConnection::InstallHandlers();
    std::unique_ptr<_XDisplay, DisplayCloser> pDisplay(XOpenDisplay(sDisplay));
    if (!pDisplay) {
        sProblem = std::string("cannot open the display ") + (sDisplay ? sDisplay : "named by DISPLAY");
        return false;
    }
    int iEvent = 0, iError = 0, iMajor = 0, iMinor = 0;
    if (!XTestQueryExtension(pDisplay.get(), &iEvent, &iError, &iMajor, &iMinor)) {
        sProblem = "the display has no XTest extension";
        return false;
    }
    int iXkbOpcode = 0, iXkbMajor = XkbMajorVersion, iXkbMinor = XkbMinorVersion;
    if (!XkbQueryExtension(pDisplay.get(), &iXkbOpcode, &iEvent, &iError, &iXkbMajor, &iXkbMinor)) {
        sProblem = "the display has no XKEYBOARD extension";
        return false;
    }
    m_pDisplay = std::move(pDisplay);
    if (!ReloadKeymap()) {
        sProblem = "the keyboard layout cannot be read";
        Close();
        return false;
    }
    m_iLastMouseX = m_iLastMouseY = -1;
    m_iLastButtonMask = 0;
    return true;
}

void InputInjector::Close() {
    m_pKeymap.reset();
    m_pDisplay.reset();
    m_vDeadKeys.clear();
}

bool InputInjector::ReloadKeymap() {
    if (!m_pDisplay)
        return false;
    m_pKeymap.reset(XkbGetMap(m_pDisplay.get(), XkbAllClientInfoMask, XkbUseCoreKbd));
    if (!m_pKeymap)
        return false;
    // Shift is the core Shift modifier; the third level's modifier is whichever real modifier
    // the layout binds ISO_Level3_Shift to (Mod5 on common layouts), and may be none.
    m_iLevel3Mask = XkbKeysymToModifiers(m_pDisplay.get(), XK_ISO_Level3_Shift);
    KeyPlace uPlace;
    m_iShiftKeycode = FindKey(XK_Shift_L, uPlace) ? uPlace.iKeycode : 0;
    m_iLevel3Keycode = FindKey(XK_ISO_Level3_Shift, uPlace) ? uPlace.iKeycode : 0;
    m_vDeadKeys.clear();
    for (const DeadRow& r : kDeadCharacters)
        if (FindKey(r.iDeadKeysym, uPlace))
            m_vDeadKeys.push_back(r.iCharacter);
    return true;
}

bool InputInjector::FindKey(uint32_t iKeysym, KeyPlace& uPlace) const {
    if (!m_pKeymap || iKeysym == 0)
        return false;
    XkbDescPtr pKeymap = m_pKeymap.get();
    XkbStateRec uState{};
    XkbGetState(m_pDisplay.get(), XkbUseCoreKbd, &uState);
    const unsigned iAllowed = ShiftMask | m_iLevel3Mask;
    int iBestLevel = -1;
    for (unsigned iKeycode = pKeymap->min_key_code; iKeycode <= pKeymap->max_key_code; ++iKeycode) {
        const int iGroups = XkbKeyNumGroups(pKeymap, iKeycode);
        if (iGroups <= 0)
            continue;
        // The key's own group rule would wrap or clamp; the first group is what such keys
        // give on every layout this runs on.
        const int iGroup = uState.group < iGroups ? uState.group : 0;
        XkbKeyTypePtr pType = XkbKeyKeyType(pKeymap, iKeycode, iGroup);
        const int iLevels = pType ? pType->num_levels : 0;
        for (int iLevel = 0; iLevel < iLevels; ++iLevel) {
            if (XkbKeySymEntry(pKeymap, iKeycode, iLevel, iGroup) != iKeysym)
                continue;
            if (iBestLevel >= 0 && iLevel >= iBestLevel)
                break;
            // The modifiers that select this level: the smallest active map entry of the
            // key's type made of Shift and the third level only (Caps and Num Lock entries
            // are someone else's state).
            bool bFound = iLevel == 0;
            unsigned iMask = 0;
            for (int i = 0; pType && i < pType->map_count; ++i) {
                const XkbKTMapEntryRec& uEntry = pType->map[i];
                if (!uEntry.active || uEntry.level != iLevel || (uEntry.mods.mask & ~iAllowed) != 0)
                    continue;
                if (!bFound || __builtin_popcount(uEntry.mods.mask) < __builtin_popcount(iMask)) {
                    iMask = uEntry.mods.mask;
                    bFound = true;
                }
            }
            if (!bFound || ((iMask & m_iLevel3Mask) != 0 && m_iLevel3Mask == 0))
                continue;
            uPlace.iKeycode = iKeycode;
            uPlace.bShift = (iMask & ShiftMask) != 0;
            uPlace.bLevel3 = m_iLevel3Mask != 0 && (iMask & m_iLevel3Mask) == m_iLevel3Mask;
            iBestLevel = iLevel;
            break;
        }
        if (iBestLevel == 0)
            break;
    }
    return iBestLevel >= 0;
}

void InputInjector::FakeKey(unsigned iKeycode, bool bDown) {
    XTestFakeKeyEvent(m_pDisplay.get(), iKeycode, bDown ? True : False, CurrentTime);
}

void InputInjector::SendKeyWithModifiers(const KeyPlace& uPlace, bool bDown) {
    if (!bDown) {
        FakeKey(uPlace.iKeycode, false);
        return;
    }
    Display* pDisplay = m_pDisplay.get();
    // Which modifier keys are down now, injected presses included: the keys bound to Shift
    // and to the third level in the modifier map whose bit is set in the key vector.
    char aKeys[32] = {};
    XQueryKeymap(pDisplay, aKeys);
    auto IsDown = [&](unsigned iKeycode) { return iKeycode < 256 && (aKeys[iKeycode / 8] >> (iKeycode % 8)) & 1; };
    std::vector<unsigned> vShiftDown, vLevel3Down;
    if (XModifierKeymap* pMap = XGetModifierMapping(pDisplay)) {
        for (int iModifier = 0; iModifier < 8; ++iModifier) {
            const unsigned iBit = 1u << iModifier;
            std::vector<unsigned>* pList =
                iBit == ShiftMask ? &vShiftDown : (iBit == m_iLevel3Mask ? &vLevel3Down : nullptr);
            if (!pList)
                continue;
            for (int i = 0; i < pMap->max_keypermod; ++i) {
                const unsigned iKeycode = pMap->modifiermap[iModifier * pMap->max_keypermod + i];
                if (iKeycode != 0 && IsDown(iKeycode))
                    pList->push_back(iKeycode);
            }
        }
        XFreeModifiermap(pMap);
    }
    std::vector<unsigned> vPressed, vReleased;
    auto Adjust = [&](bool bWanted, const std::vector<unsigned>& vDown, unsigned iKeycode) {
        if (bWanted && vDown.empty() && iKeycode != 0) {
            FakeKey(iKeycode, true);
            vPressed.push_back(iKeycode);
        } else if (!bWanted) {
            for (unsigned k : vDown) {
                FakeKey(k, false);
                vReleased.push_back(k);
            }
        }
    };
    Adjust(uPlace.bShift, vShiftDown, m_iShiftKeycode);
    if (m_iLevel3Mask != 0)
        Adjust(uPlace.bLevel3, vLevel3Down, m_iLevel3Keycode);
    FakeKey(uPlace.iKeycode, true);
    for (unsigned k : vPressed)
        FakeKey(k, false);
    for (unsigned k : vReleased)
        FakeKey(k, true);
}

void InputInjector::Tap(const KeyPlace& uPlace) {
    SendKeyWithModifiers(uPlace, true);
    SendKeyWithModifiers(uPlace, false);
}

void InputInjector::Flush() {
    XSync(m_pDisplay.get(), False);
}

bool InputInjector::ViewerKeyboardEvent(uint32_t iKeysym, bool bDown) {
    if (!m_pDisplay)
        return false;
    KeyPlace uPlace;
    const int iCharacter = CharacterOf(iKeysym);
    if (iCharacter < 0) {
        const uint32_t iSentAs = TableKeysym(iKeysym);
        if (iSentAs == 0)
            return false;
        // A layout without the folded key still has the keypad's own.
        if (!FindKey(iSentAs, uPlace) && !(iSentAs != iKeysym && FindKey(iKeysym, uPlace)))
            return false;
        SendKeyWithModifiers(uPlace, bDown);
        Flush();
        return true;
    }
    // Latin-1 characters are their own key symbols.
    if (FindKey(uint32_t(iCharacter), uPlace)) {
        SendKeyWithModifiers(uPlace, bDown);
        Flush();
        return true;
    }
    // What follows taps whole key strokes on the press; the release has nothing left to do.
    if (!bDown)
        return false;
    KeyPlace uSpace;
    for (int iDead : m_vDeadKeys) {
        if (iDead != iCharacter)
            continue;
        if (!FindKey(DeadKeysymOf(iDead), uPlace) || !FindKey(XK_space, uSpace))
            return false;
        Tap(uPlace);
        Tap(uSpace);
        Flush();
        return true;
    }
    uint32_t iDeadKeysym = 0, iBaseKeysym = 0;
    KeyPlace uBase;
    if (!Composition(iCharacter, iDeadKeysym, iBaseKeysym) || !FindKey(iDeadKeysym, uPlace) ||
        !FindKey(iBaseKeysym, uBase))
        return false;
    Tap(uPlace);
    Tap(uBase);
    Flush();
    return true;
}

unsigned InputInjector::PhysicalButton(unsigned iLogical) const {
    // XTest presses physical buttons, which the server maps through the pointer mapping; the
    // viewer means the logical one (left is left even for a left-handed presenter).
    unsigned char aMap[256] = {};
    const int iCount = XGetPointerMapping(m_pDisplay.get(), aMap, int(sizeof(aMap)));
    for (int i = 0; i < iCount; ++i)
        if (aMap[i] == iLogical)
            return unsigned(i + 1);
    return 0;
}

bool InputInjector::ViewerMouseEvent(int iRootX, int iRootY, uint8_t iButtonMask) {
    if (!m_pDisplay)
        return false;
    Display* pDisplay = m_pDisplay.get();
    const bool bMoved = iRootX != m_iLastMouseX || iRootY != m_iLastMouseY;
    const uint8_t iChanged = iButtonMask ^ m_iLastButtonMask;
    m_iLastMouseX = iRootX;
    m_iLastMouseY = iRootY;
    m_iLastButtonMask = iButtonMask;
    const int iScreen = DefaultScreen(pDisplay);
    if (iRootX < 0 || iRootY < 0 || iRootX >= DisplayWidth(pDisplay, iScreen) ||
        iRootY >= DisplayHeight(pDisplay, iScreen))
        return false;
    if (bMoved)
        XTestFakeMotionEvent(pDisplay, iScreen, iRootX, iRootY, CurrentTime);
    struct ButtonRow {
        uint8_t iBit;
        unsigned iLogical;
        bool bWheel;
    };
    static constexpr ButtonRow kButtons[] = {
        {BUTTON_LEFT, Button1, false},  {BUTTON_MIDDLE, Button2, false}, {BUTTON_RIGHT, Button3, false},
        {WHEEL_UP, Button4, true},      {WHEEL_DOWN, Button5, true},
    };
    for (const ButtonRow& r : kButtons) {
        if (!(iChanged & r.iBit))
            continue;
        const bool bDown = (iButtonMask & r.iBit) != 0;
        const unsigned iPhysical = PhysicalButton(r.iLogical);
        if (iPhysical == 0)
            continue;
        if (!r.bWheel) {
            XTestFakeButtonEvent(pDisplay, iPhysical, bDown ? True : False, CurrentTime);
        } else if (bDown) {
            // One wheel step per press of the bit; its release turns nothing.
            XTestFakeButtonEvent(pDisplay, iPhysical, True, CurrentTime);
            XTestFakeButtonEvent(pDisplay, iPhysical, False, CurrentTime);
        }
    }
    Flush();
    return true;
}
