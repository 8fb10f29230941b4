/*
 * Builds synthetic meeting recordings, some as bytes in memory and some streamed to a file, with
 * encoded voice, screen tiles, screen video, camera video and chat. Each builder drives a
 * RecordingWriter in one order: open, header, then for each block BeginBlock, its ticks and
 * EndBlock, and finally Memory or Close. A tick starts with a timer packet, and whatever is
 * written before the next timer packet belongs to it. Sections supplies the participant and camera
 * lists at the head of a block, so the user ids in video packets must match the ones it hands out.
 * OneBusyTick and WriteLongRecording own that loop for the builders that pass them callbacks; the
 * others write it out. Where a builder reports failure, it does so with empty bytes or false.
 */
#include "tools/FixtureScenes.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>

#include "support/CameraParticipant.h"
#include "support/Participant.h"
#include "tools/FixtureBytes.h"
#include "tools/MeetingStateWriter.h"
#include "tools/ScreenDeltaBuilder.h"
#include "tools/SpeexToneEncoder.h"
#include "tools/TestPattern.h"
#include "tools/TileEncoder.h"
#include "tools/Vp9FrameEncoder.h"

namespace {

// Has to stay outside the run of ids that starts at FIRST_CAMERA_USER, or two entries of the
// participant list would carry the same id.
constexpr uint16_t PRESENTER_USER = 1;
// Passed with each webcam packet built here. The argument after it in those calls is 1 for packets
// made of key frames and 0 for the rest.
constexpr uint16_t WEBCAM_IMAGE_COMMAND = 250;
// With TICK_MS this makes a block of 100 x 100 ms = 10 s. WriteFullMotion writes its key-frame
// interval as a plain 100, so a change here has to be repeated there to keep a key frame at the
// start of each block.
constexpr int TICKS_PER_BLOCK = 100;
constexpr int TICK_MS = 100;

// Voice for long recordings: a few seconds of tone encoded once and played round.
class VoiceLoop {
public:
    // iPackets must be at least 1, because Next divides by the number of packets. The encoder is
    // local: once the packets are made, nothing more is encoded however long the recording gets.
    explicit VoiceLoop(int iPackets) {
        SpeexToneEncoder oEncoder(330.0);
        for (int i = 0; i < iPackets; ++i)
            m_oPackets.push_back(oEncoder.NextPacket());
    }
    // The counter runs on and the remainder picks the packet: with 50 packets the 51st call has
    // m_iNext at 50 and returns packet 0 again. The reference stays valid as long as the loop
    // object, since the vector doesn't change after construction.
    const FixtureBytes::Bytes& Next() { return m_oPackets[m_iNext++ % m_oPackets.size()]; }

private:
    std::vector<FixtureBytes::Bytes> m_oPackets;
    size_t m_iNext = 0;
};

// A picture cut into tiles, each encoded with the codec its position picks.
void AddTiledPicture(ScreenDeltaBuilder& oDelta, const TestPattern::Picture& oPicture, int iWidth, int iHeight,
                     int iTileWidth, int iTileHeight, const std::vector<uint16_t>& oTypes, int iOriginX = 0,
                     int iOriginY = 0) {
    // Counts tiles row by row across the whole picture and isn't reset at a new row, so the codec
    // sequence carries on from one row to the next.
    int iTile = 0;
    for (int y = 0; y < iHeight; y += iTileHeight) {
        for (int x = 0; x < iWidth; x += iTileWidth, ++iTile) {
            // Tiles in the last column and row are cut to what is left of the picture. A width of
            // 100 with tiles of 34 gives columns at 0, 34 and 68, the last one 32 wide.
            int w = std::min(iTileWidth, iWidth - x), h = std::min(iTileHeight, iHeight - y);
            TestPattern::Picture oTile = TestPattern::Crop(oPicture, iWidth, x, y, w, h);
            // The list is used in turn and must not be empty, as its size is the divisor. Twelve
            // tiles in four columns with {14, 1, 2, 14} give the first and last column type 14,
            // the second type 1 and the third type 2.
            uint16_t hType = oTypes[size_t(iTile) % oTypes.size()];
            FixtureBytes::Bytes oData;
            // The type number goes into the delta next to the data, so number and encoder must
            // agree. A number without a case of its own is written with WebP data; the callers
            // here use 14 for that.
            switch (hType) {
            case 0: oData = TileEncoder::EncodeGif(oTile.data(), w, h); break;
            case 1: oData = TileEncoder::EncodeJpeg(oTile.data(), w, h); break;
            case 2: oData = TileEncoder::EncodePng(oTile.data(), w, h); break;
            case 11: oData = TileEncoder::EncodePgf(oTile.data(), w, h); break;
            default: oData = TileEncoder::EncodeWebP(oTile.data(), w, h); break;
            }
            // The origin shifts only the place on the screen. Cropping works in the picture's own
            // coordinates, which lets a small picture be put anywhere.
            oDelta.AddTile(hType, int16_t(iOriginX + x), int16_t(iOriginY + y), uint16_t(w), uint16_t(h), oData);
        }
    }
}

// Sets just the tick length and the ticks per block, which have to match the loop in
// WriteLongRecording. The other header fields keep their defaults.
RecordingWriter::Header LongHeader() {
    RecordingWriter::Header uHeader;
    uHeader.iTimerInterval = TICK_MS;
    uHeader.iBlockDurationInTimer = TICKS_PER_BLOCK;
    return uHeader;
}

}  // namespace

// Builds the camera list and the participant list side by side, so that each camera appears in
// both under the same user id, name and uid. The presenter is only in the participant list. With
// iCameras at 0 the camera list is written from an empty vector and the presenter is alone.
RecordingWriter::BlockSections FixtureScenes::Sections(uint8_t cDisplayFormat, int iCameras, const char* sVersion) {
    RecordingWriter::BlockSections uSections;
    uSections.cDisplayFormat = cDisplayFormat;
    std::vector<CameraParticipant> oCameras;
    std::vector<Participant> oParticipants;
    Participant uPresenter;
    uPresenter.m_iUserId = PRESENTER_USER;
    uPresenter.m_iUserType = 0x01 | 0x04;  // host and presenter
    uPresenter.SetUserName("Presenter");
    uPresenter.SetUserUid("uid-presenter");
    oParticipants.push_back(uPresenter);
    for (int i = 0; i < iCameras; ++i) {
        // Camera i gets id FIRST_CAMERA_USER + i. The builders that write webcam packets compute
        // the same sum, which is what ties a packet to its entry here.
        uint16_t hUser = uint16_t(FIRST_CAMERA_USER + i);
        std::string sName = "Camera " + std::to_string(i + 1);
        std::string sUid = "uid-camera-" + std::to_string(i + 1);
        CameraParticipant uCamera;
        uCamera.m_hUserId = hUser;
        uCamera.SetName(sName.c_str());
        uCamera.SetUserUid(sUid.c_str());
        // Exactly one camera, the first, has the spotlight.
        uCamera.m_bIsSpotLight = i == 0;
        oCameras.push_back(uCamera);
        Participant uAttendee;
        uAttendee.m_iUserId = hUser;
        uAttendee.m_iUserType = 0x02 | 0x08;  // attendee and viewer
        uAttendee.SetUserName(sName.c_str());
        uAttendee.SetUserUid(sUid.c_str());
        uAttendee.m_bCameraOn = true;
        oParticipants.push_back(uAttendee);
    }
    uSections.oCameraParticipants = MeetingStateWriter::WriteCameraParticipantList(oCameras);
    uSections.oParticipants = MeetingStateWriter::WriteParticipantList(oParticipants);
    uSections.oSessionState = MeetingStateWriter::WriteSessionState(sVersion);
    return uSections;
}

