#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct vpx_codec_ctx;

// The frames libvpx will decode from one packet, found as libvpx finds them, and the picture
// size each one's header states, read before libvpx sees the packet. libvpx sizes its block
// tables for the size a frame states (hundreds of megabytes and seconds of work at
// 16384 x 16384) before it asks for the picture's buffer, so the bounded buffer pool
// (VpxFrameBufferPool) alone comes too late: a frame stating more than its decoder accepts is
// refused here, whatever its kind.
//
// VP8 carries one frame a packet. A VP9 packet may end in a superframe index: a marker byte at
// both ends, between them each frame's size; libvpx then decodes every frame the index lists,
// one after the other from the start of the packet. Without an index libvpx decodes the frame
// at the start and goes on with any frame that follows it, but where that first frame ends is
// known only by decoding it: no reader can find the frame after it. Such a packet is therefore
// handed to libvpx as one frame (Admit), and every frame libvpx decodes is one read here.
//
// A superframe's frames may also be handed to libvpx one at a time (AdmitFrames, FrameToDecode),
// each with an index of its own: libvpx decodes each exactly as it decodes the frames of the
// whole packet, one after the other, and its owner can look at Stop between them instead of
// waiting for eight large frames in one call. DecodeFrames is that loop, for both decoders that
// use it (the screen video's and the cameras').
//
// A VP9 frame handed over with an index of its own is decoded within the bytes the index gives
// it, and libvpx never says where its decode ended. Given the same frame as a packet without an
// index, it goes on from there (past zero bytes, the encoder's padding) and refuses what follows
// as a frame. So damage that makes the decode of the last tile end early (bytes written over
// the middle of a key frame) would pass unseen; WatchReads lets it be seen.
class VpxFrameSizeReader {
public:
    // The codec numbers of the decoders that use it.
    enum { CODEC_VP8 = 0, CODEC_VP9 = 1 };

    enum class Kind {
        KEY,                   // states its size
        INTRA_ONLY,            // states its size
        INTER_OWN_SIZE,        // an inter frame stating a size of its own
        INTER_REFERENCE_SIZE,  // an inter frame taking a reference's size: states none
        SHOW_EXISTING,         // shows a frame decoded before: states none
        // Its header ends too early or holds what libvpx refuses before it sizes anything
        // (a wrong marker or sync code, an unsupported colour format): libvpx judges it.
        UNREADABLE,
    };

    struct Frame {
        size_t iOffset = 0;
        size_t iLength = 0;
        Kind eKind = Kind::UNREADABLE;
        uint32_t uWidth = 0;  // the stated size (StatesSize)
        uint32_t uHeight = 0;
        // The depth and chroma of the pictures it makes (StatesFormat): a key frame says them,
        // an intra-only frame too (in profile 0 without a word: 8-bit 4:2:0); any other frame
        // decodes at its stream's. The shifts are those of the chroma planes' sides (1: half).
        uint32_t uBitDepth = 8;
        uint32_t uChromaShiftX = 1;
        uint32_t uChromaShiftY = 1;
        bool StatesSize() const {
            return eKind == Kind::KEY || eKind == Kind::INTRA_ONLY || eKind == Kind::INTER_OWN_SIZE;
        }
        bool StatesFormat() const { return eKind == Kind::KEY || eKind == Kind::INTRA_ONLY; }
        // The bytes four pixels of its pictures take in libvpx's buffers: 6 at 8-bit 4:2:0, 24
        // at 12-bit 4:4:4 (libvpx keeps every sample beyond 8 bits in two bytes).
        uint32_t BytesPerFourPixels() const;
    };

    // The largest picture the frames of a stream stated so far, each side, in the fullest format
    // they stated (a stream may change both at a key or intra-only frame while its references
    // keep the earlier ones): what its decoder sizes its pictures and tables by.
    struct Stated {
        uint32_t uWidth = 0;
        uint32_t uHeight = 0;
        uint32_t uBytesPerFourPixels = 6;  // 8-bit 4:2:0 until a frame states otherwise
        // The frames of a packet of iCodec, found as libvpx finds them; a packet libvpx refuses
        // whole changes nothing.
        void Add(int iCodec, const uint8_t* sData, size_t iLength);
        bool Any() const { return uWidth > 0 && uHeight > 0; }
    };

    struct Packet {
        std::vector<Frame> vFrames;
        bool bIndexed = false;  // a superframe index lists the frames
        // Why libvpx may not be given the packet at all (null: it may), and where.
        const char* sRefused = nullptr;
        size_t iRefusedAt = 0;
    };

    // Reads a packet of iCodec (CODEC_VP8, anything else VP9). False when the packet is
    // refused whole (rPacket.sRefused says why): it is empty, or its superframe index is one
    // libvpx refuses (a marker without its twin, longer than the packet) or does not add up (a
    // frame of no bytes, sizes not summing to the bytes before the index: libvpx would decode
    // frames running into the index, or stop at one running past the end after decoding the
    // ones before it).
    static bool Read(int iCodec, const uint8_t* sData, size_t iLength, Packet& rPacket);
    // The header of one frame: its kind and stated size.
    static Frame ReadFrame(int iCodec, const uint8_t* sData, size_t iLength);

    // sOwner names the decoder in the log, sSubject what it decodes ("user 3").
    VpxFrameSizeReader(int iCodec, uint32_t uMaxWidth, uint32_t uMaxHeight, const char* sOwner,
                       std::string sSubject);
    VpxFrameSizeReader(const VpxFrameSizeReader&) = delete;
    VpxFrameSizeReader& operator=(const VpxFrameSizeReader&) = delete;

