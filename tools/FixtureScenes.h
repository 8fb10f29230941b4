#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/RecordingWriter.h"

// Recordings made from scene descriptions: a short scene holding every packet and item kind
// (for tests), and the long recordings of the benchmarks, streamed to disk block by block.
class FixtureScenes {
public:
    using Bytes = std::vector<uint8_t>;

    struct Options {
        RecordingWriter::Header uHeader;
        int iBlocks = 2;
        int iTicksPerBlock = 10;
        int iScreenWidth = 320;
        int iScreenHeight = 240;
        uint8_t cDisplayFormat = 0;
        bool bVoice = true;
        bool bTiles = true;        // GIF, JPEG, PNG, PGF and WebP tiles, cursor, copied rectangle
        bool bScreenVideo = true;  // VP9 screen video
        int iCameras = 1;          // 'V' webcam packets with VP9, one sender per camera
        int iCameraWidth = 160;
        int iCameraHeight = 120;
        bool bChat = true;
        // Meeting-state sections in every block (camera participants, participants, snapshot).
        bool bSections = true;
        std::string sSnapshotVersion = "3.0.519";
    };

    // The first user id of the camera senders; the presenter is user 1.
    static constexpr uint16_t FIRST_CAMERA_USER = 2;

    // Screen sizes changing over and over inside ticks (hostile recordings). Each tick after
    // iQuietTicks (voice only) carries iDeltasPerTick deltas of iItemsPerDelta size items:
    // screen sizes of iWidth x iHeight and of half that, each with its viewport, alternating
    // with viewports of three quarters of their screen (counted across deltas and ticks), so
    // every item changes the viewport and every other one the screen. With bDrawInEachDelta every delta ends with a copied rectangle, so the
    // screen is drawn into in every delta. At 65,535 items a delta holds 918 KB.
    struct SizeChurnOptions {
        int iBlocks = 1;
        int iTicksPerBlock = 10;
        int iQuietTicks = 0;
        int iDeltasPerTick = 1;
        int iItemsPerDelta = 1000;
        int iWidth = 1280;
        int iHeight = 720;
        bool bDrawInEachDelta = false;
        // The drawing moves the whole screen (the delta's last screen size) 8 pixels right
        // instead of an 8 x 8 corner: work of the screen's size in every delta.
        bool bCopyWholeScreen = false;
    };
    static Bytes SizeChurn(const SizeChurnOptions& uOptions);

    // A screen changing size back and forth within one tick (hostile recordings): a tick of
    // voice only, then one tick of iDeltas deltas, each announcing a screen of iWidth x iHeight
    // and of iWidth x (iHeight - 2) by turns and drawing one pixel (a 1 x 1 PNG tile, each
    // delta one pixel further along the diagonal), then a tick of voice. The sizes lie within
    // the screen cap: every delta asks for a new screen of up to 128 MB.
    // With bCopyWholeScreen each delta copies a rectangle covering the larger screen one row
    // down instead of drawing a pixel: work of the screen's size in every delta.
    struct SizeFlipOptions {
        int iDeltas = 100;
        int iWidth = 8192;
        int iHeight = 4096;
        bool bCopyWholeScreen = false;
    };
    static Bytes SizeFlips(const SizeFlipOptions& uOptions);

    // Cursor shapes claiming a huge image (hostile recordings): a tick of voice only, then one
    // tick with one delta holding a 640 x 480 screen and iShapes cursor shapes (type 5, GIF),
    // each one colour of iSide x iSide, the last at (100, 100); then a tick of voice. Each GIF
    // of 8192 x 8192 is about 50 KB.
    struct CursorFloodOptions {
        int iShapes = 60;
        int iSide = 8192;
    };
    static Bytes CursorFlood(const CursorFloodOptions& uOptions);

    // Tiles covering the whole screen, one over the other within one tick (hostile recordings):
    // a tick of voice only, then one tick of deltas of iTilesPerDelta WebP tiles each, iTiles in
    // all, on a screen of iWidth x iHeight (its size item opens the first delta); every tile
    // covers the screen in one colour, red, green and blue by turns, so the last one is what
    // the screen shows. Then a tick of voice. Each tile is a lossless WebP of 1.3 KB at
    // 8192 x 4096, which takes a second or more to decode.
    struct CoveringTileOptions {
        int iTiles = 50;
        int iTilesPerDelta = 50;
        int iWidth = 8192;
        int iHeight = 4096;
    };
    static Bytes CoveringTiles(const CoveringTileOptions& uOptions);