// Writes the header and all blocks to a writer the caller has already opened. It returns false at
// the first failure it checks for, leaving what was written so far in the writer, so the caller
// must drop the result then.
bool FixtureScenes::WriteScene(RecordingWriter& oWriter, const Options& uOptions) {
    const int W = uOptions.iScreenWidth, H = uOptions.iScreenHeight;
    if (!oWriter.WriteHeader(uOptions.uHeader))
        return false;
    SpeexToneEncoder oVoice(440.0);
    Vp9FrameEncoder oScreenVideo;
    // The screen encoder is initialised only when it will be used, so a size the encoder refuses
    // does no harm to a scene without screen video.
    if (uOptions.bScreenVideo && !oScreenVideo.Init(W, H))
        return false;
    std::vector<std::unique_ptr<Vp9FrameEncoder>> oCameras;
    // One encoder for each camera: inter frames are predicted from earlier frames of the same
    // stream, so with a shared encoder one camera's frames would refer to another camera's
    // pictures.
    for (int c = 0; c < uOptions.iCameras; ++c) {
        oCameras.push_back(std::make_unique<Vp9FrameEncoder>());
        if (!oCameras.back()->Init(uOptions.iCameraWidth, uOptions.iCameraHeight))
            return false;
    }
    // One sequence of ids serves both the tile deltas and the screen video deltas of a tick. It is
    // 16 bits wide and goes from 65535 back to 0.
    uint16_t hDeltaId = 0;
    // Runs on across blocks, unlike t. The tests for tick 0 therefore hold once in the whole
    // recording: later blocks repeat neither the screen size nor the full slide, and no key frame
    // is requested in them.
    int iTick = 0;
    for (int b = 0; b < uOptions.iBlocks; ++b) {
        // Without sections a block carries just the display format, and its three lists stay
        // empty.
        oWriter.BeginBlock(uOptions.bSections ? Sections(uOptions.cDisplayFormat, uOptions.iCameras,
                                                         uOptions.sSnapshotVersion.c_str())
                                              : RecordingWriter::BlockSections {uOptions.cDisplayFormat, {}, {}, {}});
        for (int t = 0; t < uOptions.iTicksPerBlock; ++t, ++iTick) {
            oWriter.Timer();
            if (uOptions.bVoice)
                oWriter.Voice(oVoice.NextPacket());
            // Tile changes follow a cycle of four ticks after the full slide at tick 0: ticks 1,
            // 5, 9 copy a rectangle, ticks 2, 6, 10 set viewport and cursor, ticks 3, 7, 11 add a
            // small tile, and ticks 4, 8, 12 add nothing.
            if (uOptions.bTiles) {
                ScreenDeltaBuilder oDelta;
                bool bStill = iTick == 0;
                if (iTick == 0) {
                    oDelta.AddScreenSize(uint16_t(W), uint16_t(H), uint16_t(W), uint16_t(H));
                    TestPattern::Picture oCursor = TestPattern::Cursor(16);
                    oDelta.AddCursorShape(int16_t(W / 2), int16_t(H / 2), 16, 16,
                                          TileEncoder::EncodePng(oCursor.data(), 16, 16));
                    TestPattern::Picture oSlide = TestPattern::Slide(W, H, 0);
                    // Rounding the tile size up keeps the grid to at most three columns and two
                    // rows. For 640 x 480 the tiles are 214 x 240 with a last column of 212, which
                    // makes six tiles, so each of the five codecs is used and the first one twice.
                    AddTiledPicture(oDelta, oSlide, W, H, (W + 2) / 3, (H + 1) / 2, {0, 1, 2, 11, 14});
                } else if (iTick % 4 == 1) {
                    oDelta.AddCopyRect(0, 0, uint16_t(W), uint16_t(H / 2), 0, -8);
                } else if (iTick % 4 == 2) {
                    oDelta.AddViewport(uint16_t(W), uint16_t(H));
                    // The cursor moves right by 4 pixels from one such tick to the next, as iTick
                    // itself is the offset.
                    oDelta.AddCursorPosition(int16_t(W / 2 + iTick), int16_t(H / 2));
                } else if (iTick % 4 == 3) {
                    // A small tile of the next codec in turn along the bottom edge.
                    const int TW = std::min(64, W), TH = std::min(32, H);
                    // Reached at ticks 3, 7, 11, 15 and 19, whose remainders by 5 are 3, 2, 1, 0
                    // and 4. The types come out as 11, 2, 1, 0 and 14, so every codec gets its
                    // turn although only one tick in four comes here.
                    static const uint16_t oTypes[] = {0, 1, 2, 11, 14};
                    TestPattern::Picture oTile = TestPattern::Slide(TW, TH, iTick);
                    // Tile size and picture size are equal, so this adds a single tile. The
                    // remainder keeps its left edge between 0 and W - TW: for a width of 640 that
                    // is 0 to 576, and the tile ends at the right edge at the latest.
                    AddTiledPicture(oDelta, oTile, TW, TH, TW, TH, {oTypes[iTick % 5]}, iTick % (W - TW + 1), H - TH);
                }
                // On the idle tick of the cycle nothing is written and no id is used up, so the
                // ids have no gaps.
                if (oDelta.ItemCount())
                    oWriter.ScreenDelta(oDelta.Build(bStill, hDeltaId++));
            }
            if (uOptions.bScreenVideo) {
                Vp9FrameEncoder::Frame uFrame;
                TestPattern::Picture oPicture = TestPattern::Gradient(W, H, iTick);
                if (!oScreenVideo.Encode(oPicture.data(), iTick == 0, uFrame))
                    return false;
                ScreenDeltaBuilder oDelta;
                // With tiles on, the tile delta written just before in this tick has already set
                // the screen size. Without them this is the first delta of the recording and has
                // to bring the size itself.
                if (!uOptions.bTiles && iTick == 0)
                    oDelta.AddScreenSize(uint16_t(W), uint16_t(H), uint16_t(W), uint16_t(H));
                oDelta.AddScreenVideo(0, 0, uFrame.m_oData);
                // The key-frame flag travels as the still flag of the delta.
                oWriter.ScreenDelta(oDelta.Build(uFrame.m_bKeyFrame, hDeltaId++));
            }
            for (int c = 0; c < uOptions.iCameras; ++c) {
                Vp9FrameEncoder::Frame uFrame;
                TestPattern::Picture oPicture =
                    TestPattern::Camera(uOptions.iCameraWidth, uOptions.iCameraHeight, c, iTick);
                // Only the first frame is requested as a key frame, so a camera's later frames can
                // be decoded only after the ones before them.
                if (!oCameras[size_t(c)]->Encode(oPicture.data(), iTick == 0, uFrame))
                    return false;
                oWriter.Video(FixtureBytes::WebcamPacket(uint16_t(FIRST_CAMERA_USER + c), WEBCAM_IMAGE_COMMAND,
                                                         uFrame.m_bKeyFrame ? 1 : 0, "", uFrame.m_oData));
            }
            // One message in each block, at its middle tick: tick 5 of 10, or tick 0 when the
            // block has a single tick.
            if (uOptions.bChat && t == uOptions.iTicksPerBlock / 2)
                oWriter.Chat(FixtureBytes::ChatText("Ann", "Block " + std::to_string(b)));
        }
        if (!oWriter.EndBlock())
            return false;
    }
    return true;
}

// Runs WriteScene against memory. Empty bytes mean that it failed; a partly written recording
// isn't handed out.
FixtureScenes::Bytes FixtureScenes::Scene(const Options& uOptions) {
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    if (!WriteScene(oWriter, uOptions))
        return {};
    return oWriter.Memory();
}

// Sends size changes at a high rate. The items go through a cycle of four: full screen size, a
// viewport of three quarters of it, half the screen size, a viewport of three quarters of that.
// For 1920 x 1080 these are 1920 x 1080, 1440 x 810, 960 x 540 and 720 x 405.
FixtureScenes::Bytes FixtureScenes::SizeChurn(const SizeChurnOptions& u) {
    RecordingWriter::Header uHeader;
    uHeader.iBlockDurationInTimer = u.iTicksPerBlock;
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    oWriter.WriteHeader(uHeader);
    SpeexToneEncoder oVoice(440.0);
    uint16_t hDeltaId = 0;
    const uint16_t W = static_cast<uint16_t>(u.iWidth), H = static_cast<uint16_t>(u.iHeight);
    // Counted across deltas and ticks: the sizes alternate from one delta to the next as well.
    int64_t iItem = 0;
    for (int b = 0, iTick = 0; b < u.iBlocks; ++b) {
        oWriter.BeginBlock(Sections(0, 0, "3.0.519"));
        for (int t = 0; t < u.iTicksPerBlock; ++t, ++iTick) {
            oWriter.Timer();
            oWriter.Voice(oVoice.NextPacket());
            // The quiet ticks are tested inside the loop condition, against the tick count of the
            // whole recording. They still get their timer and voice packets, but no delta.
            for (int d = 0; iTick >= u.iQuietTicks && d < u.iDeltasPerTick; ++d) {
                ScreenDeltaBuilder oDelta;
                uint16_t hScreenWidth = W, hScreenHeight = H;
                for (int i = 0; i < u.iItemsPerDelta; ++i, ++iItem) {
                    const bool bFull = iItem % 4 < 2;
                    // Halving rounds an odd size down. The products with 3 below are computed as
                    // int, so a large 16-bit side doesn't wrap before the division.
                    const uint16_t w = bFull ? W : W / 2, h = bFull ? H : H / 2;
                    if (iItem % 2 == 0) {
                        oDelta.AddScreenSize(w, h, w, h);
                        hScreenWidth = w, hScreenHeight = h;
                    } else {
                        oDelta.AddViewport(static_cast<uint16_t>(w * 3 / 4), static_cast<uint16_t>(h * 3 / 4));
                    }
                }
                // The rectangle starts 8 pixels in and is 8 narrower than the screen, so it ends
                // at the right edge of the size set last in this delta. The small variant copies
                // just 8 x 8 pixels, which keeps drawing cheap while still making each delta draw
                // something.
                if (u.bDrawInEachDelta && u.bCopyWholeScreen)
                    oDelta.AddCopyRect(8, 0, static_cast<uint16_t>(hScreenWidth - 8), hScreenHeight, 8, 0);
                else if (u.bDrawInEachDelta)
                    oDelta.AddCopyRect(0, 0, 8, 8, 8, 0);
                // The first delta of each tick is marked still, the others are not. Ids run on
                // through all ticks and wrap at 16 bits.
                oWriter.ScreenDelta(oDelta.Build(d == 0, hDeltaId++));
            }
        }
        oWriter.EndBlock();
    }
    return oWriter.Memory();
}

namespace {

// A recording of three ticks, each with a voice packet: the middle one also carries fTick's
// deltas. The quiet first tick brings a progress message before the hostile one (and carries
// fQuietTick's, when given).
FixtureScenes::Bytes OneBusyTick(const std::function<void(RecordingWriter&)>& fTick,
                                 const RecordingWriter::BlockSections& uSections = FixtureScenes::Sections(0, 0,
                                                                                                          "3.0.519"),
                                 const std::function<void(RecordingWriter&)>& fQuietTick = {}) {
    RecordingWriter::Header uHeader;
    // Must equal the number of ticks in the loop below, so that header and block agree.
    uHeader.iBlockDurationInTimer = 3;
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    oWriter.WriteHeader(uHeader);
    SpeexToneEncoder oVoice(440.0);
    oWriter.BeginBlock(uSections);
    for (int t = 0; t < 3; ++t) {
        oWriter.Timer();
        oWriter.Voice(oVoice.NextPacket());
        // The quiet callback is optional, and calling an empty std::function throws, hence the
        // test. It runs after the tick's timer and voice packets and before the busy tick begins.
        if (t == 0 && fQuietTick)
            fQuietTick(oWriter);
        // The callback runs before this function returns and isn't kept. Callers can therefore
        // capture locals by reference and read a flag such as bMade, set inside the callback,
        // right after the call.
        if (t == 1)
            fTick(oWriter);
    }
    oWriter.EndBlock();
    return oWriter.Memory();
}

}  // namespace

