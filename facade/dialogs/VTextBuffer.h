#pragma once

// One text for the front end.
class VTextBuffer {
public:
    VTextBuffer() = default;

    char m_sText[1024] = {};
};