    // The viewport flipping while the screen-video origin moves (hostile recordings): a tick of
    // voice only, then one tick whose first delta sets a screen of iWidth x iHeight, followed
    // by iDeltas deltas each holding a viewport (the whole screen and half of it by turns) and
    // a screen-video item without data whose origin moves one pixel along the diagonal; then a
    // tick of voice. Every delta changes the layout of the output frame and clears it.
    struct OriginFlipOptions {
        int iDeltas = 20000;
        int iWidth = 4096;
        int iHeight = 2304;
    };
    static Bytes OriginFlips(const OriginFlipOptions& uOptions);

    // PGF tiles (hostile recordings): a tick of voice only, then one tick with one delta on a
    // screen of iScreenSide x iScreenSide holding iTiles PGF tiles, each the same lossless
    // picture of iPictureSide x iPictureSide (noise, or one colour), drawn in a rectangle of
    // its own size, or of 1 x 1 when it is larger than the screen; then a tick of voice. A
    // 64 x 64 noise picture takes about 13 KB.
    struct PgfTileOptions {
        int iTiles = 1;
        int iPictureSide = 64;
        int iScreenSide = 64;
        bool bNoise = true;
    };
    static Bytes PgfTiles(const PgfTileOptions& uOptions);

    // One camera sending many frames within one tick (hostile recordings): a tick of voice
    // only, then one tick with a shared screen of 320 x 240 and iFrames webcam packets of one
    // camera (the only one of the block's camera list) of iWidth x iHeight, the first a key
    // frame (every one with bAllKeyFrames); then a tick of voice. With an announced size every
    // key frame's header claims that size instead of its own.
    struct CameraBurstOptions {
        int iFrames = 30;
        int iWidth = 160;
        int iHeight = 120;
        bool bAllKeyFrames = false;
        int iAnnouncedWidth = 0;
        int iAnnouncedHeight = 0;
    };
    static Bytes CameraBurst(const CameraBurstOptions& uOptions);

    // Cameras appearing one after another (hostile recordings): one block whose camera list
    // names iSenders camera users, shown in display format cDisplayFormat; a tick of voice and
    // a shared screen of 320 x 240, then iSenders ticks, tick k carrying one key frame of iWidth x iHeight from the k-th.
    struct CameraCrowdOptions {
        int iSenders = 200;
        int iWidth = 160;
        int iHeight = 120;
        uint8_t cDisplayFormat = 0;
    };
    static Bytes CameraCrowd(const CameraCrowdOptions& uOptions);

    // Camera lists far longer than a meeting (hostile recordings): iBlocks blocks of two ticks
    // of voice, each block's camera list holding iEntries entries of 12 bytes (empty texts),
    // their user ids counting round through 3,000 valid ones.
    static Bytes CameraListFlood(int iBlocks, int iEntries);

    static bool WriteScene(RecordingWriter& oWriter, const Options& uOptions);
    static Bytes Scene(const Options& uOptions);

    // The three meeting-state sections of a block with the presenter and iCameras camera users.
    static RecordingWriter::BlockSections Sections(uint8_t cDisplayFormat, int iCameras, const char* sVersion);

    // Benchmark recordings (seconds of meeting time at 100 ms per tick).
    // Slides 1280 x 720: a new slide of WebP, JPEG and PNG tiles every 30 s, the cursor
    // moving at every tick (bCursorMoves) or only with each new slide, voice throughout, a
    // chat line every 5 minutes.
    static bool WriteSlides(const std::string& sPath, int iSeconds = 3600, bool bCursorMoves = true);
    // Text scrolling up 20 rows per tick: a copied rectangle and a new line tile each tick.
    static bool WriteScrollingText(const std::string& sPath, int iSeconds = 600);
    // Full-motion VP9 screen video at 10 frames per second with iCameras webcams.
    static bool WriteFullMotion(const std::string& sPath, int iSeconds = 600, int iCameras = 4);