// Puts many deltas into one tick, each changing the screen height by two rows: a height of 1080
// gives 1080, 1078, 1080 and so on. Each delta then draws, either with a copy or with a tile of
// one pixel. In the tile variant iHeight must be greater than 2, because iHeight - 2 is a divisor.
FixtureScenes::Bytes FixtureScenes::SizeFlips(const SizeFlipOptions& u) {
    const auto oPixel = TestPattern::Solid(1, 1, 255, 0, 0);
    // Encoded once, and the same bytes are used in every delta, so the number of deltas costs next
    // to nothing when building.
    const FixtureBytes::Bytes oTile = TileEncoder::EncodePng(oPixel.data(), 1, 1);
    return OneBusyTick([&](RecordingWriter& w) {
        for (int d = 0; d < u.iDeltas; ++d) {
            const uint16_t hWidth = static_cast<uint16_t>(u.iWidth);
            const uint16_t hHeight = static_cast<uint16_t>(d % 2 == 0 ? u.iHeight : u.iHeight - 2);
            ScreenDeltaBuilder oDelta;
            oDelta.AddScreenSize(hWidth, hHeight, hWidth, hHeight);
            if (u.bCopyWholeScreen) {
                // Takes the full height on every delta, so on the odd ones the rectangle is two
                // rows taller than the screen size just sent.
                oDelta.AddCopyRect(0, 0, hWidth, static_cast<uint16_t>(u.iHeight), 0, 1);
            } else {
                // Moves the tile down the diagonal and starts again at 0. The divisor is the
                // smaller of the two heights, so the row is inside the screen at both, and the
                // limit of INT16_MAX keeps the cast from changing the value.
                const int16_t hAt = static_cast<int16_t>(d % std::min<int>(u.iHeight - 2, INT16_MAX));
                oDelta.AddTile(2, hAt, hAt, 1, 1, oTile);
            }
            w.ScreenDelta(oDelta.Build(d == 0, static_cast<uint16_t>(d)));
        }
    });
}

// Puts a large number of cursor shapes into a single delta. All share the same encoded GIF, so
// only their positions differ.
FixtureScenes::Bytes FixtureScenes::CursorFlood(const CursorFloodOptions& u) {
    const FixtureBytes::Bytes oShape = TileEncoder::EncodeSolidGif(u.iSide, u.iSide, 0, 0, 255);
    return OneBusyTick([&](RecordingWriter& w) {
        ScreenDeltaBuilder oDelta;
        oDelta.AddScreenSize(640, 480, 640, 480);
        for (int i = 0; i < u.iShapes; ++i) {
            // The last shape goes to 100, 100 whatever the count, which gives the final cursor a
            // known place. With 1000 shapes the first 999 lie at 0 to 998 on the diagonal.
            const int16_t hAt = static_cast<int16_t>(i + 1 == u.iShapes ? 100 : i);
            oDelta.AddCursorShape(hAt, hAt, static_cast<uint16_t>(u.iSide), static_cast<uint16_t>(u.iSide), oShape,
                                  5);
        }
        w.ScreenDelta(oDelta.Build(true, 1));
    });
}

// Stacks solid tiles that each fill the whole screen, going round red, green and blue. The last
// tile decides the final picture: with 5 tiles it has index 4 % 3 = 1 and is green.
FixtureScenes::Bytes FixtureScenes::CoveringTiles(const CoveringTileOptions& u) {
    const uint8_t aColours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    std::vector<FixtureBytes::Bytes> vTiles;
    // Three encoded tiles are enough for any count, as the loop below only picks among them.
    for (const auto& c : aColours) {
        const auto oPicture = TestPattern::Solid(u.iWidth, u.iHeight, c[0], c[1], c[2]);
        vTiles.push_back(TileEncoder::EncodeLosslessWebP(oPicture.data(), u.iWidth, u.iHeight));
    }
    const uint16_t hWidth = static_cast<uint16_t>(u.iWidth), hHeight = static_cast<uint16_t>(u.iHeight);
    return OneBusyTick([&](RecordingWriter& w) {
        ScreenDeltaBuilder oDelta;
        oDelta.AddScreenSize(hWidth, hHeight, hWidth, hHeight);
        uint16_t hDeltaId = 0;
        for (int i = 0; i < u.iTiles; ++i) {
            oDelta.AddTile(14, 0, 0, hWidth, hHeight, vTiles[static_cast<size_t>(i) % vTiles.size()]);
            // A delta is sent when it has its share of tiles, and once more for a remainder at the
            // end. Five tiles at two per delta go out after the second, the fourth and the fifth,
            // with ids 0, 1 and 2. A share of zero or less counts as one, which also keeps the
            // divisor from being zero.
            if ((i + 1) % std::max(u.iTilesPerDelta, 1) == 0 || i + 1 == u.iTiles) {
                w.ScreenDelta(oDelta.Build(hDeltaId == 0, hDeltaId));
                ++hDeltaId;
                // The builder is used again, so it has to be emptied or the next delta would
                // repeat these tiles. The screen size was added before the loop and so travels in
                // the first delta alone.
                oDelta.Clear();
            }
        }
    });
}

// Sets the screen size once, then sends deltas that switch the viewport between half and full size
// and move the origin of the screen video. The video items have no data, so no frame has to be
// encoded or decoded for them.
FixtureScenes::Bytes FixtureScenes::OriginFlips(const OriginFlipOptions& u) {
    const uint16_t hWidth = static_cast<uint16_t>(u.iWidth), hHeight = static_cast<uint16_t>(u.iHeight);
    return OneBusyTick([&](RecordingWriter& w) {
        ScreenDeltaBuilder oDelta;
        oDelta.AddScreenSize(hWidth, hHeight, hWidth, hHeight);
        w.ScreenDelta(oDelta.Build(true, 0));
        for (int d = 1; d <= u.iDeltas; ++d) {
            oDelta.Clear();
            if (d % 2 == 0)
                oDelta.AddViewport(hWidth, hHeight);
            else
                oDelta.AddViewport(static_cast<uint16_t>(hWidth / 2), static_cast<uint16_t>(hHeight / 2));
            // Half the shorter side is the limit, so the origin is also inside the halved
            // viewport. For 1920 x 1080 it goes from 0 to 539 and delta 541 is at 1 again. Both
            // sides must be at least 2, or the divisor is zero.
            const int16_t hAt = static_cast<int16_t>(d % std::min<int>(std::min(u.iWidth, u.iHeight) / 2, INT16_MAX));
            oDelta.AddScreenVideo(hAt, hAt, {});
            w.ScreenDelta(oDelta.Build(false, static_cast<uint16_t>(d)));
        }
    });
}

// Repeats one encoded square PGF picture over a square screen. The picture can be larger than the
// screen; its tile then states a rectangle of one pixel while the data still holds the full
// picture.
FixtureScenes::Bytes FixtureScenes::PgfTiles(const PgfTileOptions& u) {
    const int iSide = u.iPictureSide;
    TestPattern::Picture oPicture = TestPattern::Solid(iSide, iSide, 40, 160, 90);
    uint32_t uSeed = 12345;
    // Overwrites the solid colour with pseudo-random bytes, which hardly compress. The seed is
    // fixed, so each run gives the same picture. The top byte is taken because the low bits of
    // such a generator repeat after short periods.
    for (size_t i = 0; u.bNoise && i < oPicture.size(); ++i) {
        uSeed = uSeed * 1664525u + 1013904223u;
        oPicture[i] = uint8_t(uSeed >> 24);
    }
    const FixtureBytes::Bytes oTile = TileEncoder::EncodePgf(oPicture.data(), iSide, iSide);
    // No data means the encoder couldn't make the picture, and a recording without it would be of
    // no use to the caller.
    if (oTile.empty())
        return {};
    const uint16_t hScreen = uint16_t(u.iScreenSide);
    // On a screen of 1000 a picture of 256 keeps its own rectangle, while one of 4000 gets a
    // rectangle of 1 x 1.
    const uint16_t hRectangle = uint16_t(iSide <= u.iScreenSide ? iSide : 1);
    return OneBusyTick([&](RecordingWriter& w) {
        ScreenDeltaBuilder oDelta;
        oDelta.AddScreenSize(hScreen, hScreen, hScreen, hScreen);
        for (int i = 0; i < u.iTiles; ++i) {
            // Keeps the whole rectangle on the screen: with 1000 and 256 the position goes from 0
            // to 744. When both are equal the divisor is 1 and each tile lies at 0, 0.
            const int16_t hAt = int16_t(i % (u.iScreenSide - hRectangle + 1));
            oDelta.AddTile(11, hAt, hAt, hRectangle, hRectangle, oTile);
        }
        w.ScreenDelta(oDelta.Build(true, 1));
    });
}

// Sends many frames of one camera within a single tick. When an announced size is given, the key
// frames have their stated size changed after encoding, so it no longer matches the picture they
// hold.
FixtureScenes::Bytes FixtureScenes::CameraBurst(const CameraBurstOptions& u) {
    Vp9FrameEncoder oEncoder;
    if (!oEncoder.Init(u.iWidth, u.iHeight))
        return {};
    return OneBusyTick(
        [&](RecordingWriter& w) {
            // A shared screen, so the frame is laid out with its camera windows.
            ScreenDeltaBuilder oScreen;
            oScreen.AddScreenSize(320, 240, 320, 240);
            w.ScreenDelta(oScreen.Build(true, 1));
            for (int i = 0; i < u.iFrames; ++i) {
                Vp9FrameEncoder::Frame f;
                const TestPattern::Picture oPicture = TestPattern::Camera(u.iWidth, u.iHeight, 0, i);
                // A failure here or in the patch below ends only the callback. The recording is
                // still completed and returned, with the frames sent up to that point.
                if (!oEncoder.Encode(oPicture.data(), i == 0 || u.bAllKeyFrames, f))
                    return;
                // Both announced sides must be positive for the patch to happen, so zero leaves
                // the frames as encoded. Inter frames are passed over, since the patch is for key
                // frames.
                if (f.m_bKeyFrame && u.iAnnouncedWidth > 0 && u.iAnnouncedHeight > 0 &&
                    !Vp9FrameEncoder::AnnounceKeyFrameSize(f.m_oData, u.iAnnouncedWidth, u.iAnnouncedHeight))
                    return;
                w.Video(FixtureBytes::WebcamPacket(FIRST_CAMERA_USER, WEBCAM_IMAGE_COMMAND, f.m_bKeyFrame ? 1 : 0, "",
                                                   f.m_oData));
            }
        },
        Sections(0, 1, "3.0.519"));
}

