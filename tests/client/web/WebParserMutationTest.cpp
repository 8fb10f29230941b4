/*
 * Feeds damaged variants of well-formed seed texts to the web layer's parsers and checks what
 * comes back. Mutate makes each variant from a seed, and the single test runs three blocks per
 * round: raw responses, setting lines and request paths. The blocks draw from one generator, so
 * the inputs of a round depend on the draws before it, and an added edit or seed changes the later
 * ones.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "client/web/ClientUtility.h"
#include "client/web/HLib.h"
#include "SocketManager/HTTPConnection.h"
#include "support/SecretMask.h"

// A bounded, fixed-seed mutation loop over the parsers of outside text in the web layer: the
// raw HTTP response splitter and its length reader, the remembered-way setting lines, the
// plain-path filter and the session-id rewriter. Run under AddressSanitizer; every input must
// end in a clean result whose offsets lie inside the input.
namespace {

// Applies one to six random edits in turn to a copy of the seed: overwrite a byte, cut the tail,
// insert a piece, repeat a part at the end, or erase a few bytes. The size checks are needed
// because an earlier edit may have emptied the text, and a remainder by zero is undefined.
std::string Mutate(const std::string& sSeed, std::mt19937& uRandom) {
    static const char* const kPieces[] = {"\r\n", "\r\n\r\n", "\n\n", "\t", "NULL", "Content-Length:", "<__Return__>",
                                          "&sid=", "?sid=", "?", "&", "=", "Password=", "99999999999", "-1", " "};
    std::string s = sSeed;
    const int iEdits = 1 + int(uRandom() % 6);
    for (int i = 0; i < iEdits; ++i) {
        switch (uRandom() % 5) {
        case 0:
            if (!s.empty())
                s[uRandom() % s.size()] = char(uRandom() % 256);
            break;
        case 1:
            if (!s.empty())
                s.resize(uRandom() % s.size());
            break;
        case 2: {
            const std::string sPiece = kPieces[uRandom() % (sizeof(kPieces) / sizeof(kPieces[0]))];
            // An empty text takes the piece at 0; otherwise the position is below the size, so the
            // piece lands before an existing character.
            s.insert(s.empty() ? 0 : uRandom() % s.size(), sPiece);
            break;
        }
        case 3:
            if (!s.empty()) {
                const size_t iAt = uRandom() % s.size();
                // The length runs from 0 to the rest of the text: with 10 characters and iAt 7 it
                // is 0 to 3.
                s += s.substr(iAt, uRandom() % (s.size() - iAt + 1));
            }
            break;
        default:
            if (s.size() > 1)
                s.erase(uRandom() % s.size(), 1 + uRandom() % 4);
            break;
        }
    }
    return s;
}

}  // namespace

TEST(WebParserMutationTest, ResponsesSettingLinesAndPaths) {
    const std::vector<std::string> vResponses = {
        "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\ncontent-length:3\r\nX: y\r\n\r\nabcEXTRA",
        "HTTP/1.0 200 OK\n\nbody",
        "junk<__Return__><__Status__>SUCCEED</__Status__></__Return__>",
    };
    const std::vector<std::string> vSettings = {
        "host.example\t443\tY\tD\tNULL\tNULL\nother\t80\tN\tP\t*.local;<local>\tproxy:8080",
        "h\t8889\tN\tH\t\thttps=p:1\nh\t443\tY\tS\tNULL\tsocks=s:1080",
    };
    const std::vector<std::string> vPaths = {"/as/wapi/x?a=1&sid=OLD&b=2", "/as/wapi/login?Email=e&Password=p",
                                             "/p?sid=1", "/p"};
    std::mt19937 uRandom(20261214);
    for (int iRound = 0; iRound < 20000; ++iRound) {
        {
            HTTPResponse u;
            u.m_sData = Mutate(vResponses[iRound % vResponses.size()], uRandom);
            size_t iHeaderEnd = 0;
            const int iLength = HTTPConnection::AnnouncedLength(u.m_sData, iHeaderEnd);
            ASSERT_LE(iLength, HTTPConnection::MAX_RESPONSE_SIZE);
            ASSERT_GE(iLength, -2);
            HTTPConnection::SplitResponse(u);
            ASSERT_EQ(int(u.m_sData.size()), u.m_iTotalLength);
            ASSERT_GE(u.m_iBodyOffset, 0);
            ASSERT_LE(u.m_iBodyOffset + u.m_iBodyLength, u.m_iTotalLength);
            // An empty input has a total of 0, so its separator position must be negative here.
            ASSERT_LT(u.m_iSeparatorPosition, u.m_iTotalLength);
            (void)u.BodyText();
        }
        {
            // Whatever was read, what is written back reads as the same ways.
            const auto vLines = HLib::ParseServerAccessSetting(Mutate(vSettings[iRound % vSettings.size()], uRandom));
            std::string sJoined;
            for (const auto& u : vLines) {
                ASSERT_FALSE(u.m_sHost.empty());
                ASSERT_GT(u.m_iPort, 0);
                ASSERT_LE(u.m_iPort, 65535);
                sJoined += (sJoined.empty() ? "" : "\n") + u.Format();
            }
            const auto vAgain = HLib::ParseServerAccessSetting(sJoined);
            // Only the number of ways is compared, and a joined text that holds a carriage return
            // is exempt.
            if (sJoined.find_first_of("\r") == std::string::npos) {
                ASSERT_EQ(vLines.size(), vAgain.size()) << sJoined;
            }
        }
        {
            std::string sPath = Mutate(vPaths[iRound % vPaths.size()], uRandom);
            const std::string sRewritten = ClientUtility::SetSessionId(sPath, "NEW");
            ASSERT_NE(std::string::npos, sRewritten.find("sid=NEW"));
            if (HLib::MakePlainPath(sPath, false) && sPath.find('?') != std::string::npos) {
                // No parameter of the query that goes out in the clear is a secret or the sid.
                std::string sQuery = sPath.substr(sPath.find('?') + 1);
                size_t i = 0;
                // The bound includes the size itself so that an empty last piece is checked too.
                // For "a=1&b" the keys are "a" at 0 and "b" at 4; i then becomes 6, past the size
                // of 5, and the loop ends.
                while (i <= sQuery.size()) {
                    size_t iEnd = sQuery.find('&', i);
                    if (iEnd == std::string::npos)
                        iEnd = sQuery.size();
                    const std::string sKey = sQuery.substr(i, iEnd - i).substr(0, sQuery.substr(i, iEnd - i).find('='));
                    ASSERT_FALSE(SecretMask::IsSecretName(sKey)) << sPath;
                    i = iEnd + 1;
                }
            }
        }
    }
}