    // PGF pictures of a whole screen in 1 x 1 tiles (hostile recordings): a tick of voice only,
    // then one tick with one delta on a screen of iScreenWidth x iScreenHeight holding iTiles
    // 1 x 1 PGF tiles, each carrying the same lossless one-colour picture of the screen's size;
    // then a tick of voice.
    static Bytes ScreenPgfPicturesInTinyTiles(int iTiles, int iScreenWidth, int iScreenHeight);

    // A tile and its cover far apart in one tick (hostile recordings): a tick of voice only,
    // then one tick whose first delta makes a screen of iWidth x iHeight and draws a red WebP
    // tile of COVERED_TILE_SIDE square at 0, 0; then iSlowDeltas deltas each drawing one blue
    // PNG tile of the screen's height right of x = 2 * COVERED_TILE_SIDE; then a delta whose
    // green WebP tile covers the red one exactly; then a tick of voice.
    static constexpr int COVERED_TILE_SIDE = 64;
    struct CoverAfterSlowDeltasOptions {
        int iSlowDeltas = 40;
        int iWidth = 2048;
        int iHeight = 1024;
        // The screen is made at the tick of voice before (whose progress message then comes
        // once the screen is there): the busy tick begins with the covered tile.
        bool bScreenAtQuietTick = false;
    };
    static Bytes CoverAfterSlowDeltas(const CoverAfterSlowDeltasOptions& uOptions);
    // Drawing left out for a new screen far after it in one tick (hostile recordings): a tick of
    // voice that makes a screen of iWidth x iHeight; then one tick whose first delta draws a red
    // WebP tile of LEFT_OUT_TILE_SIDE square at 0, 0; then iSlowDeltas deltas each carrying a
    // hidden VP9 key frame of the screen's size (Vp9FrameEncoder::HideKeyFrame: decoded, never
    // shown, so the screen keeps the tile); then a delta making a new screen of iNewWidth x
    // iNewHeight with a green WebP tile of the same side at 0, 0; then a tick of voice.
    static constexpr int LEFT_OUT_TILE_SIDE = 64;
    struct NewScreenAfterSlowDeltasOptions {
        int iSlowDeltas = 20;
        int iWidth = 2048;
        int iHeight = 1024;
        int iNewWidth = 1024;
        int iNewHeight = 768;
    };
    static Bytes NewScreenAfterSlowDeltas(const NewScreenAfterSlowDeltasOptions& uOptions);
    // Blocks holding another number of ticks than the header's block duration says (hostile
    // recordings): iBlocks blocks of iTicksPerBlock ticks under a header giving
    // iHeaderDuration. Every tick carries voice and a 16 x 16 tile of a grey of its own on a
    // screen of 64 x 48, so every tick replayed makes a picture that differs from the last.
    static Bytes BlocksAgainstHeader(int iHeaderDuration, int iBlocks = 2, int iTicksPerBlock = 30);
    // A block whose header claims another number of timer packets than it holds (hostile
    // recordings): iBlocks blocks of iTicksPerBlock ticks, as BlocksAgainstHeader makes them
    // under a header that agrees, but block iClaimingBlock's T says iClaimedTicks (every
    // block's when iClaimingBlock is -1).
    struct BlockClaimingTicksOptions {
        int iClaimedTicks = 0;
        int iClaimingBlock = 1;
        int iBlocks = 3;
        int iTicksPerBlock = 30;
    };
    static Bytes BlockClaimingTicks(const BlockClaimingTicksOptions& uOptions);
    // Content of every kind at every tick, none of it decodable (hostile recordings): one block
    // of iTicks ticks on a screen of 64 x 48 (announced at the first tick), each tick carrying a
    // 16 x 16 PNG tile of a grey of its own at 0, 0, a VP9 frame of the block's one camera
    // (160 x 120, a key frame first) and a voice packet; but every tile and camera frame has
    // its first 8 bytes set to 0xFF (no PNG signature, no VP9 frame marker: both refused) and
    // every voice packet is one zero byte (it decodes to nothing). The timer packets stay
    // whole, and so does the content of tick iWholeTick (none with -1).
    struct DamagedContentOptions {
        int iTicks = 30;
        int iWholeTick = -1;
    };
    static Bytes DamagedContent(const DamagedContentOptions& uOptions);

