#pragma once

// A stand-in for the video router beside the fake meeting router, on 127.0.0.1 with an
// ephemeral UDP port. It speaks the 'V' packet protocol (12-byte big-endian header: 'V',
// sender 16, command 16, camera feed 8, payload length 32, extra length 16; extra; payload)
// with its own reader, over UDP datagrams and through the meeting connection (245 in, 244
// out, carried by the test's meeting router). It admits cameras (249 -> 256 to the owner, 257
// to the others), starts a feed with its own id and SSRC for a camera that a viewer displays
// (264 -> 259), relays images (250) to the camera's viewers and their reports (265) to the
// camera's owner, sends its heartbeat (246) every 500 ms to each client whose UDP check (248)
// it has seen, and forgets a deleted camera (253 -> 260). It checks what it receives (lengths, sender, membership, texts, feed
// ownership, SSRC, RTP version and payload type, RTCP structure) and records every fault.
// On request it loses every n-th image to a viewer, holds the images to viewers to a bit rate
// as a slow link does, and moves a camera to a new feed (258 for the old one, 259 for the new).

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class FakeVideoRouter {
public:
    struct Options {
        // Datagrams from the clients are taken and answered; false: the router behaves as if
        // a firewall dropped them all (everything goes through the meeting connection).
        bool bUdp = true;
        // The rates a started feed gets (kbit/s) and its frame rate.
        int iStartBitRate = 600;
        int iTargetBitRate = 1200;
        int iMinBitRate = 30;
        int iFrameRate = 25;
        // The meeting's members (id, name, uid), asked of the meeting router: only they may
        // use the video router. Called without the video router's lock held by anyone else.
        struct Member {
            int iUserId;
            std::string sName;
            std::string sUid;
        };
        std::function<std::vector<Member>()> fMembers;
    };
    // Delivers one 'V' packet to a user through the meeting connection (as meeting command 244).
    using TunnelFunction = std::function<void(int iToUserId, const std::string& sPacket)>;

    // What the router saw of one camera owner's images and reports.
    struct CameraStats {
        int iFeed = -1;
        uint32_t uSSRC = 0;
        // The resolution type the feed was started with (the first viewer's).
        int iResolutionType = 0;
        int iImagesUdp = 0;
        int iImagesTunnelled = 0;
        int iRelayed = 0;
        int iLost = 0;
        // Images by the codec of their media payload (inside RED where wrapped).
        int iVP8Images = 0;
        int iVP9Images = 0;
        // Reports (265) for the camera's current feed, and the lowest and latest REMB in them.
        int iReports = 0;
        int64_t lLatestRemb = 0;
        int64_t lLowestRemb = 0;
        int64_t lHighestRemb = 0;
    };

    FakeVideoRouter();
    ~FakeVideoRouter();
    FakeVideoRouter(const FakeVideoRouter&) = delete;
    FakeVideoRouter& operator=(const FakeVideoRouter&) = delete;

    bool Start(const Options& uOptions, TunnelFunction fTunnel);
    void Stop();
    int UdpPort() const { return m_iPort; }

    // A 'V' packet from a member through the meeting connection (the data of its 245). It is
    // handled on the router's own thread, so the meeting router may call this under its lock.
    void FromTunnel(int iFromUserId, const std::string& sPacket);

    // Every n-th image to a viewer is lost (0: none).
    void SetLossEvery(int iEvery) { m_iLossEvery = iEvery; }
    // Images to viewers leave at most at this rate (0: no cap); a link queue longer than
    // 300 ms drops what does not fit, as a router's queue does.
    void SetLinkCap(int64_t lBitsPerSecond) { m_lLinkCap = lBitsPerSecond; }
    // Moves the owner's camera to a new feed with a new SSRC; false when it has no feed.
    bool MoveCamera(int iOwnerUserId);

    CameraStats Stats(int iOwnerUserId);
    // Bits per second of the owner's images received over the last iWindowMs.
    int64_t ImageRate(int iOwnerUserId, int iWindowMs);
    // Datagrams taken from the clients (any command).
    int DatagramsReceived() const { return m_iDatagrams.load(); }
    // UDP checks (248) that came through the meeting connection: a client whose UDP failed.
    int TunnelledChecks() const { return m_iTunnelledChecks.load(); }
    std::vector<std::string> Errors();
    bool WaitFor(const std::function<bool()>& fCondition, int iTimeoutMs);

    // A 'V' packet as a client or the router writes it: 'V', sender, command, camera feed,
    // payload length, extra length (big-endian), extra, payload.
    static std::string Write(int iFrom, int iCommand, int iFeed, const std::string& sExtra, const std::string& sPayload);

private:
    struct Member {
        std::string sName;
        std::string sUid;
        bool bHasAddress = false;
        sockaddr_in uAddress{};
    };
    struct Camera {
        bool bAdmitted = false;
        int iFeed = -1;
        uint32_t uSSRC = 0;
        int iResolutionType = 0;
        // Feeds the camera had before (their images still in flight are dropped quietly).
        std::map<int, uint32_t> mRetired;
        std::set<int> sViewers;
        CameraStats uStats;
        std::deque<std::pair<std::chrono::steady_clock::time_point, int>> dqImageBytes;
    };
    struct Parsed {
        int iFrom = 0;
        int iCommand = 0;
        int iFeed = 0;
        std::string sExtra;
        std::string sPayload;
    };
    struct Outgoing {
        std::chrono::steady_clock::time_point tDue;
        int iToUserId;
        std::string sPacket;
        // An image for a viewer: it goes through the link, which may be slow.
        bool bThroughLink = false;
        // A datagram to this address.
        bool bToAddress = false;
        sockaddr_in uAddress{};
    };

    static bool Parse(const std::string& sPacket, Parsed& u, std::string& sError);

    void Handle(bool bUdp, const sockaddr_in* pFrom, int iTunnelSender, const std::string& sPacket);
    void HandleLocked(bool bUdp, const sockaddr_in* pFrom, int iTunnelSender, const std::string& sPacket,
                      std::vector<Outgoing>& vOut);
    // Under the lock: what goes out is collected and sent after it.
    void Admit(int iOwner, const std::map<std::string, std::string>& k, std::vector<Outgoing>& vOut);
    void DisplayList(int iViewer, const std::string& sList, std::vector<Outgoing>& vOut);
    void StartFeed(int iOwner, Camera& c, std::vector<Outgoing>& vOut);
    void Image(bool bUdp, const Parsed& u, const std::string& sPacket, std::vector<Outgoing>& vOut);
    void Report(const Parsed& u, const std::string& sPacket, std::vector<Outgoing>& vOut);
    void CheckRtcp(const std::string& sPayload, int iOwner, Camera& c);
    void Error(const std::string& s);
    void SendNow(const Outgoing& o);
    void UdpLoop();
    void LinkLoop();
    void WorkLoop();
    void RefreshMembers();
    struct Incoming {
        bool bUdp;
        sockaddr_in uFrom;
        int iTunnelSender;
        std::string sPacket;
    };
    void Push(Incoming u);

    Options m_uOptions;
    TunnelFunction m_fTunnel;
    int m_iSocket = -1;
    int m_iPort = 0;
    std::thread m_hUdp;
    std::thread m_hLink;
    std::thread m_hWork;
    std::atomic<int> m_iTunnelledChecks{0};
    // What arrived, handled in order on the work thread.
    std::mutex m_uInputLock;
    std::condition_variable m_uInputWake;
    std::deque<Incoming> m_dqInput;
    std::atomic<bool> m_bRunning{false};
    std::atomic<int> m_iLossEvery{0};
    std::atomic<int64_t> m_lLinkCap{0};
    std::atomic<int> m_iDatagrams{0};

    std::mutex m_uLock;
    std::condition_variable m_uChanged;
    std::map<int, Member> m_mMembers;
    std::map<int, Camera> m_mCameras;
    std::vector<std::string> m_vErrors;
    int m_iNextFeed = 1;
    uint32_t m_uNextSSRC = 0x51000001;
    int m_iImageCount = 0;

    // The slow link: images to viewers in the order they leave.
    std::mutex m_uLinkLock;
    std::condition_variable m_uLinkWake;
    std::deque<Outgoing> m_dqLink;
    std::chrono::steady_clock::time_point m_tLinkFree{};
};
