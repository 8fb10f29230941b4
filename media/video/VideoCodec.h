#pragma once

#include <map>
#include <string>

// A codec description: payload type, name, size, frame rate and codec parameters. The video
// engine keeps its codec lists in it and its channels are configured with it; its own home
// lets a channel be set up without knowing the engine that made it.
struct VideoCodec {
    int m_iPayloadType = -1;
    std::string m_sName;
    int m_iWidth = 0;
    int m_iHeight = 0;
    int m_iFrameRate = 0;
    std::map<std::string, int> m_mParams;
    bool IsEmpty() const { return m_iPayloadType < 0; }
};