// Gives each sender a tick of its own with one frame. A single encoder is enough for all of them,
// because each frame is requested as a key frame and so doesn't depend on the frame made before it
// for another sender.
FixtureScenes::Bytes FixtureScenes::CameraCrowd(const CameraCrowdOptions& u) {
    Vp9FrameEncoder oEncoder;
    if (!oEncoder.Init(u.iWidth, u.iHeight))
        return {};
    RecordingWriter::Header uHeader;
    // One tick more than there are senders, for the first tick that only sets up the screen.
    uHeader.iBlockDurationInTimer = u.iSenders + 1;
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    oWriter.WriteHeader(uHeader);
    SpeexToneEncoder oVoice(440.0);
    oWriter.BeginBlock(Sections(u.cDisplayFormat, u.iSenders, "3.0.519"));
    for (int t = 0; t <= u.iSenders; ++t) {
        oWriter.Timer();
        oWriter.Voice(oVoice.NextPacket());
        if (t == 0) {
            // A shared screen, so the frame is laid out with its camera windows; its progress
            // message comes before the cameras.
            ScreenDeltaBuilder oScreen;
            oScreen.AddScreenSize(320, 240, 320, 240);
            oWriter.ScreenDelta(oScreen.Build(true, 1));
            continue;
        }
        Vp9FrameEncoder::Frame f;
        const TestPattern::Picture oPicture = TestPattern::Camera(u.iWidth, u.iHeight, t, t);
        if (!oEncoder.Encode(oPicture.data(), true, f))
            return {};
        // Sender ids start with tick 1, hence the - 1: tick 1 belongs to FIRST_CAMERA_USER, the
        // first camera in the list from Sections.
        oWriter.Video(FixtureBytes::WebcamPacket(uint16_t(FIRST_CAMERA_USER + t - 1), WEBCAM_IMAGE_COMMAND, 1, "",
                                                 f.m_oData));
    }
    oWriter.EndBlock();
    return oWriter.Memory();
}

FixtureScenes::Bytes FixtureScenes::CameraListFlood(int iBlocks, int iEntries) {
    // One entry: user id, displaying, spotlight, two resolution types, empty name, is-me,
    // option, empty uid, monitor, maximum resolution.
    RecordingWriter::BlockSections uSections = Sections(0, 0, "3.0.519");
    // Only the camera list is replaced by the entries built by hand. The participant list keeps
    // the presenter alone, so these cameras have no participant entry.
    uSections.oCameraParticipants.clear();
    uSections.oCameraParticipants.reserve(size_t(iEntries) * 12);
    for (int i = 0; i < iEntries; ++i) {
        // Ids repeat after 3000 entries: entry 3000 has the same id as entry 0. The list can thus
        // grow without limit while the number of different users stays bounded.
        const uint16_t hUser = uint16_t(i % 3000 + FIRST_CAMERA_USER);
        // In the order given above, the fields take 2 + 1 + 1 + 2 + 1 + 1 + 1 + 1 + 1 + 1 = 12
        // bytes, with the user id high byte first. The empty name and uid take one zero byte each.
        // The 12 appears again in the reserve and the insert and has to change with the layout.
        const uint8_t aEntry[12] = {uint8_t(hUser >> 8), uint8_t(hUser), 1, 0, 18, 18, 0, 0, 1, 0, 0, 1};
        uSections.oCameraParticipants.insert(uSections.oCameraParticipants.end(), aEntry, aEntry + 12);
    }
    RecordingWriter::Header uHeader;
    uHeader.iBlockDurationInTimer = 2;
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    oWriter.WriteHeader(uHeader);
    SpeexToneEncoder oVoice(440.0);
    // The same list is sent again at the head of each block, so the number of entries to read is
    // iBlocks x iEntries.
    for (int b = 0; b < iBlocks; ++b) {
        oWriter.BeginBlock(uSections);
        for (int t = 0; t < 2; ++t) {
            oWriter.Timer();
            oWriter.Voice(oVoice.NextPacket());
        }
        oWriter.EndBlock();
    }
    return oWriter.Memory();
}

// Streams a long recording: blocks of 100 ticks, every tick opened by a timer packet and a
// voice packet; fTick adds the rest of the tick.
bool WriteLongRecording(const std::string& sPath, int iSeconds, int iCameras,
                        const std::function<bool(RecordingWriter&, int)>& fTick) {
    RecordingWriter oWriter;
    // The file has to be open before the header can be written; the || makes sure that no header
    // is attempted after a failed open.
    if (!oWriter.OpenFile(sPath) || !oWriter.WriteHeader(LongHeader()))
        return false;
    // One packet is used per tick of 100 ms, so 50 packets repeat after 5 s.
    VoiceLoop oVoice(50);
    // Multiplied before dividing, so no precision is lost: 25 s give 250 ticks. The product is an
    // int, which limits iSeconds to about two million.
    const int iTicks = iSeconds * 1000 / TICK_MS;
    // The outer loop has no step of its own; the inner one advances iTick. The last block can be
    // short: 250 ticks become blocks of 100, 100 and 50.
    for (int iTick = 0; iTick < iTicks;) {
        oWriter.BeginBlock(FixtureScenes::Sections(0, iCameras, "3.0.519"));
        for (int t = 0; t < TICKS_PER_BLOCK && iTick < iTicks; ++t, ++iTick) {
            oWriter.Timer();
            oWriter.Voice(oVoice.Next());
            // When the callback gives up, the function returns without EndBlock and Close, so the
            // file at sPath is left incomplete.
            if (!fTick(oWriter, iTick))
                return false;
        }
        if (!oWriter.EndBlock())
            return false;
    }
    // The result of closing counts too: a recording that can't be closed properly is reported as
    // failed.
    return oWriter.Close();
}

// Shows a new slide every 300 ticks, which is 30 s, at 1280 x 720. With bCursorMoves every tick
// also carries a cursor position; without it the ticks between slides have a timer and a voice
// packet and now and then a chat message.
bool FixtureScenes::WriteSlides(const std::string& sPath, int iSeconds, bool bCursorMoves) {
    const int W = 1280, H = 720;
    // Lives outside the callback, which captures it by reference, so the numbering continues from
    // tick to tick.
    uint16_t hDeltaId = 0;
    return WriteLongRecording(sPath, iSeconds, 0, [&](RecordingWriter& oWriter, int iTick) {
        ScreenDeltaBuilder oDelta;
        bool bStill = false;
        if (iTick % 300 == 0) {
            bStill = true;
            if (iTick == 0) {
                oDelta.AddScreenSize(W, H, W, H);
                TestPattern::Picture oCursor = TestPattern::Cursor(24);
                oDelta.AddCursorShape(W / 2, H / 2, 24, 24, TileEncoder::EncodePng(oCursor.data(), 24, 24));
            }
            // 1280 x 720 splits evenly into four columns and three rows, so no tile is cut.
            AddTiledPicture(oDelta, TestPattern::Slide(W, H, iTick / 300), W, H, 320, 240, {14, 1, 2, 14});
        }
        // A still cursor moves only with the slide: the ticks between carry no screen change.
        if (bCursorMoves || bStill) {
            // The remainders keep x within 200 to 1079 and y within 150 to 569, well inside the
            // screen. At tick 300 the position is 200 + 2100 % 880 = 540 and 150 + 900 % 420 =
            // 210.
            oDelta.AddCursorPosition(int16_t(200 + (iTick * 7) % 880), int16_t(150 + (iTick * 3) % 420));
            oWriter.ScreenDelta(oDelta.Build(bStill, hDeltaId++));
        }
        // The first message comes at tick 1500, after 150 s, and names slide 5; the next ones
        // follow every 300 s with slides 15, 25 and so on.
        if (iTick % 3000 == 1500)
            oWriter.Chat(FixtureBytes::ChatText("Ann", "Slide " + std::to_string(iTick / 300)));
        return true;
    });
}

// Scrolls a white page by one line of text on each tick, the first included. The page is 720 / 20
// = 36 lines high, so after 36 ticks, or 3.6 s, it is full of text and each further line pushes
// the top one out.
bool FixtureScenes::WriteScrollingText(const std::string& sPath, int iSeconds) {
    const int W = 1280, H = 720, LINE = 20;
    uint16_t hDeltaId = 0;
    return WriteLongRecording(sPath, iSeconds, 0, [&](RecordingWriter& oWriter, int iTick) {
        ScreenDeltaBuilder oDelta;
        if (iTick == 0) {
            oDelta.AddScreenSize(W, H, W, H);
            TestPattern::Picture oPage = TestPattern::Solid(W, H, 255, 255, 255);
            AddTiledPicture(oDelta, oPage, W, H, 640, 360, {2});
        }
        // Everything moves up one line; the new line comes in at the bottom.
        oDelta.AddCopyRect(0, 0, W, H - LINE, 0, -LINE);
        // Comes after the copy, and the order matters: items added the other way round would put
        // the new line on the page before the scroll and move it up with the rest.
        TestPattern::Picture oLine = TestPattern::TextLine(W, LINE, iTick);
        // Odd ticks use GIF and even ones PNG. The same test picks the type number and the
        // encoder, so the two have to be changed together.
        oDelta.AddTile(iTick % 2 ? 0 : 2, 0, H - LINE, W, LINE,
                       iTick % 2 ? TileEncoder::EncodeGif(oLine.data(), W, LINE)
                                 : TileEncoder::EncodePng(oLine.data(), W, LINE));
        oWriter.ScreenDelta(oDelta.Build(iTick == 0, hDeltaId++));
        return true;
    });
}

