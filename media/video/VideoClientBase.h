#pragma once

// The second base of the video client: lets the client's owners hold it without its header.
class VideoClientBase {
public:
    virtual ~VideoClientBase() = default;
};
