#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _XDisplay;
struct _XkbDesc;

// A controlling viewer's hands on the presenter's X display: key symbols and pointer events
// are replayed through XTest, so every X client sees them as if typed and clicked here.
//
// Keys: a viewer sends X key symbols, which this display understands directly; what has to be
// worked out is the key (keycode) and shift level that produce a symbol on the presenter's
// layout. Characters no key produces are composed from the layout's dead key and the base
// letter when both exist, else dropped.
//
// The owner calls it from one thread at a time (the presenter processor's).
class InputInjector {
public:
    // Bits of a viewer's button mask.
    static constexpr uint8_t BUTTON_LEFT = 0x01;
    static constexpr uint8_t BUTTON_MIDDLE = 0x02;
    static constexpr uint8_t BUTTON_RIGHT = 0x04;
    static constexpr uint8_t WHEEL_UP = 0x08;
    static constexpr uint8_t WHEEL_DOWN = 0x10;

    InputInjector();
    ~InputInjector();
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    // Connects to sDisplay (null: $DISPLAY), checks for XTest and reads the keyboard layout.
    // False with sProblem filled when any of that fails; the injector then injects nothing.
    bool Open(const char* sDisplay, std::string& sProblem);
    void Close();
    bool IsOpen() const { return m_pDisplay != nullptr; }
    // Reads the layout again (after the presenter switched it).
    bool ReloadKeymap();

    // One key event from a viewer. False when the symbol was dropped (not a character or
    // table key, no key produces it, or a release of a dead or composed character).
    bool ViewerKeyboardEvent(uint32_t iKeysym, bool bDown);
    // One pointer event in root-window coordinates with the viewer's button mask. Moves when
    // the position changed; presses and releases the buttons whose bits changed; a wheel bit
    // turns the wheel one step on its press.
    bool ViewerMouseEvent(int iRootX, int iRootY, uint8_t iButtonMask);

    // The key symbol a table key is sent as: the keypad's own forms of keys this display
    // gives elsewhere fold onto them (KP_Tab is Tab, KP_F1..4 are F1..4, KP_Begin is Clear);
    // every other table key is itself. 0 for a symbol outside the table.
    static uint32_t TableKeysym(uint32_t iKeysym);
    // The character a character symbol stands for (32-126, 160-255; keypad space and equals
    // count as space and '='); -1 otherwise.
    static int CharacterOf(uint32_t iKeysym);
    // The dead key and base letter composing cCharacter (Latin-1); false when none does.
    static bool Composition(int iCharacter, uint32_t& iDeadKeysym, uint32_t& iBaseKeysym);

    // Dead characters of the current layout, in the fixed order (tests).
    const std::vector<int>& GetDeadKeys() const { return m_vDeadKeys; }

private:
    // Where a symbol sits on the layout: its key and the modifiers its level needs.
    struct KeyPlace {
        unsigned iKeycode = 0;
        bool bShift = false;
        bool bLevel3 = false;
    };
    bool FindKey(uint32_t iKeysym, KeyPlace& uPlace) const;
    // Presses (or releases) a key with exactly the Shift and level-3 state its level needs,
    // restoring the modifiers afterwards; releases are sent as they are.
    void SendKeyWithModifiers(const KeyPlace& uPlace, bool bDown);
    void Tap(const KeyPlace& uPlace);
    void FakeKey(unsigned iKeycode, bool bDown);
    unsigned PhysicalButton(unsigned iLogical) const;
    void Flush();

    struct DisplayCloser {
        void operator()(_XDisplay* pDisplay) const;
    };
    struct KeymapFreer {
        void operator()(_XkbDesc* pKeymap) const;
    };
    std::unique_ptr<_XDisplay, DisplayCloser> m_pDisplay;
    std::unique_ptr<_XkbDesc, KeymapFreer> m_pKeymap;
    std::vector<int> m_vDeadKeys;
    unsigned m_iShiftKeycode = 0;
    unsigned m_iLevel3Keycode = 0;
    unsigned m_iLevel3Mask = 0;
    int m_iLastMouseX = -1;
    int m_iLastMouseY = -1;
    uint8_t m_iLastButtonMask = 0;
};
