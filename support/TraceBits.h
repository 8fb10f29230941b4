#pragma once

// The bits of the trace level ("<__TRACE_LEVEL__>", ClientBase::m_iTraceLevel), named once
// for every layer. Each bit switches on optional log records of one kind; code tests the
// name, never the number, so that one bit keeps one meaning wherever it is read. A copy of
// the level (a socket manager's own trace flags, a layout's input) is tested with the same
// names. Each row: X(name, bit), one bit each, no bit twice.
#define QL_TRACE_BIT_LIST(X) \
    X(MEDIA_SEND, 0x2)          /* video packets one by one, the UDP sender's queue and sends */ \
    X(SCREEN_CACHE, 0x08)       /* the screen-sharing tile caches, both sides */ \
    X(AUDIO_MEDIA, 0x10)        /* voice delay records, mutes by the router, UDP receive errors */ \
    X(SOCKET_DETAIL, 0x40)      /* the socket waits, datagrams with nowhere to go */ \
    X(USER_TEXT, 0x80)          /* the users' own words: chats, names, lists (otherwise hidden) */ \
    X(MEASUREMENTS, 0x200)      /* device volume and media traffic measurements */ \
    X(CAMERA_LAYOUT, 0x800)     /* camera and window layouts, CPU use, annotation input */ \
    X(PRESENTER_ITEMS, 0x1000)  /* every item of a screen update a presenter sends */ \
    X(PRESENTER_DETAIL, 0x2000) /* the presenter's passes, pushes and shared-area changes */ \
    X(VIEWER_ITEMS, 0x4000)     /* every item of a screen update a viewer takes */ \
    X(VIEWER_DETAIL, 0x8000)    /* the viewer's requests and updates */ \
    X(TLS_READ, 0x10000)        /* failed TLS reads */ \
    X(HEART_BEATS, 0x20000)     /* heartbeats of the router, media and viewer; device volumes */ \
    X(AUDIO_DEVICES, 0x80000)   /* the voice engine's warnings, devices and speaker lists */

namespace TraceBit {
#define QL_TRACE_BIT_ENUMERATOR(name, bit) name = bit,
enum : int { QL_TRACE_BIT_LIST(QL_TRACE_BIT_ENUMERATOR) };
#undef QL_TRACE_BIT_ENUMERATOR

// Masks of several bits, for records that either kind of trace wants; each is tested by its
// name like a single bit.
constexpr int SHARING_DETAIL = PRESENTER_DETAIL | VIEWER_DETAIL;  // a screen packet at the controller
}  // namespace TraceBit