    // The longest packet Admit takes: libvpx takes 32-bit lengths, the index included.
    static constexpr size_t MAX_PACKET_BYTES = 0xFFFFFFFFu - 6;

    // What libvpx is to decode for the packet, and its length: the packet itself, or for a VP9
    // packet without an index a copy with an index of one frame, the whole packet, appended
    // (libvpx decodes that frame exactly as it would have, and nothing behind it). Null, with
    // the reason logged once, when the packet is refused or one of its frames states a picture
    // beyond the maxima. Valid until the next call.
    const uint8_t* Admit(const uint8_t* sData, size_t iLength, size_t& rAdmittedLength);
    // As Admit, for a packet libvpx is to be given frame by frame: false, with the reason logged
    // once, where Admit refuses; else rPacket lists the frames libvpx decodes of it (for VP8 and
    // a VP9 packet without an index one, the whole packet).
    bool AdmitFrames(const uint8_t* sData, size_t iLength, Packet& rPacket);
    // What libvpx is to decode for frame i of a packet AdmitFrames took (sData, rPacket as
    // given to it), and its length: a VP9 frame as a copy with an index of one frame (libvpx
    // decodes it as it decodes that frame of the whole packet, and nothing behind it), VP8's
    // packet as it is. Valid until the next call.
    const uint8_t* FrameToDecode(const uint8_t* sData, const Packet& rPacket, size_t i, size_t& rLength);

    // How DecodeFrames left a packet.
    enum class Decoded {
        WHOLE,    // libvpx took every frame
        STOPPED,  // the stop check said true between two frames: the frames after them were left
        REFUSED,  // libvpx refused a frame (logged once, with libvpx's reason): the rest were left
    };
    // Hands the frames of a packet AdmitFrames took (sData, rPacket as given to it) to pDecoder,
    // one call each (FrameToDecode), fStopped (may be empty) asked between two frames; the
    // stop is logged with how far the packet got. rFramesDecoded: the frames libvpx took.
    Decoded DecodeFrames(vpx_codec_ctx* pDecoder, const uint8_t* sData, const Packet& rPacket,
                         const std::function<bool()>& fStopped, size_t& rFramesDecoded);
    // Whether libvpx says the last picture it gave (vpx_codec_get_frame) is corrupt: decoded
    // from damaged data, or from a reference that was. Logged once for a run of such pictures
    // (every picture decoded against a damaged reference is one).
    bool PictureCorrupt(vpx_codec_ctx* pDecoder);

    // Watches which bytes of each VP9 frame DecodeFrames hands pDecoder libvpx reads (through
    // its decryption hook, which copies them unchanged): set on a new decoder before its first
    // frame, by the reader that decodes for it, which outlives it. False (logged) when libvpx
    // refuses it, or for VP8, whose decoder judges no bytes after a frame.
    bool WatchReads(vpx_codec_ctx* pDecoder);
    // A frame of the last DecodeFrames (watched) was decoded without reading bytes it carries
    // beyond zero padding: libvpx would refuse it as a packet of its own, so it counts as
    // damaged, though decoded (logged). libvpx reads up to nine bytes ahead of where it decodes
    // (its bool decoder's window and a byte), and a frame that is all header (one showing a
    // picture decoded before) is read whole with the first 80 bytes of any frame: a decode
    // ending short within those is not seen. A frame libvpx decodes whole as a packet of its own
    // never counts: only zeros follow where its decode ends.
    bool EndedShortInLastDecode() const { return m_bEndedShort; }

    // The bytes of a one-frame superframe index for a frame of iLength bytes (at most
    // 0xFFFFFFFF), appended to rData.
    static void AppendOneFrameIndex(std::vector<uint8_t>& rData, size_t iLength);

private:
    // What the decryption hook notes of the frame being decoded. The frame's place is set before
    // each decode; the furthest byte read is written by every thread libvpx decodes on. libvpx
    // reads a frame's first bytes at once for its header, as many as a header may take, however
    // few it does: only where nothing else was read do they tell where the decode ended.
    struct ReadWatch {
        uintptr_t uBegin = 0;
        uintptr_t uEnd = 0;
        std::atomic<uintptr_t> uFurthest {0};        // past the header
        std::atomic<uintptr_t> uHeaderFurthest {0};  // reads from the frame's first byte
    };
    // libvpx's decryption hook: copies the bytes and notes how far into the frame they reach.
    static void NoteRead(void* pWatch, const unsigned char* pInput, unsigned char* pOutput, int iCount);
    // After a watched decode of frame i (its bytes at pFrame): whether bytes not zero lie after
    // the furthest one read (logged).
    bool EndsShort(const uint8_t* pFrame, const Packet& rPacket, size_t i);

    const int m_iCodec;
    const uint32_t m_uMaxWidth;
    const uint32_t m_uMaxHeight;
    const char* const m_sOwner;
    const std::string m_sSubject;
    // The copy of the last packet or frame handed to libvpx with its index (its storage kept).
    std::vector<uint8_t> m_vWithIndex;
    bool m_bCorruptLogged = false;  // the pictures since the last sound one were said to be corrupt
    bool m_bWatching = false;  // WatchReads was set on the decoder
    bool m_bEndedShort = false;
    ReadWatch m_uWatch;
};
