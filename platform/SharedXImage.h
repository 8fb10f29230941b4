#pragma once

#include <memory>

#include "platform/XHandleDeleters.h"

class XConnection;

// An X image whose pixels live in a System V shared-memory segment that the X server has
// attached (MIT-SHM): the server reads or writes the pixels in place instead of sending them
// through the socket. The owner of the image, the mapping and the attachment, each given back
// once: detached from the server (while the connection holds), unmapped here, the record
// freed. The segment is marked for removal as soon as it is mapped, so the kernel frees it
// with the last detach, even when the process ends abruptly.
//
// The connection outlives the image: its owner releases the image (or lets it go) before
// closing the display. One thread at a time, the connection's.
class SharedXImage {
public:
    SharedXImage();
    ~SharedXImage();
    SharedXImage(const SharedXImage&) = delete;
    SharedXImage& operator=(const SharedXImage&) = delete;

    // The server offers MIT-SHM on this connection (false when built without it).
    static bool Supported(XConnection& oX);

    // Makes an image of iWidth x iHeight in the visual (Xlib's Visual) and depth, and has the
    // server attach its segment. False leaves nothing behind; ServerRefused then tells whether
    // the server itself could not attach (it will not do better next time) rather than a
    // step of ours failing.
    bool Create(XConnection& oX, void* pVisual, int iDepth, int iWidth, int iHeight);
    void Release();
    bool ServerRefused() const { return m_bServerRefused; }

    _XImage* Get() const { return m_pImage.get(); }
    // A header of iWidth x iHeight over the start of the same segment, for a read of a part
    // of the image's size; empty when none can be made.
    XImagePtr Part(int iWidth, int iHeight) const;

private:
    struct Segment;
    XConnection* m_pConnection = nullptr;
    void* m_pVisual = nullptr;
    std::unique_ptr<Segment> m_pSegment;
    // An MIT-SHM image: its destroy function frees only the record, the pixels are the
    // segment's.
    XImagePtr m_pImage;
    bool m_bAttached = false;
    bool m_bServerRefused = false;
};
