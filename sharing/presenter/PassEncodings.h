#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

#include "platform/WinGeometry.h"

class ScreenUpdateItem;
struct ScreenBuffer;

// The tiles one screen pass encoded, so that viewers asking for the same tile in that pass
// share one encoding instead of each paying for it. A tile is the same when everything its
// bytes depend on is: the buffer, the colour level, the rectangle, the quality, WebP or not,
// and the connection (WebP's lossy quality follows it).
//
// Every viewer gets its own copy: deltas free their items (malloc blocks) and the image cache
// may take a tile's data, so no two viewers may hold one block. A copy costs a memcpy, far
// below an encoding.
//
// Encodings are kept only between Open and Close, which the presenter calls around the part of
// a pass in which the buffer does not change; outside it every request is encoded. The owner
// calls it from one thread.
class PassEncodings {
public:
    struct Request {
        const ScreenBuffer* pBuffer = nullptr;
        int iColorLevel = 0;
        RECT rc{0, 0, 0, 0};
        int iJpegQuality = 0;
        bool bViewerWithoutWebP = false;
        bool bGoodConnection = true;

        auto Tied() const {
            return std::tie(pBuffer, iColorLevel, rc.left, rc.top, rc.right, rc.bottom, iJpegQuality,
                            bViewerWithoutWebP, bGoodConnection);
        }
        bool operator<(const Request& o) const { return Tied() < o.Tied(); }
    };
    using Encoder = std::function<std::unique_ptr<ScreenUpdateItem>()>;

    PassEncodings();
    ~PassEncodings();
    PassEncodings(const PassEncodings&) = delete;
    PassEncodings& operator=(const PassEncodings&) = delete;

    // From now until Close the buffer stays as it is: encodings are kept and shared.
    void Open() { m_bOpen = true; }
    // Forgets what was kept; requests are encoded one by one again.
    void Close();
    // The tile for the request: a copy of this pass's encoding of it when there is one, else
    // what fEncode makes (null stays null, and a failed encoding is not tried again this pass).
    std::unique_ptr<ScreenUpdateItem> Get(const Request& uRequest, const Encoder& fEncode);
    // Tiles handed out as copies instead of encoded (since construction).
    int64_t SharedTiles() const { return m_lSharedTiles; }

    // The tile with its own malloc() copy of the data; null when memory ran out.
    static std::unique_ptr<ScreenUpdateItem> Copy(const ScreenUpdateItem& oItem);

private:
    bool m_bOpen = false;
    // Null for a request whose encoding failed.
    std::map<Request, std::unique_ptr<ScreenUpdateItem>> m_mKept;
    int64_t m_lSharedTiles = 0;
};