    // A recording that opens with one screenshot of its whole screen (hostile recordings: its
    // first picture takes long to draw): iQuietTicks ticks of voice only (of nothing at all
    // without bQuietVoice), then iSmallTicks ticks
    // each making a screen of 320 x 180 and drawing a JPEG tile of a gradient over it, then one
    // tick whose one delta makes a screen of iWidth x iHeight and draws one JPEG tile of a
    // gradient covering it, then iTicksAfter ticks of voice.
    struct OpeningScreenshotOptions {
        int iWidth = 3840;
        int iHeight = 2160;
        int iQuietTicks = 0;
        bool bQuietVoice = true;
        // The quiet ticks' voice packets are one byte each: packets that decode to nothing.
        bool bQuietVoiceUndecodable = false;
        int iSmallTicks = 0;
        int iTicksAfter = 3;
    };
    static Bytes OpeningScreenshot(const OpeningScreenshotOptions& uOptions);

    // One camera whose window goes for a block and comes back: iBlocks blocks of iTicksPerBlock
    // ticks of voice, a shared screen announced at each block's first tick (320 x 240 in even
    // blocks, 256 x 240 in odd ones, so each block is laid out anew), and one webcam frame of
    // iWidth x iHeight at every tick, only the very first a key frame (as a webcam's stream in
    // a recording). The camera stays in every block's camera list, but the list of block
    // iHiddenBlock says it is not displayed (none with -1: the same recording, always shown).
    struct CameraHiddenOptions {
        int iBlocks = 3;
        int iTicksPerBlock = 8;
        int iHiddenBlock = 1;
        int iWidth = 160;
        int iHeight = 120;
    };
    static Bytes CameraHiddenForABlock(const CameraHiddenOptions& uOptions);

    // One camera's frames stating a picture larger than their data (hostile recordings): a tick
    // of voice only, then one tick with a shared screen of 320 x 240 and the camera's key frame
    // of iWidth x iHeight followed by iFrames packets, then a tick of voice. eKind says what each
    // packet is, all made from the encoder's own output with the stated size patched in:
    // INTER, an inter frame of half the size (which states its size itself, no reference having
    // it) claiming iAnnouncedWidth x iAnnouncedHeight; SUPERFRAME, a key frame marked as such
    // of iWidth x iHeight joined in one superframe with a second key frame claiming the
    // announced size (the size read from the packet's first frame passes).
    struct CameraOversizedOptions {
        enum class Kind { INTER, SUPERFRAME };
        Kind eKind = Kind::INTER;
        int iFrames = 1;
        int iWidth = 1024;
        int iHeight = 1024;
        int iAnnouncedWidth = 8192;
        int iAnnouncedHeight = 8192;
    };
    static Bytes CameraOversizedFrames(const CameraOversizedOptions& uOptions);

    // One camera's packets holding frames that state a picture larger than their data in forms
    // that a reader finding the frames otherwise than libvpx passed over (hostile recordings):
    // a tick of voice only, then one tick with a shared screen of 320 x 240, the camera's key
    // frame of iWidth x iHeight and iPackets packets of the form eForm, then a tick of voice.
    // Every frame is a key frame of the encoder's own of iWidth x iHeight (about 100 bytes at
    // 16 x 16), the one stating iAnnouncedWidth x iAnnouncedHeight patched; the superframe
    // indexes give each size in four bytes:
    // ONE_FRAME_WHOLE_PACKET, a frame stating the size under an index of one frame whose size
    // is the whole packet, index included (libvpx decodes it: a frame may run into the index);
    // LAST_FRAME_TAKES_INDEX, a frame of its own size and one stating the size, the index giving
    // the second the index's bytes as well; INDEX_NOT_ADDING_UP, a frame stating the size listed
    // as two frames, the first running into the index and the second its last byte (libvpx
    // decodes the first, then fails on the second); TWO_STATING_WITHOUT_INDEX, two frames
    // stating the size one after the other, without an index; STATING_AFTER_FIRST_WITHOUT_INDEX,
    // a frame of its own size followed by one stating the size, without an index (libvpx alone
    // decodes the second where the first one's data ends).
    struct CameraStatedSizeOptions {
        enum class Form {
            ONE_FRAME_WHOLE_PACKET,
            LAST_FRAME_TAKES_INDEX,
            INDEX_NOT_ADDING_UP,
            TWO_STATING_WITHOUT_INDEX,
            STATING_AFTER_FIRST_WITHOUT_INDEX,
        };
        Form eForm = Form::ONE_FRAME_WHOLE_PACKET;
        int iPackets = 5;
        int iWidth = 16;
        int iHeight = 16;
        int iAnnouncedWidth = 16384;
        int iAnnouncedHeight = 16384;
    };
    static Bytes CameraStatedSizes(const CameraStatedSizeOptions& uOptions);

