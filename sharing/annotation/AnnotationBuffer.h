#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/AnnotationCommand.h"
#include "media/ScreenBuffer.h"
#include "platform/WinGeometry.h"
#include "support/GUICommands.h"

// The presenter's annotation bitmap: viewers' ink, drawn into a 32-bit picture of the whole
// screen buffer (blue, green, red, alpha; alpha 255 is no ink, 0 opaque ink) that the
// presenter lays over its frames, with the red pointer on top and the acknowledgements owed
// to the senders. The dispatcher reaches WriteBuffer through AnnotationHandOff, which
// SharingGUIServices::Install points here.
//
// Threads: WriteBuffer runs on the controller's thread, InitBuffer and GetBuffer on the
// presenter's; one process-wide lock guards the bitmap, the pointer, the last points and the
// acknowledgements, and each call holds it for one command. The pixels are read only under
// that lock (GetBuffer's reader), so a frame never takes a stroke half drawn.
class AnnotationBuffer {
public:
    static constexpr int MAX_COMMAND = 7;
    static constexpr int CLEAR_COMMAND = 6;
    // The presenter's own annotation window takes pen sizes below 100 only; a width from the
    // network is cut to this, so that one command's cost stays bounded.
    static constexpr int MAX_PEN_WIDTH = 100;
    static constexpr int POINTER_SIZE = 32;
    // The pairs still owed once the presenter stopped taking them are not kept beyond this.
    static constexpr size_t MAX_PENDING_ACKNOWLEDGEMENTS = 4096;
    static constexpr int ANNOTATION_CHANGED_MESSAGE = AnnotationBuffer_ANNOTATION_CHANGED_PhysicalGUI;

    enum PenType {
        PEN_FREEHAND = 0,
        PEN_LINE = 1,
        PEN_ARROW = 2,
        PEN_ELLIPSE = 3,
        PEN_RECTANGLE = 4,
        PEN_HIGHLIGHTER = 5,
        PEN_POINTER = 6,
        PEN_NOTHING = 7,
        PEN_ERASER = 8,
    };

    struct Acknowledgement {
        int iUserId = 0;
        int iSequenceId = 0;
        friend bool operator==(const Acknowledgement&, const Acknowledgement&) = default;
    };

    // Applies one command of participant iUserId, the packet's sender: draws it, owes the
    // sender an acknowledgement (unless the sender is this client) and posts GUI message 5164.
    // An unknown sender changes nothing; a command above 7 is only acknowledged.
    static void WriteBuffer(int iUserId, int iAnnotationCommand, const AnnotationCommand& uCommand);

    // (Re)creates the bitmap for the presenter's screen buffer. The same width and height keep
    // everything (ink, pointer, last points, acknowledgements); another size starts empty.
    static void InitBuffer(const ScreenBuffer& uScreenBuffer);

    // Reads the bitmap where it is, not a copy: fRead is called with it under the buffer's lock
    // (a WriteBuffer waits meanwhile) and must not keep the pixels beyond the call. Hands over
    // the pending acknowledgements with it, leaving none. Without a bitmap fRead is not called
    // and the pending list is left as it is.
    using BitmapReader = std::function<void(const ScreenBuffer&)>;
    static void GetBuffer(const BitmapReader& fRead, std::vector<Acknowledgement>& vAcknowledgements);

    // The point list of the record: at most 1,023 characters within m_iDataSize, cut at the
    // first NUL; pieces at ";", each piece exactly two parts at ",", each part its leading
    // decimal digits (with a sign), 0 when there are none. Malformed pieces are skipped.
    static std::vector<POINT> ReadPointList(const AnnotationCommand& uCommand);

    // The extra text of the acknowledgement (command 5) of iSequenceId.
    static std::string AcknowledgementText(int iSequenceId);

    // Palette index to blue, green, red (in the bitmap's byte order); black for other indices.
    struct Colour {
        uint8_t b = 0;
        uint8_t g = 0;
        uint8_t r = 0;
        friend bool operator==(const Colour&, const Colour&) = default;
    };
    static Colour PaletteColour(int iAnnotationColor);
};