// Writes screen video with iCameras camera streams beside it, a frame of each on every tick. All
// encoders are set up before the file is opened, so a size that an encoder refuses leaves no file
// behind.
bool FixtureScenes::WriteFullMotion(const std::string& sPath, int iSeconds, int iCameras) {
    const int W = 1280, H = 720, CW = 320, CH = 240;
    Vp9FrameEncoder oScreen;
    if (!oScreen.Init(W, H, 10, 2000))
        return false;
    std::vector<std::unique_ptr<Vp9FrameEncoder>> oCameras;
    for (int c = 0; c < iCameras; ++c) {
        oCameras.push_back(std::make_unique<Vp9FrameEncoder>());
        if (!oCameras.back()->Init(CW, CH, 10, 300))
            return false;
    }
    uint16_t hDeltaId = 0;
    return WriteLongRecording(sPath, iSeconds, iCameras, [&](RecordingWriter& oWriter, int iTick) {
        // A key frame every 10 s, so a replay can start at any block.
        bool bKey = iTick % 100 == 0;
        Vp9FrameEncoder::Frame uFrame;
        TestPattern::Picture oPicture = TestPattern::Gradient(W, H, iTick);
        if (!oScreen.Encode(oPicture.data(), bKey, uFrame))
            return false;
        ScreenDeltaBuilder oDelta;
        // The size is sent once and not again at the later key frames.
        if (iTick == 0)
            oDelta.AddScreenSize(W, H, W, H);
        oDelta.AddScreenVideo(0, 0, uFrame.m_oData);
        oWriter.ScreenDelta(oDelta.Build(uFrame.m_bKeyFrame, hDeltaId++));
        for (int c = 0; c < iCameras; ++c) {
            Vp9FrameEncoder::Frame uCamera;
            TestPattern::Picture oFace = TestPattern::Camera(CW, CH, c, iTick);
            // The cameras take the same key-frame flag as the screen, so at the start of a block
            // every stream can be decoded from there. Frames in between depend on the earlier ones
            // of their own encoder.
            if (!oCameras[size_t(c)]->Encode(oFace.data(), bKey, uCamera))
                return false;
            oWriter.Video(FixtureBytes::WebcamPacket(uint16_t(FixtureScenes::FIRST_CAMERA_USER + c),
                                                     WEBCAM_IMAGE_COMMAND, uCamera.m_bKeyFrame ? 1 : 0, "",
                                                     uCamera.m_oData));
        }
        return true;
    });
}

// Each tile holds a PGF picture as large as the screen but states a rectangle of a single pixel,
// so the work of decoding is out of proportion to the area drawn.
FixtureScenes::Bytes FixtureScenes::ScreenPgfPicturesInTinyTiles(int iTiles, int iScreenWidth, int iScreenHeight) {
    const TestPattern::Picture oPicture = TestPattern::Solid(iScreenWidth, iScreenHeight, 40, 160, 90);
    const FixtureBytes::Bytes oTile = TileEncoder::EncodePgf(oPicture.data(), iScreenWidth, iScreenHeight);
    if (oTile.empty())
        return {};
    const uint16_t hWidth = uint16_t(iScreenWidth), hHeight = uint16_t(iScreenHeight);
    return OneBusyTick([&](RecordingWriter& w) {
        ScreenDeltaBuilder oDelta;
        oDelta.AddScreenSize(hWidth, hHeight, hWidth, hHeight);
        // Tile i lies at i, i with no remainder taken. To have all of them on the screen, iTiles
        // must not exceed the shorter side.
        for (int i = 0; i < iTiles; ++i)
            oDelta.AddTile(11, int16_t(i), int16_t(i), 1, 1, oTile);
        w.ScreenDelta(oDelta.Build(true, 1));
    });
}

// Draws a small red tile, then a number of large PNG deltas beside it, then a green tile exactly
// over the red one, all in one tick. The large ones put a lot of decoding between the covered tile
// and the one that covers it.
FixtureScenes::Bytes FixtureScenes::CoverAfterSlowDeltas(const CoverAfterSlowDeltasOptions& u) {
    const int iSide = COVERED_TILE_SIDE;
    const auto oRed = TestPattern::Solid(iSide, iSide, 255, 0, 0);
    const auto oGreen = TestPattern::Solid(iSide, iSide, 0, 255, 0);
    const FixtureBytes::Bytes oCovered = TileEncoder::EncodeLosslessWebP(oRed.data(), iSide, iSide);
    const FixtureBytes::Bytes oCover = TileEncoder::EncodeLosslessWebP(oGreen.data(), iSide, iSide);
    // The slow area starts at twice the side of the small tile and goes to the right edge. It
    // leaves a gap of one side and doesn't touch the small tile, so only the green one covers the
    // red. iWidth must be greater than 2 * iSide.
    const int iSlowWidth = u.iWidth - 2 * iSide;
    const auto oSlow = TestPattern::Solid(iSlowWidth, u.iHeight, 0, 0, 255);
    const FixtureBytes::Bytes oSlowTile = TileEncoder::EncodePng(oSlow.data(), iSlowWidth, u.iHeight);
    if (oCovered.empty() || oCover.empty() || oSlowTile.empty())
        return {};
    const uint16_t hWidth = uint16_t(u.iWidth), hHeight = uint16_t(u.iHeight);
    std::function<void(RecordingWriter&)> fQuietTick;
    // The screen size is sent either in the quiet tick or in the first delta of the busy one, not
    // in both. If the flag is off, the callback stays empty and OneBusyTick skips it.
    if (u.bScreenAtQuietTick)
        fQuietTick = [&](RecordingWriter& w) {
            ScreenDeltaBuilder oDelta;
            oDelta.AddScreenSize(hWidth, hHeight, hWidth, hHeight);
            w.ScreenDelta(oDelta.Build(true, 0));
        };
    auto fBusyTick = [&](RecordingWriter& w) {
        ScreenDeltaBuilder oDelta;
        if (!u.bScreenAtQuietTick)
            oDelta.AddScreenSize(hWidth, hHeight, hWidth, hHeight);
        oDelta.AddTile(14, 0, 0, uint16_t(iSide), uint16_t(iSide), oCovered);
        w.ScreenDelta(oDelta.Build(true, 0));
        uint16_t hDeltaId = 1;
        // hDeltaId advances together with d and is still needed after the loop: with 3 slow deltas
        // it ends at 4, the id of the covering delta.
        for (int d = 0; d < u.iSlowDeltas; ++d, ++hDeltaId) {
            oDelta.Clear();
            oDelta.AddTile(2, int16_t(2 * iSide), 0, uint16_t(iSlowWidth), hHeight, oSlowTile);
            w.ScreenDelta(oDelta.Build(false, hDeltaId));
        }
        oDelta.Clear();
        oDelta.AddTile(14, 0, 0, uint16_t(iSide), uint16_t(iSide), oCover);
        w.ScreenDelta(oDelta.Build(false, hDeltaId));
    };
    return OneBusyTick(fBusyTick, Sections(0, 0, "3.0.519"), fQuietTick);
}

// Sends a red tile, then slow screen video, and then a new screen size with a green tile, all in
// the busy tick. The red tile belongs to the screen that the new size replaces.
FixtureScenes::Bytes FixtureScenes::NewScreenAfterSlowDeltas(const NewScreenAfterSlowDeltasOptions& u) {
    const int iSide = LEFT_OUT_TILE_SIDE;
    const auto oRed = TestPattern::Solid(iSide, iSide, 255, 0, 0);
    const auto oGreen = TestPattern::Solid(iSide, iSide, 0, 255, 0);
    const FixtureBytes::Bytes oLeftOut = TileEncoder::EncodeLosslessWebP(oRed.data(), iSide, iSide);
    const FixtureBytes::Bytes oOnNewScreen = TileEncoder::EncodeLosslessWebP(oGreen.data(), iSide, iSide);
    // A picture with detail all over it: its decoding takes a while.
    Vp9FrameEncoder oEncoder;
    Vp9FrameEncoder::Frame uKey;
    // The order of the tests counts: the encoder has to be ready before it encodes, and
    // HideKeyFrame changes the bytes that Encode has just put into uKey. The picture is a
    // temporary that lives until the whole condition has been evaluated.
    if (oLeftOut.empty() || oOnNewScreen.empty() || !oEncoder.Init(u.iWidth, u.iHeight) ||
        !oEncoder.Encode(TestPattern::Slide(u.iWidth, u.iHeight, 3).data(), true, uKey) ||
        !Vp9FrameEncoder::HideKeyFrame(uKey.m_oData))
        return {};
    const uint16_t hWidth = uint16_t(u.iWidth), hHeight = uint16_t(u.iHeight);
    auto fQuietTick = [&](RecordingWriter& w) {
        ScreenDeltaBuilder oDelta;
        oDelta.AddScreenSize(hWidth, hHeight, hWidth, hHeight);
        w.ScreenDelta(oDelta.Build(true, 0));
    };
    auto fBusyTick = [&](RecordingWriter& w) {
        ScreenDeltaBuilder oDelta;
        oDelta.AddTile(14, 0, 0, uint16_t(iSide), uint16_t(iSide), oLeftOut);
        w.ScreenDelta(oDelta.Build(true, 0));
        uint16_t hDeltaId = 1;
        for (int d = 0; d < u.iSlowDeltas; ++d, ++hDeltaId) {
            oDelta.Clear();
            // The same key frame each time, marked as not shown: it has to be decoded in full but
            // doesn't produce a picture. As a key frame it doesn't depend on the frames before it,
            // so it can be repeated.
            oDelta.AddScreenVideo(0, 0, uKey.m_oData);
            w.ScreenDelta(oDelta.Build(true, hDeltaId));
        }
        oDelta.Clear();
        const uint16_t hNewWidth = uint16_t(u.iNewWidth), hNewHeight = uint16_t(u.iNewHeight);
        // Size and tile are in one delta with the size first, so the green tile is drawn on the
        // new screen and not on the old one.
        oDelta.AddScreenSize(hNewWidth, hNewHeight, hNewWidth, hNewHeight);
        oDelta.AddTile(14, 0, 0, uint16_t(iSide), uint16_t(iSide), oOnNewScreen);
        w.ScreenDelta(oDelta.Build(true, hDeltaId));
    };
    return OneBusyTick(fBusyTick, Sections(0, 0, "3.0.519"), fQuietTick);
}

// Writes blocks whose real number of ticks is independent of the duration stated in the header.
// Each tick draws a grey tile of its own, so a replayed tick can be told from its neighbours.
FixtureScenes::Bytes FixtureScenes::BlocksAgainstHeader(int iHeaderDuration, int iBlocks, int iTicksPerBlock) {
    RecordingWriter::Header uHeader;
    uHeader.iBlockDurationInTimer = iHeaderDuration;
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    oWriter.WriteHeader(uHeader);
    SpeexToneEncoder oVoice(440.0);
    uint16_t hDeltaId = 0;
    for (int b = 0; b < iBlocks; ++b) {
        oWriter.BeginBlock(Sections(0, 0, "3.0.519"));
        for (int t = 0; t < iTicksPerBlock; ++t) {
            oWriter.Timer();
            oWriter.Voice(oVoice.NextPacket());
            const int iTick = b * iTicksPerBlock + t;
            // 37 and 256 have no common factor, so 256 ticks in a row get different greys: tick 0
            // gives 0, tick 1 gives 37 and tick 7 gives 259 % 256 = 3.
            const uint8_t cGrey = uint8_t(iTick * 37 % 256);
            const TestPattern::Picture oTile = TestPattern::Solid(16, 16, cGrey, cGrey, cGrey);
            ScreenDeltaBuilder oDelta;
            if (iTick == 0)
                oDelta.AddScreenSize(64, 48, 64, 48);
            oDelta.AddTile(2, 0, 0, 16, 16, TileEncoder::EncodePng(oTile.data(), 16, 16));
            oWriter.ScreenDelta(oDelta.Build(true, hDeltaId++));
        }
        if (!oWriter.EndBlock())
            return {};
    }
    return oWriter.Memory();
}

