// libFuzzer target over the meeting packet parser. Built only with -DQL_BUILD_FUZZ=ON and a
// Clang compiler; the seed corpus comes from WriteParserSeeds (valid streams made in code).
#include <cstddef>
#include <cstdint>

#include "client/runtime/TCPPacketParserFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t iSize) {
    TCPPacketParserFuzzInput::Run(pData, iSize);
    return 0;
}
