#pragma once

#include <cstdint>

// One command of the reader's queue; owned by the queue until the reader takes it.
struct PlayReaderCommand {
    enum { LOAD_BLOCK = 0, RELEASE_BLOCK = 1 };
    int32_t m_iCommand = LOAD_BLOCK;
    int32_t m_iBlockIndex = 0;
};