    // Screen video stating a picture larger than its data (hostile recordings): a tick of voice
    // only, then one tick whose first delta (a still one) makes a screen of iWidth x iHeight
    // and carries the screen video's key frame, followed by iFrames deltas each carrying a
    // frame stating iAnnouncedWidth x iAnnouncedHeight, then a tick of voice. eKind says what
    // each frame is, made from the encoder's own output: INTRA_ONLY, an intra-only frame made
    // from a key frame (Vp9FrameEncoder::IntraOnlyFrame); INTER, an inter frame of half the
    // size (which states its size itself, no reference having it) with the size patched.
    struct ScreenVideoStatedSizeOptions {
        // SUPERFRAME_OF_EIGHT: each frame after the first is a superframe of eight copies of a
        // key frame of the screen's size, the first seven hidden (eight whole decodes in one
        // packet, stating nothing beyond the screen; the announced size is not used).
        enum class Kind { INTRA_ONLY, INTER, SUPERFRAME_OF_EIGHT };
        Kind eKind = Kind::INTRA_ONLY;
        int iFrames = 1;
        int iWidth = 1024;
        int iHeight = 1024;
        int iAnnouncedWidth = 16384;
        int iAnnouncedHeight = 16384;
    };
    static Bytes ScreenVideoStatedSizes(const ScreenVideoStatedSizeOptions& uOptions);

    // One camera repeating its picture many times within one tick (hostile recordings): a tick
    // of voice only, then one tick with a shared screen of 320 x 240, the camera's key frame of
    // iWidth x iHeight and iFrames one-byte frames each showing that picture again (the header
    // of a shown-existing frame, written by hand: nothing to encode), then a tick of voice.
    struct CameraRepeatOptions {
        int iFrames = 30;
        int iWidth = 4096;
        int iHeight = 4096;
    };
    static Bytes CameraRepeats(const CameraRepeatOptions& uOptions);

    // Many cameras sending a large key frame in the same tick (hostile recordings): a tick of
    // voice and a shared screen of 320 x 240 (so the cameras have their windows before their
    // frames come, and those are decoded ahead while the first tick is handed over), then a
    // tick with iFramesEach key frames of iSide x iSide from each of iCameras camera users (the
    // same frame, encoded once), then a tick of voice. Every camera is in the block's camera
    // list, displayed (a window each) with bWindows, else listed without a window.
    struct CameraKeyFrameOptions {
        int iCameras = 30;
        int iFramesEach = 1;
        int iSide = 4096;
        bool bWindows = false;
        // What each packet carries: one key frame; a superframe of a hidden 12-bit 4:4:4 key
        // frame and seven hidden intra-only frames of it, each refreshing one more reference
        // slot (eight reference pictures of their own, no picture coming out); or a superframe
        // of eight copies of the key frame, the first seven hidden (eight whole decodes in one
        // packet, its last picture shown).
        enum class Form { KEY_FRAME, EIGHT_HIDDEN_12_BIT_444_REFERENCES, SUPERFRAME_OF_EIGHT };
        Form eForm = Form::KEY_FRAME;
    };
    static Bytes CameraKeyFramesAtOnce(const CameraKeyFrameOptions& uOptions);

    // Screen video far larger than its screen (hostile recordings): one block of iFrames + 1
    // ticks of voice; the first sets a screen of iScreenWidth x iScreenHeight, each after it
    // carries one frame of screen video of iVideoSide x iVideoSide (a gradient moving a little,
    // the first a key frame). At 8192 x 8192 a frame takes seconds to encode.
    struct LargeScreenVideoOptions {
        int iFrames = 4;
        int iVideoSide = 8192;
        int iScreenWidth = 4096;
        int iScreenHeight = 2304;
    };
    static Bytes LargeScreenVideo(const LargeScreenVideoOptions& uOptions);
};
