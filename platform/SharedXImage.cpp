#include "platform/SharedXImage.h"

#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XSHM)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#endif

#include "platform/XConnection.h"

#if defined(QL_HAVE_XRANDR) && defined(QL_HAVE_XSHM)
// Xlib keeps a pointer to this record in every image made over the segment: it stays at one
// address for the image's life.
struct SharedXImage::Segment {
    XShmSegmentInfo uInfo{0, -1, nullptr, False};
};

SharedXImage::SharedXImage() : m_pSegment(std::make_unique<Segment>()) {}

SharedXImage::~SharedXImage() { Release(); }

bool SharedXImage::Supported(XConnection& oX) { return oX.IsOpen() && XShmQueryExtension(oX.Get()) == True; }

void SharedXImage::Release() {
    XShmSegmentInfo& u = m_pSegment->uInfo;
    if (m_bAttached && m_pConnection && !m_pConnection->IsLost()) {
        XShmDetach(m_pConnection->Get(), &u);
        XSync(m_pConnection->Get(), False);
    }
    m_bAttached = false;
    if (u.shmaddr)
        shmdt(u.shmaddr);
    u = XShmSegmentInfo{0, -1, nullptr, False};
    m_pImage.reset();
    m_pConnection = nullptr;
    m_pVisual = nullptr;
}

bool SharedXImage::Create(XConnection& oX, void* pVisual, int iDepth, int iWidth, int iHeight) {
    Release();
    m_bServerRefused = false;
    if (!oX.IsOpen() || iWidth <= 0 || iHeight <= 0)
        return false;
    m_pConnection = &oX;
    m_pVisual = pVisual;
    XShmSegmentInfo& u = m_pSegment->uInfo;
    m_pImage.reset(XShmCreateImage(oX.Get(), static_cast<Visual*>(pVisual), unsigned(iDepth), ZPixmap, nullptr, &u,
                                   unsigned(iWidth), unsigned(iHeight)));
    if (!m_pImage || m_pImage->bytes_per_line <= 0 || m_pImage->height <= 0) {
        Release();
        return false;
    }
    // Private to this user, and marked for removal as soon as it is mapped here (Linux lets
    // the server attach it all the same), so it can outlive neither side.
    u.shmid = shmget(IPC_PRIVATE, size_t(m_pImage->bytes_per_line) * size_t(m_pImage->height), IPC_CREAT | 0600);
    if (u.shmid < 0) {
        Release();
        return false;
    }
    void* pMapped = shmat(u.shmid, nullptr, 0);
    shmctl(u.shmid, IPC_RMID, nullptr);
    if (pMapped == reinterpret_cast<void*>(-1)) {
        Release();
        return false;
    }
    u.shmaddr = static_cast<char*>(pMapped);
    u.readOnly = False;
    m_pImage->data = u.shmaddr;
    // The server attaches the segment while it handles the request; one that cannot answers
    // with an error.
    oX.ResetErrors();
    if (XShmAttach(oX.Get(), &u))
        m_bAttached = oX.Sync();
    if (!m_bAttached) {
        m_bServerRefused = !oX.IsLost();
        Release();
        return false;
    }
    return true;
}

XImagePtr SharedXImage::Part(int iWidth, int iHeight) const {
    if (!m_pImage || !m_pConnection)
        return nullptr;
    XShmSegmentInfo& u = m_pSegment->uInfo;
    XImagePtr pPart(XShmCreateImage(m_pConnection->Get(), static_cast<Visual*>(m_pVisual), unsigned(m_pImage->depth),
                                    ZPixmap, u.shmaddr, &u, unsigned(iWidth), unsigned(iHeight)));
    if (pPart)
        pPart->data = u.shmaddr;
    return pPart;
}
#else
// Built without MIT-SHM: no image is ever made.
struct SharedXImage::Segment {};
SharedXImage::SharedXImage() = default;
SharedXImage::~SharedXImage() = default;
bool SharedXImage::Supported(XConnection&) { return false; }
void SharedXImage::Release() {}
bool SharedXImage::Create(XConnection&, void*, int, int, int) { return false; }
XImagePtr SharedXImage::Part(int, int) const { return nullptr; }
#endif