// Writes blocks that agree with the header in their real ticks, while chosen blocks are closed
// with a tick count of the caller's choice.
FixtureScenes::Bytes FixtureScenes::BlockClaimingTicks(const BlockClaimingTicksOptions& u) {
    RecordingWriter::Header uHeader;
    uHeader.iBlockDurationInTimer = u.iTicksPerBlock;
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    oWriter.WriteHeader(uHeader);
    SpeexToneEncoder oVoice(440.0);
    uint16_t hDeltaId = 0;
    for (int b = 0; b < u.iBlocks; ++b) {
        oWriter.BeginBlock(Sections(0, 0, "3.0.519"));
        for (int t = 0; t < u.iTicksPerBlock; ++t) {
            oWriter.Timer();
            oWriter.Voice(oVoice.NextPacket());
            // A grey of its own each tick: every tick replayed makes a picture.
            const int iTick = b * u.iTicksPerBlock + t;
            const uint8_t cGrey = uint8_t(iTick * 37 % 256);
            const TestPattern::Picture oTile = TestPattern::Solid(16, 16, cGrey, cGrey, cGrey);
            ScreenDeltaBuilder oDelta;
            // Sent once for the whole recording; the later blocks draw on the screen set up in the
            // first.
            if (iTick == 0)
                oDelta.AddScreenSize(64, 48, 64, 48);
            oDelta.AddTile(2, 0, 0, 16, 16, TileEncoder::EncodePng(oTile.data(), 16, 16));
            oWriter.ScreenDelta(oDelta.Build(true, hDeltaId++));
        }
        RecordingWriter::BlockOverrides uOverrides;
        // A negative iClaimingBlock makes all blocks carry the claim, and one past the last block
        // makes none do so. The other blocks are closed with default overrides. The claimed count
        // is cut to 16 bits, so 70000 would become 4464.
        if (b == u.iClaimingBlock || u.iClaimingBlock < 0)
            uOverrides.hT = uint16_t(u.iClaimedTicks);
        if (!oWriter.EndBlock(uOverrides))
            return {};
    }
    return oWriter.Memory();
}

// Makes one block in which voice, tile and camera frame are damaged on each tick except
// iWholeTick. If that tick lies outside the block, nothing in it is left whole. The packets around
// the damaged data are built as usual.
FixtureScenes::Bytes FixtureScenes::DamagedContent(const DamagedContentOptions& u) {
    constexpr int CAMERA_WIDTH = 160, CAMERA_HEIGHT = 120;
    Vp9FrameEncoder oCamera;
    if (!oCamera.Init(CAMERA_WIDTH, CAMERA_HEIGHT))
        return {};
    RecordingWriter::Header uHeader;
    uHeader.iBlockDurationInTimer = u.iTicks;
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    oWriter.WriteHeader(uHeader);
    SpeexToneEncoder oVoice(440.0);
    // Overwrites up to 8 bytes at the start, fewer when there are fewer, and keeps the length. For
    // a PNG these 8 bytes are the whole signature.
    auto Damage = [](Bytes& v) { std::fill_n(v.begin(), std::min<size_t>(v.size(), 8), uint8_t(0xFF)); };
    oWriter.BeginBlock(Sections(0, 1, "3.0.519"));
    for (int t = 0; t < u.iTicks; ++t) {
        const bool bDamaged = t != u.iWholeTick;
        oWriter.Timer();
        // A damaged tick sends a single zero byte and doesn't call the encoder, so the tone isn't
        // advanced: the whole tick gets the first packet that the encoder makes.
        oWriter.Voice(bDamaged ? Bytes {0x00} : oVoice.NextPacket());
        const uint8_t cGrey = uint8_t(t * 37 % 256);
        const TestPattern::Picture oTile = TestPattern::Solid(16, 16, cGrey, cGrey, cGrey);
        Bytes oPng = TileEncoder::EncodePng(oTile.data(), 16, 16);
        Vp9FrameEncoder::Frame f;
        // The encoder works on every tick, damaged or not, and the damage is done to its output
        // afterwards. A key frame is requested at tick 0 only, so a whole tick later on has a
        // frame that builds on frames sent damaged.
        if (!oCamera.Encode(TestPattern::Camera(CAMERA_WIDTH, CAMERA_HEIGHT, 0, t).data(), t == 0, f))
            return {};
        if (bDamaged) {
            Damage(oPng);
            Damage(f.m_oData);
        }
        ScreenDeltaBuilder oDelta;
        if (t == 0)
            oDelta.AddScreenSize(64, 48, 64, 48);
        oDelta.AddTile(2, 0, 0, 16, 16, oPng);
        oWriter.ScreenDelta(oDelta.Build(true, uint16_t(t)));
        oWriter.Video(FixtureBytes::WebcamPacket(FIRST_CAMERA_USER, WEBCAM_IMAGE_COMMAND, f.m_bKeyFrame ? 1 : 0, "",
                                                 f.m_oData));
    }
    if (!oWriter.EndBlock())
        return {};
    return oWriter.Memory();
}

// Lays out one block in four stretches: quiet ticks, ticks with a small screenshot, one tick with
// the full-size screenshot, and ticks after it. With 3 quiet, 2 small and 4 after there are 10
// ticks: 0 to 2 are quiet, 3 and 4 small, and 5 brings the large one.
FixtureScenes::Bytes FixtureScenes::OpeningScreenshot(const OpeningScreenshotOptions& u) {
    const int iTicks = u.iQuietTicks + u.iSmallTicks + 1 + u.iTicksAfter;
    RecordingWriter::Header uHeader;
    uHeader.iBlockDurationInTimer = iTicks;
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    oWriter.WriteHeader(uHeader);
    SpeexToneEncoder oVoice(440.0);
    oWriter.BeginBlock(Sections(0, 0, "3.0.519"));
    uint16_t hDeltaId = 0;
    // Each screenshot sets the screen size to its own, so going from small to large also changes
    // the screen. The delta id is used for the gradient before it is advanced, which gives every
    // screenshot a different picture number.
    auto Screenshot = [&](int iWidth, int iHeight) {
        const TestPattern::Picture oPicture = TestPattern::Gradient(iWidth, iHeight, hDeltaId);
        const uint16_t w = static_cast<uint16_t>(iWidth), h = static_cast<uint16_t>(iHeight);
        ScreenDeltaBuilder oDelta;
        oDelta.AddScreenSize(w, h, w, h);
        oDelta.AddTile(1, 0, 0, w, h, TileEncoder::EncodeJpeg(oPicture.data(), iWidth, iHeight));
        oWriter.ScreenDelta(oDelta.Build(true, hDeltaId++));
    };
    for (int t = 0; t < iTicks; ++t) {
        oWriter.Timer();
        // Three cases for a quiet tick: a packet of one zero byte when both flags are set, a real
        // one with bQuietVoice alone, and no voice packet without it. From the first screenshot
        // on, each tick has real voice.
        if (t < u.iQuietTicks && u.bQuietVoice && u.bQuietVoiceUndecodable)
            oWriter.Voice({0x00});
        else if (t >= u.iQuietTicks || u.bQuietVoice)
            oWriter.Voice(oVoice.NextPacket());
        if (t >= u.iQuietTicks && t < u.iQuietTicks + u.iSmallTicks)
            Screenshot(320, 180);
        else if (t == u.iQuietTicks + u.iSmallTicks)
            Screenshot(u.iWidth, u.iHeight);
    }
    if (!oWriter.EndBlock())
        return {};
    return oWriter.Memory();
}

// Sends one camera's video without a break while the camera list says, for block iHiddenBlock,
// that the camera isn't displayed. A value outside the blocks leaves it displayed throughout.
FixtureScenes::Bytes FixtureScenes::CameraHiddenForABlock(const CameraHiddenOptions& u) {
    Vp9FrameEncoder oEncoder;
    if (!oEncoder.Init(u.iWidth, u.iHeight))
        return {};
    RecordingWriter::Header uHeader;
    uHeader.iBlockDurationInTimer = u.iTicksPerBlock;
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    oWriter.WriteHeader(uHeader);
    SpeexToneEncoder oVoice(440.0);
    for (int b = 0; b < u.iBlocks; ++b) {
        RecordingWriter::BlockSections uSections = Sections(0, 1, "3.0.519");
        // Replaces the entry made by Sections to get at the displaying flag. Id, name and uid
        // repeat the ones Sections gives its first camera, so the entry still matches the
        // participant list.
        CameraParticipant uCamera;
        uCamera.m_hUserId = FIRST_CAMERA_USER;
        uCamera.SetName("Camera 1");
        uCamera.SetUserUid("uid-camera-1");
        uCamera.m_bIsSpotLight = true;
        uCamera.m_bIsDisplaying = b != u.iHiddenBlock;
        uSections.oCameraParticipants = MeetingStateWriter::WriteCameraParticipantList({uCamera});
        oWriter.BeginBlock(uSections);
        for (int t = 0; t < u.iTicksPerBlock; ++t) {
            const int iTick = b * u.iTicksPerBlock + t;
            oWriter.Timer();
            oWriter.Voice(oVoice.NextPacket());
            if (t == 0) {
                // A block keeps the display format: a new screen size lays the frame out again.
                const uint16_t hWidth = b % 2 == 0 ? 320 : 256;
                // Widths go 320, 256, 320 and so on, so each block differs from the one before it,
                // and the ids start at 1 for block 0.
                ScreenDeltaBuilder oScreen;
                oScreen.AddScreenSize(hWidth, 240, hWidth, 240);
                oWriter.ScreenDelta(oScreen.Build(true, uint16_t(b + 1)));
            }
            Vp9FrameEncoder::Frame f;
            const TestPattern::Picture oPicture = TestPattern::Camera(u.iWidth, u.iHeight, 0, iTick);
            // Frames are made and sent in the hidden block as well. Only the very first is
            // requested as a key frame, so leaving some out would take away what the frames after
            // the hidden block are predicted from.
            if (!oEncoder.Encode(oPicture.data(), iTick == 0, f))
                return {};
            oWriter.Video(FixtureBytes::WebcamPacket(FIRST_CAMERA_USER, WEBCAM_IMAGE_COMMAND, f.m_bKeyFrame ? 1 : 0, "",
                                                     f.m_oData));
        }
        oWriter.EndBlock();
    }
    return oWriter.Memory();
}

