#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// Forward declarations of Xlib's types, so this header needs no X include.
struct _XDisplay;
struct _XIC;
union _XEvent;

// Turns the viewer window's X key events into the key records a controlling viewer sends to
// the presenter (an X key symbol, press or release), as the presenter's side expects them:
//   - function and editing keys go by a fixed table (Tab as KP_Tab, F1-F4 as KP_F1-KP_F4,
//     Clear as KP_Begin, the keypad's Enter as KP_Enter, the rest as themselves);
//   - every other key sends the character the local layout gives it: Latin-1 as its code,
//     the euro sign as EuroSign (0x20AC); anything else sends nothing;
//   - a release repeats the symbol its press sent, whatever the layout says by then;
//   - Caps Lock sends only a change of the lock (on as a press, off as a release);
//   - with Control and Mod1 both held (the AltGr combination) a printable character is sent
//     with the held Control and Alt symbols released around it, so the presenter does not
//     see a shortcut;
//   - dead keys compose through the window's input method and send nothing themselves.
//
// Threading: the owner (the viewer window's thread, which owns the X connection) calls it from
// one thread at a time.
class ViewerKeyTranslator {
public:
    struct KeyRecord {
        uint32_t uKeySym = 0;
        bool bPress = false;
        bool operator==(const KeyRecord&) const = default;
    };

    // Notes the current Caps Lock state of pDisplay's keyboard (none: off).
    explicit ViewerKeyTranslator(_XDisplay* pDisplay);

    // One KeyPress or KeyRelease of the window, handed over unfiltered: this passes it through
    // the input method itself (XFilterEvent), because the key a composed character belongs
    // to is only known here. hInputContext may be null (no composing then). Other event types
    // give nothing.
    std::vector<KeyRecord> KeyEvent(_XEvent* pEvent, _XIC* hInputContext);

    // The window lost the keyboard focus: held Alt keys are released (their release would go
    // to another window and the presenter would keep Alt down); every other held key stays.
    std::vector<KeyRecord> FocusLost();

    // The table's symbol for a key whose unshifted symbol is uKeySym; 0 when the key sends
    // its character instead.
    static uint32_t TableSymbol(uint32_t uKeySym);

    size_t HeldCount() const { return m_mHeld.size(); }

private:
    void Press(unsigned uKey, uint32_t uKeySym, std::vector<KeyRecord>* pOut);
    void PressCharacters(unsigned uKey, const std::vector<uint32_t>& vCharacters, std::vector<KeyRecord>* pOut);

    // Key (X keycode) -> the symbol its press sent.
    std::map<unsigned, uint32_t> m_mHeld;
    bool m_bCapsLock = false;
    // The last press the input method kept: the key a composed character, which the input
    // method hands back with keycode 0, belongs to.
    unsigned m_uComposeKey = 0;
};
