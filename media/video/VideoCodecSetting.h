#pragma once

// The send-codec settings the video engine wrapper passes to MyVideoEngine::SetupSendChannel
// (bit rates in kbit/s).
struct VideoCodecSetting {
    int m_iWidth = 0;
    int m_iHeight = 0;
    int m_iFrameRate = 0;
    int m_iMaxBitRate = 0;
    int m_iStartBitRate = 0;
    int m_iMinBitRate = 0;
};
