#pragma once

#include <string>

#include "media/output/PackageContext.h"

class EncodeUtility;
class StreamingPacket;

// Writes the StreamingPackets of an EncodeUtility into a container: one H.264 and one AAC
// stream on the audio sample clock. Two independent outputs, high and low, match the two
// video renditions. Mode 0 writes a file (".mp4" gives MP4); mode 1 writes MPEG-TS into
// memory and hands it out in segments cut before key-frame requests.
//
// Per output: Init (after the encoder's InitAudio and InitVideo), Open, WriteStreamingPacket
// any number of times, Close. Close ends the encoder given to Init (EncodeUtility::Flush) and
// writes what it still held, so that encoder must live until Close.
class PackageUtility {
public:
    explicit PackageUtility(int mode);
    virtual ~PackageUtility();
    PackageUtility(const PackageUtility&) = delete;
    PackageUtility& operator=(const PackageUtility&) = delete;

    bool Init(bool high, const std::string& filename, EncodeUtility* oExistEncodeUtility);
    bool Open(bool high);
    // The caller keeps uStreamingPacket: what is written is copied. segmentOut may be null;
    // when given (mode 1), segmentSeconds must be given too. Mode 0 touches neither.
    bool WriteStreamingPacket(bool high, StreamingPacket* uStreamingPacket, std::string* segmentOut,
                              double* segmentSeconds);
    // Writes what the encoder still held, then the trailer, and closes the output; false when
    // anything of it failed (a full disk, for example), or when the output was never open.
    // segmentOut receives the last segment (empty in mode 0), segmentSeconds its length.
    bool Close(bool high, std::string* segmentOut, double* segmentSeconds);

    PackageContext m_uPackageContextHigh;
    PackageContext m_uPackageContextLow;
    int m_iOutputMode;
    float m_fSegmentLength = 6.0f;

private:
    EncodeUtility* m_oEncodeUtilityHigh = nullptr;
    EncodeUtility* m_oEncodeUtilityLow = nullptr;
};
