#pragma once

#include <cstdint>

// The element commands carried inside screen packets (one element per packet): viewer to
// presenter inside command 49, presenter to viewer inside command 21. Each row:
// X(name, number). The list lives this low because the live stream, below screen sharing,
// asks the presenter for its screen in the same words. 2202 is not assigned. 2006 to 2008
// have no sender in this client; 2009 has one, the live stream (StreamingClient), which puts
// it on the controller's own queue as the streaming viewer (STREAMING_VIEWER_USER_ID), never
// on the wire.
#define QL_SHARING_ELEMENT_LIST(X) \
    X(VIEWER_CHANGE_KEYBOARD_PRESENTER, 2000) \
    X(VIEWER_CHANGE_MOUSE_PRESENTER, 2001) \
    X(VIEWER_CHANGE_CLIPBOARD_PRESENTER, 2002) \
    X(VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER, 2003) \
    X(VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER, 2004) \
    X(VIEWER_SETUP_PRESENTER, 2005) \
    X(VIEWER_CTL_ALT_DEL_PRESENTER, 2006) \
    X(RECORDER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER, 2007) \
    X(RECORDER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER, 2008) \
    X(STREAMING_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER, 2009) \
    X(PRESENTER_CHANGE_CURSOR_VIEWER, 2201) \
    X(PRESENTER_CHANGE_IMAGE_VIEWER, 2203) \
    X(PRESENTER_CHANGE_CLIPBOARD_VIEWER, 2204) \
    X(PRESENTER_CHANGE_COLOR_MAP_VIEWER, 2205) \
    X(PRESENTER_CHANGE_RESOLUTION_VIEWER, 2206) \
    X(PRESENTER_SETUP_VIEWER, 2207)

enum ElementCommand : uint16_t {
#define QL_SHARING_ELEMENT_ENUM(name, number) name = number,
    QL_SHARING_ELEMENT_LIST(QL_SHARING_ELEMENT_ENUM)
#undef QL_SHARING_ELEMENT_ENUM
};

// The element's name for log lines; null for a number that names no element.
inline const char* ElementCommandName(uint16_t hCommand) {
    switch (hCommand) {
#define QL_SHARING_ELEMENT_NAME(name, number) \
    case number:                              \
        return #name;
        QL_SHARING_ELEMENT_LIST(QL_SHARING_ELEMENT_NAME)
#undef QL_SHARING_ELEMENT_NAME
    default:
        return nullptr;
    }
}