// Sends a normal key frame first and then frames that state a size other than their own: inter
// frames, or superframes whose second frame is the changed one. A failed step clears bMade, and
// the finished recording is then dropped in favour of empty bytes.
FixtureScenes::Bytes FixtureScenes::CameraOversizedFrames(const CameraOversizedOptions& u) {
    Vp9FrameEncoder oEncoder;
    if (!oEncoder.Init(u.iWidth, u.iHeight))
        return {};
    bool bMade = true;
    Bytes oResult = OneBusyTick(
        [&](RecordingWriter& w) {
            ScreenDeltaBuilder oScreen;
            oScreen.AddScreenSize(320, 240, 320, 240);
            w.ScreenDelta(oScreen.Build(true, 1));
            Vp9FrameEncoder::Frame uKey;
            bMade = oEncoder.Encode(TestPattern::Camera(u.iWidth, u.iHeight, 0, 0).data(), true, uKey);
            w.Video(FixtureBytes::WebcamPacket(FIRST_CAMERA_USER, WEBCAM_IMAGE_COMMAND, 1, "", uKey.m_oData));
            if (u.eKind == CameraOversizedOptions::Kind::INTER) {
                // Smaller than the first size: the encoder writes an inter frame with a size of
                // its own, which is then patched.
                const int w2 = u.iWidth / 2, h2 = u.iHeight / 2;
                Vp9FrameEncoder::Frame f;
                // The steps depend on each other, and && stops at the first that fails. A key
                // frame is turned down here because the size is patched in the form an inter frame
                // has. The frame is made once and sent iFrames times.
                bMade = bMade && oEncoder.Resize(w2, h2) &&
                        oEncoder.Encode(TestPattern::Camera(w2, h2, 0, 1).data(), false, f) && !f.m_bKeyFrame &&
                        Vp9FrameEncoder::AnnounceInterFrameSize(f.m_oData, u.iAnnouncedWidth, u.iAnnouncedHeight);
                for (int i = 0; bMade && i < u.iFrames; ++i)
                    w.Video(FixtureBytes::WebcamPacket(FIRST_CAMERA_USER, WEBCAM_IMAGE_COMMAND, 0, "", f.m_oData));
                return;
            }
            for (int i = 0; bMade && i < u.iFrames; ++i) {
                Vp9FrameEncoder::Frame a, b;
                // Two key frames for each packet: the first keeps its true size and only the
                // second states the announced one. The picture numbers are 1 and 2 for the first
                // packet, 3 and 4 for the next, and 0 was used by the opening key frame.
                bMade = oEncoder.Encode(TestPattern::Camera(u.iWidth, u.iHeight, 0, 2 * i + 1).data(), true, a) &&
                        oEncoder.Encode(TestPattern::Camera(u.iWidth, u.iHeight, 0, 2 * i + 2).data(), true, b) &&
                        Vp9FrameEncoder::AnnounceKeyFrameSize(b.m_oData, u.iAnnouncedWidth, u.iAnnouncedHeight);
                w.Video(FixtureBytes::WebcamPacket(FIRST_CAMERA_USER, WEBCAM_IMAGE_COMMAND, 1, "",
                                                   Vp9FrameEncoder::Superframe({a.m_oData, b.m_oData})));
            }
        },
        Sections(0, 1, "3.0.519"));
    return bMade ? oResult : Bytes();
}

// Sends one key frame and then packets of a single byte that tell the decoder to show that picture
// again. Each small packet thus stands for a full picture of iWidth x iHeight.
FixtureScenes::Bytes FixtureScenes::CameraRepeats(const CameraRepeatOptions& u) {
    Vp9FrameEncoder oEncoder;
    if (!oEncoder.Init(u.iWidth, u.iHeight))
        return {};
    bool bMade = true;
    Bytes oResult = OneBusyTick(
        [&](RecordingWriter& w) {
            ScreenDeltaBuilder oScreen;
            oScreen.AddScreenSize(320, 240, 320, 240);
            w.ScreenDelta(oScreen.Build(true, 1));
            Vp9FrameEncoder::Frame uKey;
            bMade = oEncoder.Encode(TestPattern::Camera(u.iWidth, u.iHeight, 0, 0).data(), true, uKey);
            w.Video(FixtureBytes::WebcamPacket(FIRST_CAMERA_USER, WEBCAM_IMAGE_COMMAND, 1, "", uKey.m_oData));
            // Frame marker 2, profile 0, shown-existing frame, slot 0 (the key frame refreshes
            // every slot).
            const std::vector<uint8_t> oRepeat {0x88};
            for (int i = 0; i < u.iFrames; ++i)
                w.Video(FixtureBytes::WebcamPacket(FIRST_CAMERA_USER, WEBCAM_IMAGE_COMMAND, 0, "", oRepeat));
        },
        Sections(0, 1, "3.0.519"));
    return bMade ? oResult : Bytes();
}

namespace {

// The frames one after the other, then a superframe index listing vSizes (four bytes each),
// whatever the frames' own sizes.
FixtureBytes::Bytes WithIndex(const std::vector<std::vector<uint8_t>>& vFrames, const std::vector<uint32_t>& vSizes) {
    FixtureBytes::Bytes o;
    for (const std::vector<uint8_t>& f : vFrames)
        o.insert(o.end(), f.begin(), f.end());
    // The marker is made of the top bits 110, the bytes per size less one, and the number of sizes
    // less one: 0xD8 for one size and 0xD9 for two. The count has three bits, so vSizes must have
    // between 1 and 8 entries.
    const uint8_t cMarker = uint8_t(0xC0 | (3 << 3) | (vSizes.size() - 1));
    o.push_back(cMarker);
    // Low byte first: a size of 0x1234 is written as 34 12 00 00. With a marker at each end the
    // index is 2 + 4 x count bytes long, 6 for one size and 10 for two; the callers below rely on
    // these lengths.
    for (uint32_t uSize : vSizes)
        for (int k = 0; k < 4; ++k)
            o.push_back(uint8_t(uSize >> (8 * k)));
    o.push_back(cMarker);
    return o;
}

}  // namespace

// Sends camera packets in which a key frame states a changed size while the framing around it, an
// index with unusual sizes or no index at all, varies with eForm. The first packet is a plain key
// frame with its true size.
FixtureScenes::Bytes FixtureScenes::CameraStatedSizes(const CameraStatedSizeOptions& u) {
    using Form = CameraStatedSizeOptions::Form;
    Vp9FrameEncoder oEncoder;
    if (!oEncoder.Init(u.iWidth, u.iHeight))
        return {};
    bool bMade = true;
    int iPicture = 0;
    // Makes the next key frame, with the announced size patched in if bStating is set. After a
    // failure bMade stays false and no further encoding is tried, so the callers can use the
    // result without a test and leave the decision to the end.
    auto key = [&](bool bStating) {
        Vp9FrameEncoder::Frame f;
        bMade = bMade && oEncoder.Encode(TestPattern::Camera(u.iWidth, u.iHeight, 0, iPicture++).data(), true, f) &&
                (!bStating || Vp9FrameEncoder::AnnounceKeyFrameSize(f.m_oData, u.iAnnouncedWidth, u.iAnnouncedHeight));
        return f.m_oData;
    };
    Bytes oResult = OneBusyTick(
        [&](RecordingWriter& w) {
            ScreenDeltaBuilder oScreen;
            oScreen.AddScreenSize(320, 240, 320, 240);
            w.ScreenDelta(oScreen.Build(true, 1));
            w.Video(FixtureBytes::WebcamPacket(FIRST_CAMERA_USER, WEBCAM_IMAGE_COMMAND, 1, "", key(false)));
            for (int i = 0; bMade && i < u.iPackets; ++i) {
                Bytes oPacket;
                switch (u.eForm) {
                case Form::ONE_FRAME_WHOLE_PACKET: {
                    const Bytes f = key(true);
                    // The index is 6 bytes long, so the one size covers frame and index together:
                    // a frame of 1000 bytes makes a packet of 1006 and the index says 1006.
                    oPacket = WithIndex({f}, {uint32_t(f.size() + 6)});
                    break;
                }
                case Form::LAST_FRAME_TAKES_INDEX: {
                    const Bytes a = key(false), b = key(true);
                    // With two sizes the index takes 10 bytes, and they are counted as part of the
                    // second frame: frames of 1000 and 500 bytes give a packet of 1510 and the
                    // sizes 1000 and 510. Only the second frame states the changed size.
                    oPacket = WithIndex({a, b}, {uint32_t(a.size()), uint32_t(b.size() + 10)});
                    break;
                }
                case Form::INDEX_NOT_ADDING_UP: {
                    const Bytes f = key(true);
                    // One frame but two sizes. For a frame of 1000 bytes the index says 1009 and
                    // 1, while only 1000 bytes stand before it. The sum of 1010 is the length of
                    // the packet with its index, and the second size falls on the closing marker
                    // byte.
                    oPacket = WithIndex({f}, {uint32_t(f.size() + 9), 1});
                    break;
                }
                case Form::TWO_STATING_WITHOUT_INDEX: {
                    // Two key frames joined end to end with nothing to say where the second one
                    // starts; both state the changed size.
                    oPacket = key(true);
                    const Bytes b = key(true);
                    oPacket.insert(oPacket.end(), b.begin(), b.end());
                    break;
                }
                case Form::STATING_AFTER_FIRST_WITHOUT_INDEX: {
                    // Like the form above, except that the first frame keeps its true size, so the
                    // changed one shows up only behind it.
                    oPacket = key(false);
                    const Bytes b = key(true);
                    oPacket.insert(oPacket.end(), b.begin(), b.end());
                    break;
                }
                }
                w.Video(FixtureBytes::WebcamPacket(FIRST_CAMERA_USER, WEBCAM_IMAGE_COMMAND, 1, "", oPacket));
            }
        },
        Sections(0, 1, "3.0.519"));
    return bMade ? oResult : Bytes();
}

