#include "client/runtime/TCPPacketParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client/runtime/TCPPacketParserFuzzInput.h"
#include "common/W2Codec.h"
#include "support/ClientBase.h"

// A bounded, fixed-seed mutation loop over the parser: the valid seed streams with bytes
// flipped, lengths rewritten, pieces cut and repeated, fed in random read sizes. Run under
// AddressSanitizer this is the normal build's stand-in for the fuzzer (the same entry point
// the fuzz target calls). Every input must end in a clean true or false.
namespace {

std::string Mutate(const std::string& sSeed, std::mt19937& uRandom) {
    std::string s = sSeed;
    const int iEdits = 1 + int(uRandom() % 6);
    for (int i = 0; i < iEdits; ++i) {
        switch (uRandom() % 7) {
        case 0:  // flip a byte
            if (!s.empty())
                s[uRandom() % s.size()] ^= char(1u << (uRandom() % 8));
            break;
        case 1:  // rewrite a length field of some header-looking position with a large value
            if (s.size() >= 8) {
                size_t iAt = uRandom() % (s.size() - 7);
                uint32_t v = uRandom();
                std::memcpy(&s[iAt + 4], &v, 4);
            }
            break;
        case 2:  // cut
            if (!s.empty())
                s.resize(uRandom() % s.size());
            break;
        case 3:  // repeat a piece
            if (!s.empty()) {
                size_t iAt = uRandom() % s.size();
                s += s.substr(iAt, 1 + uRandom() % 64);
            }
            break;
        case 4:  // insert random bytes
        {
            size_t iAt = s.empty() ? 0 : uRandom() % s.size();
            std::string sJunk(1 + uRandom() % 20, '\0');
            for (char& c : sJunk)
                c = char(uRandom());
            s.insert(iAt, sJunk);
            break;
        }
        case 5:  // put a "psd" key of random length in place of the text
        {
            std::string sKey(uRandom() % 700, 'k');
            s = W2Codec::Encode(W2Packet{31, 0, 0, 0, W2Codec::ExtraText({{"psd", sKey}}), "xyz"}) + s;
            break;
        }
        default:  // another seed appended
            s += sSeed.substr(0, uRandom() % (sSeed.size() + 1));
            break;
        }
    }
    return s;
}

}  // namespace

TEST(TCPPacketParserMutationTest, FixedSeedMutationsEndCleanly) {
    const std::vector<std::string> vSeeds = TCPPacketParserFuzzInput::Seeds();
    std::mt19937 uRandom(0x5EED2);
    int iAccepted = 0, iRefused = 0;
    for (int iRun = 0; iRun < 6000; ++iRun) {
        const std::string s = Mutate(vSeeds[size_t(iRun) % vSeeds.size()], uRandom);
        const bool bOk = TCPPacketParserFuzzInput::Run(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        (bOk ? iAccepted : iRefused)++;
    }
    // Both outcomes must actually be exercised, or the loop proves little.
    EXPECT_GT(iAccepted, 300);
    EXPECT_GT(iRefused, 300);
    ClientBase::m_bAcceptPayloadKey = false;
    ClientBase::m_bEnhancedEncrypt = false;
    ClientBase::m_pPayloadKey.Set("");
}

TEST(TCPPacketParserMutationTest, SeedStreamsParseWhole) {
    for (const std::string& s : TCPPacketParserFuzzInput::Seeds())
        EXPECT_TRUE(TCPPacketParserFuzzInput::Run(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    ClientBase::m_bAcceptPayloadKey = false;
    ClientBase::m_bEnhancedEncrypt = false;
    ClientBase::m_pPayloadKey.Set("");
}
