#pragma once

// The second base of the media client's threads: lets their owners hold them without their
// headers.
class MediaClientBase {
public:
    virtual ~MediaClientBase() = default;
};