// Does for the shared screen what the camera builders do for webcams: one true key frame, then
// iFrames deltas whose video is an inter frame of a changed size, a superframe of eight, or an
// intra-only frame of a changed size.
FixtureScenes::Bytes FixtureScenes::ScreenVideoStatedSizes(const ScreenVideoStatedSizeOptions& u) {
    Vp9FrameEncoder oEncoder;
    if (!oEncoder.Init(u.iWidth, u.iHeight))
        return {};
    bool bMade = true;
    Bytes oResult = OneBusyTick([&](RecordingWriter& w) {
        Vp9FrameEncoder::Frame uKey;
        bMade = oEncoder.Encode(TestPattern::Gradient(u.iWidth, u.iHeight, 0).data(), true, uKey);
        ScreenDeltaBuilder oFirst;
        oFirst.AddScreenSize(uint16_t(u.iWidth), uint16_t(u.iHeight), uint16_t(u.iWidth), uint16_t(u.iHeight));
        oFirst.AddScreenVideo(0, 0, uKey.m_oData);
        w.ScreenDelta(oFirst.Build(true, 1));
        Bytes oInter;
        if (u.eKind == ScreenVideoStatedSizeOptions::Kind::INTER) {
            // Smaller than the first size: the encoder writes an inter frame with a size of its
            // own, which is then patched. Only the first after the change states its size: that
            // one is sent each time.
            Vp9FrameEncoder::Frame f;
            bMade = bMade && oEncoder.Resize(u.iWidth / 2, u.iHeight / 2) &&
                    oEncoder.Encode(TestPattern::Gradient(u.iWidth / 2, u.iHeight / 2, 1).data(), false, f) &&
                    !f.m_bKeyFrame &&
                    Vp9FrameEncoder::AnnounceInterFrameSize(f.m_oData, u.iAnnouncedWidth, u.iAnnouncedHeight);
            // Copied even when a step above failed; bMade is false then, so the loop below sends
            // nothing.
            oInter = f.m_oData;
        }
        for (int i = 0; bMade && i < u.iFrames; ++i) {
            Vp9FrameEncoder::Frame f;
            Bytes oFrame;
            if (u.eKind == ScreenVideoStatedSizeOptions::Kind::INTER) {
                oFrame = oInter;
            } else if (u.eKind == ScreenVideoStatedSizeOptions::Kind::SUPERFRAME_OF_EIGHT) {
                bMade = oEncoder.Encode(TestPattern::Gradient(u.iWidth, u.iHeight, i + 1).data(), true, f);
                // A copy is hidden and f itself stays as encoded, because the shown frame is
                // needed as the last of the eight.
                Bytes oHidden = f.m_oData;
                bMade = bMade && Vp9FrameEncoder::HideKeyFrame(oHidden);
                // Seven hidden frames and one shown make eight, the most a superframe index can
                // list. All eight have to be decoded for one visible picture.
                std::vector<Bytes> vFrames(7, oHidden);
                vFrames.push_back(f.m_oData);
                oFrame = Vp9FrameEncoder::Superframe(vFrames);
            } else {
                bMade = oEncoder.Encode(TestPattern::Gradient(u.iWidth, u.iHeight, i + 1).data(), true, f);
                // Builds the intra-only frame out of a freshly encoded key frame, with the
                // announced size in it. An empty result means that it couldn't be built and fails
                // the whole recording.
                oFrame = Vp9FrameEncoder::IntraOnlyFrame(f.m_oData, u.iAnnouncedWidth, u.iAnnouncedHeight);
                bMade = bMade && !oFrame.empty();
            }
            ScreenDeltaBuilder oDelta;
            oDelta.AddScreenVideo(0, 0, oFrame);
            // The first delta has id 1, so these go on from 2.
            w.ScreenDelta(oDelta.Build(false, uint16_t(2 + i)));
        }
    });
    return bMade ? oResult : Bytes();
}

// Encodes one packet and sends it to all cameras iFramesEach times within a single tick. The
// packet is a bare key frame, seven hidden frames with a shown one, or a hidden key frame with
// seven hidden intra-only frames in 12-bit 4:4:4. One encoding is enough, as each packet starts
// with a key frame and needs nothing before it.
FixtureScenes::Bytes FixtureScenes::CameraKeyFramesAtOnce(const CameraKeyFrameOptions& u) {
    using Form = CameraKeyFrameOptions::Form;
    const bool bDeep = u.eForm == Form::EIGHT_HIDDEN_12_BIT_444_REFERENCES;
    Vp9FrameEncoder oEncoder;
    Vp9FrameEncoder::Frame uKey;
    if (!oEncoder.Init(u.iSide, u.iSide, 10, 1000,
                       bDeep ? Vp9FrameEncoder::Format::I444_12_BIT : Vp9FrameEncoder::Format::I420) ||
        !oEncoder.Encode(TestPattern::Camera(u.iSide, u.iSide, 0, 0).data(), true, uKey))
        return {};
    if (u.eForm != Form::KEY_FRAME) {
        // A copy, because the key frame as encoded is still needed: as the shown last frame in one
        // form and as the source of the intra-only frames in the other.
        Bytes sHiddenKey = uKey.m_oData;
        if (!Vp9FrameEncoder::HideAnyKeyFrame(sHiddenKey))
            return {};
        std::vector<Bytes> vFrames(7, sHiddenKey);
        if (bDeep) {
            // Slot 0 keeps the key frame; slots 1 to 7 get a picture each.
            vFrames.resize(1);
            for (int iSlot = 1; iSlot < 8; ++iSlot) {
                // The second argument has one bit for each slot, so slot 3 gets 0x08. Each frame
                // fills a different slot, and after the packet the eight slots hold eight separate
                // pictures. No frame of this form is shown.
                vFrames.push_back(Vp9FrameEncoder::HiddenIntraOnlyFrame(uKey.m_oData, uint8_t(1u << iSlot)));
                if (vFrames.back().empty())
                    return {};
            }
        } else {
            vFrames.push_back(uKey.m_oData);
        }
        // Done last, since the steps above still read the single key frame from uKey. From here on
        // it holds the packet to send.
        uKey.m_oData = Vp9FrameEncoder::Superframe(vFrames);
    }
    RecordingWriter::BlockSections uSections = Sections(0, u.iCameras, "3.0.519");
    std::vector<CameraParticipant> vCameras;
    for (int c = 0; c < u.iCameras; ++c) {
        CameraParticipant uCamera;
        uCamera.m_hUserId = uint16_t(FIRST_CAMERA_USER + c);
        uCamera.SetName(("Camera " + std::to_string(c + 1)).c_str());
        uCamera.SetUserUid(("uid-camera-" + std::to_string(c + 1)).c_str());
        // Without bWindows the cameras are listed but none is displayed or has the spotlight,
        // although their video still arrives.
        uCamera.m_bIsSpotLight = u.bWindows && c == 0;
        uCamera.m_bIsDisplaying = u.bWindows;
        vCameras.push_back(uCamera);
    }
    uSections.oCameraParticipants = MeetingStateWriter::WriteCameraParticipantList(vCameras);
    // The screen size comes in the tick before, so the busy tick has camera packets only.
    auto fQuietTick = [](RecordingWriter& w) {
        ScreenDeltaBuilder oScreen;
        oScreen.AddScreenSize(320, 240, 320, 240);
        w.ScreenDelta(oScreen.Build(true, 1));
    };
    auto fBusyTick = [&](RecordingWriter& w) {
        // Goes round the cameras for each frame and doesn't finish one camera first: 2 frames for
        // 3 cameras are sent as 0, 1, 2, 0, 1, 2.
        for (int i = 0; i < u.iFramesEach; ++i)
            for (int c = 0; c < u.iCameras; ++c)
                w.Video(FixtureBytes::WebcamPacket(uint16_t(FIRST_CAMERA_USER + c), WEBCAM_IMAGE_COMMAND, 1, "",
                                                   uKey.m_oData));
    };
    return OneBusyTick(fBusyTick, uSections, fQuietTick);
}

// Sends square screen video whose side is set apart from the screen size, so the video can be
// larger than the screen it is drawn on. Without at least one frame the result is empty.
FixtureScenes::Bytes FixtureScenes::LargeScreenVideo(const LargeScreenVideoOptions& u) {
    Vp9FrameEncoder oEncoder;
    if (u.iFrames <= 0 || !oEncoder.Init(u.iVideoSide, u.iVideoSide))
        return {};
    RecordingWriter::Header uHeader;
    // One more than the frames, because tick 0 only sets the screen size and video starts at tick
    // 1.
    uHeader.iBlockDurationInTimer = u.iFrames + 1;
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    oWriter.WriteHeader(uHeader);
    SpeexToneEncoder oVoice(440.0);
    oWriter.BeginBlock(Sections(0, 0, "3.0.519"));
    for (int t = 0; t <= u.iFrames; ++t) {
        oWriter.Timer();
        oWriter.Voice(oVoice.NextPacket());
        ScreenDeltaBuilder oDelta;
        if (t == 0) {
            oDelta.AddScreenSize(static_cast<uint16_t>(u.iScreenWidth), static_cast<uint16_t>(u.iScreenHeight),
                                 static_cast<uint16_t>(u.iScreenWidth), static_cast<uint16_t>(u.iScreenHeight));
            oWriter.ScreenDelta(oDelta.Build(true, 0));
            continue;
        }
        Vp9FrameEncoder::Frame f;
        // Tick 1 brings the encoder's first frame, so that one is the key frame, and the later
        // ones build on it.
        if (!oEncoder.Encode(TestPattern::Gradient(u.iVideoSide, u.iVideoSide, t).data(), t == 1, f))
            return {};
        oDelta.AddScreenVideo(0, 0, f.m_oData);
        oWriter.ScreenDelta(oDelta.Build(f.m_bKeyFrame, static_cast<uint16_t>(t)));
    }
    oWriter.EndBlock();
    return oWriter.Memory();
}
