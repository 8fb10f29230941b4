#pragma once

// One fuzz input through the packet parser, shared by the libFuzzer target and the fixed-seed
// mutation test. The first byte picks the client switches and the read sizes; the rest is the
// stream, fed as received-bytes items. Returns whether the parser accepted the whole stream.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/runtime/TCPPacketParser.h"
#include "common/W2Codec.h"
#include "gui/MeetingPacket.h"
#include "gui/TCPPacket.h"
#include "support/ClientBase.h"

class TCPPacketParserFuzzInput {
public:
    // The valid seed streams, each behind a few control bytes (switches on and off, reads of
    // 1 and 50 bytes and whole), as the fuzz corpus and the mutation loop start from them.
    static std::vector<std::string> Seeds() {
        std::vector<std::string> v;
        for (const std::string& s : W2Codec::SeedStreams())
            for (uint8_t cControl : {uint8_t(0x00), uint8_t(0x03), uint8_t(0x3B), uint8_t(0xFB)})
                v.push_back(std::string(1, char(cControl)) + s);
        return v;
    }

    static bool Run(const uint8_t* pData, size_t iSize) {
        if (iSize == 0)
            return true;
        const uint8_t cControl = pData[0];
        ClientBase::m_bAcceptPayloadKey = (cControl & 1) != 0;
        ClientBase::m_bEnhancedEncrypt = (cControl & 2) != 0;
        // Small caps make the over-the-cap path reachable from short inputs.
        TCPPacketParser::m_iMaxDataLength = (cControl & 4) ? 4096u : TCPPacketParser::DEFAULT_MAX_DATA_LENGTH;
        const size_t iChunk = size_t(1) + (cControl >> 3) * 7;
        ++pData;
        --iSize;

        TCPPacketParser oParser;
        bool bOk = true;
        size_t iAt = 0;
        while (iAt < iSize && bOk) {
            const size_t n = iSize - iAt < iChunk ? iSize - iAt : iChunk;
            auto* oItem = new TCPPacket();
            char* p = new char[n];
            std::memcpy(p, pData + iAt, n);
            oItem->m_sTCPPacket.reset(p);
            oItem->m_iLength = int(n);
            TCPPacketParser::MeetingPacketList vList;
            bOk = oParser.RetrieveMeetingPacket(oItem, vList);
            if (bOk && oItem->m_iReadOffset != oItem->m_iLength)
                std::abort();  // an accepted item must be used up
            for (const OwnedMeetingPacket& o : vList) {
                // Touch every byte the record claims, so a wrong pointer or length shows.
                volatile char c = 0;
                for (int i = 0; i < o->m_hExtraCommandLength; ++i)
                    c = char(c ^ o->m_sExtraCommand[i]);
                for (uint32_t i = 0; i < o->m_lDataLength; ++i)
                    c = char(c ^ o->m_sData[i]);
                if (o->m_hTotalLength != int(16 + o->m_hExtraCommandLength + o->m_lDataLength))
                    std::abort();
            }
            delete oItem;
            iAt += n;
        }
        TCPPacketParser::m_iMaxDataLength = TCPPacketParser::DEFAULT_MAX_DATA_LENGTH;
        return bOk;
    }
};
