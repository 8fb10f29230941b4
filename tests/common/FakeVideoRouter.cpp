/*
 * Plays a video router on one loopback UDP socket. Datagrams read by UdpLoop and packets given to
 * FromTunnel meet in one input queue, which WorkLoop drains, so packets are handled one at a time.
 * HandleLocked checks each packet and updates members and cameras under m_uLock, but only collects
 * the answers; SendNow delivers them after the lock is released, because it takes that lock
 * itself. Relayed images pass through a second queue, drained by LinkLoop, that can imitate a slow
 * link. Protocol violations are gathered as texts for the test to read instead of stopping the
 * router.
 */
#include "common/FakeVideoRouter.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/W2Codec.h"

namespace {

// The header is 'V', sender (2 bytes), command (2), feed (1), payload length (4) and extra length
// (2): 1 + 2 + 2 + 1 + 4 + 2 = 12. Numbers are big-endian, and the extra comes before the payload.
constexpr int HEADER_LENGTH = 12;
constexpr int VIDEO_CLIENT_HEART_BEAT = 246;
constexpr int VVIEWER_UDP_CHECK_VROUTER = 248;
constexpr int VPRESENTER_CREATE_CAMERA_VROUTER = 249;
constexpr int VPRESENTER_SEND_IMAGE_VVIEWER = 250;
constexpr int VPRESENTER_DELETE_CAMERA_VROUTER = 253;
constexpr int VROUTER_ALLOW_CREATE_VPRESENTER = 256;
constexpr int VROUTER_NEW_CAMERA_VVIEWER = 257;
constexpr int VROUTER_STOP_STREAMING_VPRESENTER = 258;
constexpr int VROUTER_START_STREAMING_VPRESENTER = 259;
constexpr int VROUTER_REMOVE_CAMERA_VVIEWER = 260;
constexpr int VVIEWER_CHANGE_DISPLAY_LIST_VROUTER = 264;
constexpr int VVIEWER_SEND_RTCP_VPRESENTER = 265;
constexpr int MAX_USER = 3072;
constexpr int MAX_FEED = 128;
// The RTCP report's extra: fraction lost (1 byte) and bandwidth (4 bytes).
constexpr size_t RTCP_EXTRA_LENGTH = 5;
// VP8, VP9, RED and ULPFEC: the payload types a camera stream carries.
const std::set<int> kPayloadTypes = {96, 97, 100, 101};
// The longest a slow link holds an image before its queue drops it.
constexpr auto kLinkQueueLimit = std::chrono::milliseconds(300);

// Each byte goes through uint8_t first, since a negative char would otherwise spread its sign over
// the higher bytes. The caller must have checked that i + 3 is inside the string.
uint32_t Read32(const std::string& s, size_t i) {
    return uint32_t(uint8_t(s[i])) << 24 | uint32_t(uint8_t(s[i + 1])) << 16 | uint32_t(uint8_t(s[i + 2])) << 8 |
           uint32_t(uint8_t(s[i + 3]));
}
// The result lies between 0 and 65535: bytes 1 and 2 give 258.
int Read16(const std::string& s, size_t i) { return int(uint8_t(s[i])) << 8 | int(uint8_t(s[i + 1])); }

// An extra text: NUL-terminated, the NUL its last byte.
bool ExtraText(const std::string& sExtra, std::string& sText) {
    // The first NUL must also be the last byte, so a text with a NUL in the middle is refused. A
    // lone NUL is a valid empty text.
    if (sExtra.empty() || sExtra.back() != '\0' || sExtra.find('\0') != sExtra.size() - 1)
        return false;
    sText = sExtra.substr(0, sExtra.size() - 1);
    return true;
}

}  // namespace

FakeVideoRouter::FakeVideoRouter() = default;

FakeVideoRouter::~FakeVideoRouter() { Stop(); }

// Splits a packet into its fields, or explains in sError why it is malformed. The length is
// checked first, because the header reads that follow rely on 12 bytes being there. On failure u
// may be partly filled and must not be used.
bool FakeVideoRouter::Parse(const std::string& s, Parsed& u, std::string& sError) {
    if (s.size() < size_t(HEADER_LENGTH)) {
        sError = "a 'V' packet of " + std::to_string(s.size()) + " bytes is shorter than its header";
        return false;
    }
    if (s[0] != 'V') {
        sError = "a 'V' packet starts with byte " + std::to_string(int(uint8_t(s[0])));
        return false;
    }
    u.iFrom = Read16(s, 1);
    u.iCommand = Read16(s, 3);
    u.iFeed = uint8_t(s[5]);
    const uint32_t uPayload = Read32(s, 6);
    const int iExtra = Read16(s, 10);
    // The sum is made in 64 bits, so a huge payload length cannot wrap round to a matching size.
    // An extra of 5 and a payload of 20 need exactly 37 bytes.
    if (uint64_t(HEADER_LENGTH) + uint64_t(iExtra) + uPayload != s.size()) {
        sError = "command " + std::to_string(u.iCommand) + ": 12 + extra " + std::to_string(iExtra) + " + payload " +
                 std::to_string(uPayload) + " is not the packet's " + std::to_string(s.size()) + " bytes";
        return false;
    }
    // A client that does not know its id yet checks UDP as user 0.
    if (u.iFrom < 0 || u.iFrom >= MAX_USER || (u.iFrom == 0 && u.iCommand != VVIEWER_UDP_CHECK_VROUTER)) {
        sError = "command " + std::to_string(u.iCommand) + " from user " + std::to_string(u.iFrom);
        return false;
    }
    u.sExtra = s.substr(HEADER_LENGTH, size_t(iExtra));
    u.sPayload = s.substr(HEADER_LENGTH + size_t(iExtra));
    return true;
}

// Builds what Parse takes apart: command 259 is stored as bytes 1 and 3. The extra must stay below
// 65536 bytes, as its length has only two bytes. The router's own packets use 0 as sender.
std::string FakeVideoRouter::Write(int iFrom, int iCommand, int iFeed, const std::string& sExtra,
                                   const std::string& sPayload) {
    std::string s(HEADER_LENGTH, '\0');
    s[0] = 'V';
    s[1] = char(iFrom >> 8);
    s[2] = char(iFrom);
    s[3] = char(iCommand >> 8);
    s[4] = char(iCommand);
    s[5] = char(iFeed);
    const uint32_t n = uint32_t(sPayload.size());
    s[6] = char(n >> 24);
    s[7] = char(n >> 16);
    s[8] = char(n >> 8);
    s[9] = char(n);
    s[10] = char(sExtra.size() >> 8);
    s[11] = char(sExtra.size());
    return s + sExtra + sPayload;
}

bool FakeVideoRouter::Start(const Options& uOptions, TunnelFunction fTunnel) {
    m_uOptions = uOptions;
    m_fTunnel = std::move(fTunnel);
    m_iSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_iSocket < 0)
        return false;
    // The port stays 0, so the system picks a free one, and getsockname then reports which.
    sockaddr_in uAddress{};
    uAddress.sin_family = AF_INET;
    uAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(uAddress);
    if (::bind(m_iSocket, reinterpret_cast<sockaddr*>(&uAddress), sizeof(uAddress)) != 0 ||
        ::getsockname(m_iSocket, reinterpret_cast<sockaddr*>(&uAddress), &n) != 0)
        return false;
    m_iPort = ntohs(uAddress.sin_port);
    // A large receive buffer helps bursts of images survive while the reading thread is busy; the
    // system may grant less.
    int iSize = 4 << 20;
    ::setsockopt(m_iSocket, SOL_SOCKET, SO_RCVBUF, &iSize, sizeof(iSize));
    // The 50 ms timeout makes recvfrom return regularly, so that UdpLoop sees m_bRunning turn
    // false and Stop can join it.
    timeval uTimeout{0, 50000};
    ::setsockopt(m_iSocket, SOL_SOCKET, SO_RCVTIMEO, &uTimeout, sizeof(uTimeout));
    // This must be set before the threads start, because their loops end as soon as they read
    // false.
    m_bRunning = true;
    m_hUdp = std::thread([this] { UdpLoop(); });
    m_hLink = std::thread([this] { LinkLoop(); });
    m_hWork = std::thread([this] { WorkLoop(); });
    return true;
}

// The exchange lets only one call do the shutdown, so calling Stop again, as the destructor does,
// is harmless. All threads are joined before the socket is closed, since they use it.
void FakeVideoRouter::Stop() {
    if (!m_bRunning.exchange(false))
        return;
    m_uLinkWake.notify_all();
    m_uInputWake.notify_all();
    if (m_hWork.joinable())
        m_hWork.join();
    if (m_hUdp.joinable())
        m_hUdp.join();
    if (m_hLink.joinable())
        m_hLink.join();
    if (m_iSocket >= 0)
        ::close(m_iSocket);
    m_iSocket = -1;
}

// Only queues the packet; WorkLoop handles it later. The user id is that of the connection it came
// on, which HandleLocked compares with the sender named in the header.
void FakeVideoRouter::FromTunnel(int iFromUserId, const std::string& sPacket) {
    Push({false, sockaddr_in{}, iFromUserId, sPacket});
}

void FakeVideoRouter::Push(Incoming u) {
    std::lock_guard<std::mutex> g(m_uInputLock);
    m_dqInput.push_back(std::move(u));
    m_uInputWake.notify_all();
}

// Handles input in arrival order and sends the heartbeat in between. m_uInputLock is held only
// while looking at the queue and is given up for the real work.
void FakeVideoRouter::WorkLoop() {
    auto tHeartBeat = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> l(m_uInputLock);
    while (m_bRunning) {
        if (std::chrono::steady_clock::now() >= tHeartBeat) {
            // The router's periodic datagram to every client whose UDP check it has seen.
            tHeartBeat = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            // The input lock is released here so that Push is not held up while addresses are
            // collected and datagrams sent.
            l.unlock();
            std::vector<sockaddr_in> vTo;
            {
                std::lock_guard<std::mutex> g(m_uLock);
                for (const auto& e : m_mMembers)
                    if (e.second.bHasAddress)
                        vTo.push_back(e.second.uAddress);
            }
            const std::string sBeat = Write(0, VIDEO_CLIENT_HEART_BEAT, 0, "", "");
            if (m_uOptions.bUdp)
                for (const sockaddr_in& u : vTo)
                    ::sendto(m_iSocket, sBeat.data(), sBeat.size(), 0, reinterpret_cast<const sockaddr*>(&u), sizeof(u));
            l.lock();
            continue;
        }
        if (m_dqInput.empty()) {
            // The 20 ms limit keeps the heartbeat on time and m_bRunning observed even when
            // nothing arrives.
            m_uInputWake.wait_for(l, std::chrono::milliseconds(20));
            continue;
        }
        Incoming u = std::move(m_dqInput.front());
        m_dqInput.pop_front();
        // Handling may call the tunnel function. If that leads back to FromTunnel, a lock still
        // held here would deadlock.
        l.unlock();
        // Asking for the members before each packet means that a user who has just joined is known
        // when the first packet is handled.
        RefreshMembers();
        Handle(u.bUdp, &u.uFrom, u.iTunnelSender, u.sPacket);
        l.lock();
    }
}

// Calls the test's member function before taking m_uLock. Entries are added or renamed but not
// removed, so a known UDP address survives each refresh.
void FakeVideoRouter::RefreshMembers() {
    if (!m_uOptions.fMembers)
        return;
    const std::vector<Options::Member> v = m_uOptions.fMembers();
    std::lock_guard<std::mutex> g(m_uLock);
    for (const Options::Member& u : v) {
        Member& m = m_mMembers[u.iUserId];
        m.sName = u.sName;
        m.sUid = u.sUid;
    }
}

void FakeVideoRouter::UdpLoop() {
    // The buffer is larger than the biggest UDP datagram, so nothing is cut off.
    std::string sBuffer(65536, '\0');
    while (m_bRunning) {
        sockaddr_in uFrom{};
        socklen_t n = sizeof(uFrom);
        const ssize_t r = ::recvfrom(m_iSocket, sBuffer.data(), sBuffer.size(), 0, reinterpret_cast<sockaddr*>(&uFrom), &n);
        // This covers the receive timeout as well as empty datagrams, which are therefore not
        // counted.
        if (r <= 0)
            continue;
        // A firewall between the clients and the router: nothing arrives.
        if (!m_uOptions.bUdp)
            continue;
        ++m_iDatagrams;
        Push({true, uFrom, 0, sBuffer.substr(0, size_t(r))});
    }
}

// The caller must hold m_uLock. Texts after the first 100 are dropped, so a client repeating one
// mistake cannot fill memory.
void FakeVideoRouter::Error(const std::string& s) {
    if (m_vErrors.size() < 100)
        m_vErrors.push_back(s);
}

// Keeps the order that avoids a deadlock: change state under the lock, wake the waiting test, then
// send without the lock.
void FakeVideoRouter::Handle(bool bUdp, const sockaddr_in* pFrom, int iTunnelSender, const std::string& sPacket) {
    std::vector<Outgoing> vOut;
    {
        std::lock_guard<std::mutex> g(m_uLock);
        HandleLocked(bUdp, pFrom, iTunnelSender, sPacket, vOut);
    }
    m_uChanged.notify_all();
    for (const Outgoing& o : vOut)
        SendNow(o);
}

// Checks the packet's form first, then who sent it and by which way, and only then acts on the
// command. A sender that fails these checks changes nothing but the error list.
void FakeVideoRouter::HandleLocked(bool bUdp, const sockaddr_in* pFrom, int iTunnelSender, const std::string& sPacket,
                                   std::vector<Outgoing>& vOut) {
    Parsed u;
    std::string sError;
    if (!Parse(sPacket, u, sError)) {
        Error((bUdp ? "datagram: " : "tunnelled: ") + sError);
        return;
    }
    if (u.iFrom == 0) {
        // The first UDP check of a client that does not know its id yet: it names nobody.
        if (!bUdp)
            Error("248 of user 0 through the meeting connection");
        else if (!u.sExtra.empty() || !u.sPayload.empty())
            Error("248 with extra or payload");
        return;
    }
    {
        auto itMember = m_mMembers.find(u.iFrom);
        if (itMember == m_mMembers.end()) {
            Error("command " + std::to_string(u.iCommand) + " from user " + std::to_string(u.iFrom) +
                  ", who is not in the meeting");
            return;
        }
        Member& m = itMember->second;
        // Over the tunnel, the connection already identifies the user, so the header may not name
        // somebody else.
        if (!bUdp && iTunnelSender != u.iFrom) {
            Error("command " + std::to_string(u.iCommand) + " names user " + std::to_string(u.iFrom) +
                  " but came on the connection of user " + std::to_string(iTunnelSender));
            return;
        }
        if (bUdp && !m.bHasAddress) {
            // A member's first datagram (its UDP check, as a rule) names the address the
            // router sends its heartbeat and relays to.
            m.bHasAddress = true;
            m.uAddress = *pFrom;
        } else if (bUdp && (m.uAddress.sin_port != pFrom->sin_port || m.uAddress.sin_addr.s_addr != pFrom->sin_addr.s_addr)) {
            // The first address stays in force, and a datagram from another port or host is logged
            // and dropped.
            Error("datagram " + std::to_string(u.iCommand) + " of user " + std::to_string(u.iFrom) +
                  " from another address than its first");
            return;
        }
    }
    std::string sText;
    // Commands without a case fall to the default and are ignored without an error.
    switch (u.iCommand) {
    case VVIEWER_UDP_CHECK_VROUTER:
        if (!u.sExtra.empty() || !u.sPayload.empty())
            Error("248 with extra or payload");
        // No direct answer is sent to a check. A client that came by UDP now has an address on
        // record, which puts it on the heartbeat list.
        if (!bUdp)
            ++m_iTunnelledChecks;
        break;
    case VPRESENTER_CREATE_CAMERA_VROUTER:
        if (!ExtraText(u.sExtra, sText)) {
            Error("249 without its text");
            break;
        } else {
            // Missing keys are logged one by one, but the camera is still admitted.
            const auto k = W2Codec::TextKeys(sText);
            for (const char* sKey : {"CameraViewerPlatform", "UseMaxResolutionVideo", "IAmSoptLight"})
                if (!k.count(sKey))
                    Error(std::string("249 without ") + sKey + ": " + sText);
            Admit(u.iFrom, k, vOut);
        }
        break;
    case VVIEWER_CHANGE_DISPLAY_LIST_VROUTER:
        if (!ExtraText(u.sExtra, sText)) {
            Error("264 without its text");
        } else {
            const auto k = W2Codec::TextKeys(sText);
            for (const char* sKey : {"VPresenterList", "CameraDisplayFormat", "IsDisplayFormatController",
                                     "CameraViewerPlatform"})
                if (!k.count(sKey))
                    Error(std::string("264 without ") + sKey + ": " + sText);
            // A text without the list counts as an empty list, which removes this viewer from
            // every camera.
            auto it = k.find("VPresenterList");
            DisplayList(u.iFrom, it == k.end() ? "" : it->second, vOut);
        }
        break;
    case VPRESENTER_SEND_IMAGE_VVIEWER:
        Image(bUdp, u, sPacket, vOut);
        break;
    case VVIEWER_SEND_RTCP_VPRESENTER:
        Report(u, sPacket, vOut);
        break;
    case VPRESENTER_DELETE_CAMERA_VROUTER: {
        auto it = m_mCameras.find(u.iFrom);
        if (it == m_mCameras.end())
            break;
        // Erasing the entry also forgets its feeds and statistics, and lets the user create a
        // camera again. A delete without a camera is ignored.
        m_mCameras.erase(it);
        for (const auto& e : m_mMembers)
            if (e.first != u.iFrom)
                vOut.push_back({std::chrono::steady_clock::now(), e.first,
                                Write(0, VROUTER_REMOVE_CAMERA_VVIEWER, 0,
                                      "CameraUserId=" + std::to_string(u.iFrom) + std::string(1, '\0'), "")});
        break;
    }
    default:
        break;
    }
}

// Accepts a user's camera and announces it to the other known members. No feed is assigned yet:
// streaming begins when the first viewer lists the camera in DisplayList.
void FakeVideoRouter::Admit(int iOwner, const std::map<std::string, std::string>& k, std::vector<Outgoing>& vOut) {
    Camera& c = m_mCameras[iOwner];
    if (c.bAdmitted) {
        Error("249 from user " + std::to_string(iOwner) + ", whose camera is admitted already");
        return;
    }
    c.bAdmitted = true;
    const Member& m = m_mMembers[iOwner];
    const auto tNow = std::chrono::steady_clock::now();
    // The closing NUL is added as std::string(1, '\0'), because a literal "\0" would be converted
    // to an empty string. ExtraText demands the same ending of incoming texts.
    vOut.push_back({tNow, iOwner,
                    Write(0, VROUTER_ALLOW_CREATE_VPRESENTER, 0, "IsSpotLight=N\rUserUid=" + m.sUid + std::string(1, '\0'), "")});
    // A key the client left out is passed on with an empty value.
    auto Value = [&](const char* sKey) {
        auto it = k.find(sKey);
        return it == k.end() ? std::string() : it->second;
    };
    const std::string sNew = "CameraUserId=" + std::to_string(iOwner) + "\rUserName=" + m.sName + "\rIsSpotLight=N\rUserUid=" +
                             m.sUid + "\rCameraViewerPlatform=" + Value("CameraViewerPlatform") +
                             "\rUseMaxResolutionVideo=" + Value("UseMaxResolutionVideo");
    for (const auto& e : m_mMembers)
        if (e.first != iOwner)
            vOut.push_back({tNow, e.first, Write(0, VROUTER_NEW_CAMERA_VVIEWER, 0, sNew + std::string(1, '\0'), "")});
}

// Takes the list as the viewer's complete new choice. Valid entries are added to their cameras,
// and afterwards the viewer is removed from every camera not listed. Faulty lines are logged and
// skipped without spoiling the others.
void FakeVideoRouter::DisplayList(int iViewer, const std::string& sList, std::vector<Outgoing>& vOut) {
    std::set<int> sShown;
    size_t i = 0;
    while (i < sList.size()) {
        // The last line needs no newline, and a trailing newline adds no empty line.
        size_t j = sList.find('\n', i);
        if (j == std::string::npos)
            j = sList.size();
        const std::string sLine = sList.substr(i, j - i);
        i = j + 1;
        // "user,resolution type,spotlight"
        const size_t a = sLine.find(','), b = a == std::string::npos ? a : sLine.find(',', a + 1);
        if (b == std::string::npos || sLine.find(',', b + 1) != std::string::npos) {
            Error("264 line \"" + sLine + "\" is not user,type,spotlight");
            continue;
        }
        // In "7,3,N" the commas are at 1 and 3, which gives user 7, type 3 and spotlight "N".
        const int iOwner = std::atoi(sLine.substr(0, a).c_str());
        const int iType = std::atoi(sLine.substr(a + 1, b - a - 1).c_str());
        const std::string sSpot = sLine.substr(b + 1);
        // A wrong spotlight flag is only logged; the entry still counts.
        if (sSpot != "Y" && sSpot != "N")
            Error("264 line \"" + sLine + "\": spotlight is neither Y nor N");
        if (iOwner == iViewer) {
            Error("264 of user " + std::to_string(iViewer) + " lists its own camera");
            continue;
        }
        auto it = m_mCameras.find(iOwner);
        if (it == m_mCameras.end() || !it->second.bAdmitted) {
            Error("264 of user " + std::to_string(iViewer) + " lists user " + std::to_string(iOwner) + ", who has no camera");
            continue;
        }
        sShown.insert(iOwner);
        Camera& c = it->second;
        c.sViewers.insert(iViewer);
        // A negative feed means that streaming has not begun. The first viewer's resolution type
        // is the one used; later viewers join the running feed whatever type they ask for.
        if (c.iFeed < 0) {
            c.iResolutionType = iType;
            StartFeed(iOwner, c, vOut);
        }
    }
    // Losing its last viewer does not stop a feed: images still arrive and are counted, but go to
    // nobody.
    for (auto& e : m_mCameras)
        if (!sShown.count(e.first))
            e.second.sViewers.erase(iViewer);
}

// Gives the camera a new feed id and SSRC and tells its owner to stream with them. The caller must
// hold m_uLock. Ids are not reused, so when they run out the camera keeps the state it had.
void FakeVideoRouter::StartFeed(int iOwner, Camera& c, std::vector<Outgoing>& vOut) {
    if (m_iNextFeed > MAX_FEED) {
        Error("out of feed ids");
        return;
    }
    c.iFeed = m_iNextFeed++;
    c.uSSRC = m_uNextSSRC;
    // The step gives each new feed its own SSRC, so images still carrying the old one can be
    // recognised.
    m_uNextSSRC += 0x1111;
    // Counters restart with the feed, so Stats describes only the current one.
    c.uStats = CameraStats{};
    c.uStats.iFeed = c.iFeed;
    c.uStats.uSSRC = c.uSSRC;
    c.uStats.iResolutionType = c.iResolutionType;
    const std::string s = "CameraFeedId=" + std::to_string(c.iFeed) + "\rSSRC=" + std::to_string(c.uSSRC) +
                          "\rCameraResolutionType=" + std::to_string(c.iResolutionType) + "\rStartBitRate=" +
                          std::to_string(m_uOptions.iStartBitRate) + "\rTargetBitRate=" +
                          std::to_string(m_uOptions.iTargetBitRate) + "\rMinBitRate=" + std::to_string(m_uOptions.iMinBitRate) +
                          "\rFrameRate=" + std::to_string(m_uOptions.iFrameRate) + "\rCameraImageQuality=1";
    vOut.push_back({std::chrono::steady_clock::now(), iOwner,
                    Write(0, VROUTER_START_STREAMING_VPRESENTER, 0, s + std::string(1, '\0'), "")});
}

// Makes a streaming camera switch feeds, as if the router had moved it: a stop for the old feed,
// then a start for a new one. Returns false if there is no camera or it has no feed yet.
bool FakeVideoRouter::MoveCamera(int iOwnerUserId) {
    std::vector<Outgoing> vOut;
    {
        std::lock_guard<std::mutex> g(m_uLock);
        auto it = m_mCameras.find(iOwnerUserId);
        if (it == m_mCameras.end() || it->second.iFeed < 0)
            return false;
        Camera& c = it->second;
        // The old feed is remembered with its SSRC, because images and reports already on their
        // way may still name it and are no violation.
        c.mRetired[c.iFeed] = c.uSSRC;
        vOut.push_back({std::chrono::steady_clock::now(), iOwnerUserId,
                        Write(0, VROUTER_STOP_STREAMING_VPRESENTER, 0,
                              "CameraFeedId=" + std::to_string(c.iFeed) + std::string(1, '\0'), "")});
        StartFeed(iOwnerUserId, c, vOut);
    }
    for (const Outgoing& o : vOut)
        SendNow(o);
    return true;
}

// Checks an image packet against the feed it names, updates the owner's statistics and queues one
// copy for each viewer. An unknown camera, a foreign feed or a payload without an RTP header ends
// the handling; other faults are logged and the image is still relayed.
void FakeVideoRouter::Image(bool bUdp, const Parsed& u, const std::string& sPacket, std::vector<Outgoing>& vOut) {
    auto it = m_mCameras.find(u.iFrom);
    if (it == m_mCameras.end() || !it->second.bAdmitted) {
        Error("250 from user " + std::to_string(u.iFrom) + ", who has no camera");
        return;
    }
    Camera& c = it->second;
    uint32_t uExpected = c.uSSRC;
    const bool bRetired = c.mRetired.count(u.iFeed) != 0;
    if (bRetired)
        uExpected = c.mRetired[u.iFeed];
    else if (u.iFeed != c.iFeed) {
        Error("250 of user " + std::to_string(u.iFrom) + " on feed " + std::to_string(u.iFeed) + ", which is not its");
        return;
    }
    if (!u.sExtra.empty())
        Error("250 with an extra");
    // 12 bytes is the fixed part of an RTP header, which the reads below depend on.
    if (u.sPayload.size() < 12) {
        Error("250 with a " + std::to_string(u.sPayload.size()) + "-byte payload: no RTP header");
        return;
    }
    // The version is the top two bits: 0x80 gives 2. The type shares its byte with the marker bit,
    // so 0xE0 is masked to 96.
    const int iVersion = uint8_t(u.sPayload[0]) >> 6;
    const int iType = uint8_t(u.sPayload[1]) & 0x7f;
    const uint32_t uSSRC = Read32(u.sPayload, 8);
    if (iVersion != 2 || !kPayloadTypes.count(iType))
        Error("250: RTP version " + std::to_string(iVersion) + ", payload type " + std::to_string(iType));
    if (uSSRC != uExpected)
        Error("250 on feed " + std::to_string(u.iFeed) + " with SSRC " + std::to_string(uSSRC) + ", not the feed's " +
              std::to_string(uExpected));
    // Late images of a retired feed are checked but neither counted nor relayed.
    if (bRetired)
        return;
    const auto tNow = std::chrono::steady_clock::now();
    (bUdp ? c.uStats.iImagesUdp : c.uStats.iImagesTunnelled)++;
    {
        // The media payload type sits after the CSRCs and any header extension; RED's first
        // block header names the one it wraps.
        const uint8_t uFirst = uint8_t(u.sPayload[0]);
        // The low four bits count the 4-byte CSRCs. An extension adds 4 bytes plus its length in
        // 32-bit words: with no CSRCs and one extension word the media starts at 12 + 4 + 4 = 20.
        size_t uHeader = 12 + 4 * size_t(uFirst & 0x0f);
        if ((uFirst & 0x10) && u.sPayload.size() >= uHeader + 4)
            uHeader += 4 + 4 * ((size_t(uint8_t(u.sPayload[uHeader + 2])) << 8) | uint8_t(u.sPayload[uHeader + 3]));
        int iMedia = iType;
        // If the packet ends before the wrapped type, -1 makes it count as neither codec.
        if (iType == 96)
            iMedia = u.sPayload.size() > uHeader ? uint8_t(u.sPayload[uHeader]) & 0x7f : -1;
        if (iMedia == 100)
            ++c.uStats.iVP8Images;
        else if (iMedia == 101)
            ++c.uStats.iVP9Images;
    }
    // Ten seconds of sizes are kept for ImageRate, so a longer window would miss older images. The
    // size is that of the payload without the 12-byte router header.
    c.dqImageBytes.emplace_back(tNow, int(u.sPayload.size()));
    while (!c.dqImageBytes.empty() && tNow - c.dqImageBytes.front().first > std::chrono::seconds(10))
        c.dqImageBytes.pop_front();
    for (int iViewer : c.sViewers) {
        const int iEvery = m_iLossEvery.load();
        // The counter runs over the copies for all viewers and cameras together: with 3, every
        // third copy is lost. It advances only while loss is switched on.
        if (iEvery > 0 && ++m_iImageCount % iEvery == 0) {
            ++c.uStats.iLost;
            continue;
        }
        ++c.uStats.iRelayed;
        // The packet goes on unchanged, with the owner as sender, and the last field sends it
        // through the link.
        vOut.push_back({tNow, iViewer, sPacket, true});
    }
}

// Finds the camera that has or had the reported feed, checks the RTCP in the payload and passes
// the report to the owner. Reports about a retired feed are checked but not forwarded.
void FakeVideoRouter::Report(const Parsed& u, const std::string& sPacket, std::vector<Outgoing>& vOut) {
    if (u.sExtra.size() != RTCP_EXTRA_LENGTH)
        Error("265 with a " + std::to_string(u.sExtra.size()) + "-byte extra, not 5");
    for (auto& e : m_mCameras) {
        Camera& c = e.second;
        if (c.iFeed != u.iFeed && !c.mRetired.count(u.iFeed))
            continue;
        if (e.first == u.iFrom) {
            Error("265 of user " + std::to_string(u.iFrom) + " about its own feed");
            return;
        }
        CheckRtcp(u.sPayload, e.first, c);
        if (c.iFeed == u.iFeed) {
            ++c.uStats.iReports;
            vOut.push_back({std::chrono::steady_clock::now(), e.first, sPacket});
        }
        return;
    }
    Error("265 of user " + std::to_string(u.iFrom) + " about feed " + std::to_string(u.iFeed) + ", which no camera had");
}

// Walks the RTCP packets joined in one payload and stops at the first malformed one. Bandwidth
// estimates found on the way go into the camera's statistics.
void FakeVideoRouter::CheckRtcp(const std::string& s, int iOwner, Camera& c) {
    size_t i = 0;
    if (s.size() < 8) {
        Error("265 with a " + std::to_string(s.size()) + "-byte RTCP payload");
        return;
    }
    while (i < s.size()) {
        if (s.size() - i < 4) {
            Error("265: RTCP ends in a partial header");
            return;
        }
        const int iVersion = uint8_t(s[i]) >> 6;
        const int iFormat = uint8_t(s[i]) & 0x1f;
        const int iType = uint8_t(s[i + 1]);
        // The length field counts 32-bit words minus one, so 1 means 8 bytes. The result is at
        // least 4, which guarantees that the loop moves on.
        const size_t n = (size_t(Read16(s, i + 2)) + 1) * 4;
        if (iVersion != 2 || iType < 200 || iType > 206 || n > s.size() - i) {
            Error("265: RTCP packet of version " + std::to_string(iVersion) + ", type " + std::to_string(iType) + ", " +
                  std::to_string(n) + " bytes at offset " + std::to_string(i) + " of " + std::to_string(s.size()));
            return;
        }
        // REMB: payload-specific feedback 15 with the "REMB" identifier; exponent 6 bits,
        // mantissa 18 bits.
        if (iType == 206 && iFormat == 15 && n >= 20 && s.compare(i + 12, 4, "REMB") == 0) {
            // With 0x0B in byte 17 and zeros after it, the exponent is 2 and the mantissa 3 << 16
            // = 196608, giving 196608 << 2 = 786432 bits per second.
            const int iExponent = uint8_t(s[i + 17]) >> 2;
            const int64_t lMantissa =
                int64_t(uint8_t(s[i + 17]) & 3) << 16 | int64_t(uint8_t(s[i + 18])) << 8 | int64_t(uint8_t(s[i + 19]));
            const int64_t lRate = lMantissa << iExponent;
            c.uStats.lLatestRemb = lRate;
            // Zero stands for no estimate yet, so the first one sets the lowest value too.
            if (c.uStats.lLowestRemb == 0 || lRate < c.uStats.lLowestRemb)
                c.uStats.lLowestRemb = lRate;
            c.uStats.lHighestRemb = std::max(c.uStats.lHighestRemb, lRate);
        }
        i += n;
    }
    (void)iOwner;
}

// Delivers one packet and must be called without m_uLock. An image passes here twice: first it is
// put into the link queue with its flag cleared, then LinkLoop calls again and it goes to the
// viewer.
void FakeVideoRouter::SendNow(const Outgoing& o) {
    if (o.bThroughLink) {
        // An image for a viewer: through the link, which holds it to the cap.
        const int64_t lCap = m_lLinkCap.load();
        std::lock_guard<std::mutex> g(m_uLinkLock);
        const auto tNow = std::chrono::steady_clock::now();
        Outgoing u = o;
        u.bThroughLink = false;
        if (lCap > 0) {
            // m_tLinkFree is when the link finishes the image before this one, so sending starts
            // then, or now if the link is idle.
            const auto tStart = std::max(tNow, m_tLinkFree);
            // Image has already counted this copy as relayed, so a drop here does not show in
            // iLost.
            if (tStart - tNow > kLinkQueueLimit)
                return;  // the link's queue is full: the image is lost
            // Transmission time in microseconds: 1250 bytes at 1,000,000 bits per second take
            // 10,000, or 10 ms.
            m_tLinkFree = tStart + std::chrono::microseconds(int64_t(o.sPacket.size()) * 8 * 1000000 / lCap);
            u.tDue = m_tLinkFree;
        } else {
            // Without a cap the image is due at once, but still joins the queue and so cannot
            // overtake earlier ones.
            u.tDue = tNow;
        }
        m_dqLink.push_back(std::move(u));
        m_uLinkWake.notify_all();
        return;
    }
    if (o.bToAddress) {
        ::sendto(m_iSocket, o.sPacket.data(), o.sPacket.size(), 0, reinterpret_cast<const sockaddr*>(&o.uAddress),
                 sizeof(o.uAddress));
        return;
    }
    bool bUdp = false;
    sockaddr_in uTo{};
    {
        std::lock_guard<std::mutex> g(m_uLock);
        auto it = m_mMembers.find(o.iToUserId);
        if (it == m_mMembers.end())
            return;
        // UDP needs both the option and a known address; otherwise the packet takes the tunnel
        // function, if one was given.
        bUdp = m_uOptions.bUdp && it->second.bHasAddress;
        uTo = it->second.uAddress;
    }
    if (bUdp)
        ::sendto(m_iSocket, o.sPacket.data(), o.sPacket.size(), 0, reinterpret_cast<sockaddr*>(&uTo), sizeof(uTo));
    else if (m_fTunnel)
        m_fTunnel(o.iToUserId, o.sPacket);
}

// Sends queued images when they fall due. Only the front is examined, which keeps their order.
// After each wait the loop checks again, so an early wake does no harm.
void FakeVideoRouter::LinkLoop() {
    std::unique_lock<std::mutex> l(m_uLinkLock);
    while (m_bRunning) {
        if (m_dqLink.empty()) {
            m_uLinkWake.wait_for(l, std::chrono::milliseconds(20));
            continue;
        }
        if (m_dqLink.front().tDue > std::chrono::steady_clock::now()) {
            m_uLinkWake.wait_until(l, m_dqLink.front().tDue);
            continue;
        }
        Outgoing o = std::move(m_dqLink.front());
        m_dqLink.pop_front();
        // Released so that new images can be queued while this one is being sent.
        l.unlock();
        SendNow(o);
        l.lock();
    }
}

// Returns a copy, with default values for a user without a camera.
FakeVideoRouter::CameraStats FakeVideoRouter::Stats(int iOwnerUserId) {
    std::lock_guard<std::mutex> g(m_uLock);
    auto it = m_mCameras.find(iOwnerUserId);
    return it == m_mCameras.end() ? CameraStats{} : it->second.uStats;
}

// Average image bit rate over the last iWindowMs, which must be positive because it is the
// divisor: 125,000 bytes in 2000 ms give 500,000. The history continues across a change of feed,
// unlike the counters in Stats.
int64_t FakeVideoRouter::ImageRate(int iOwnerUserId, int iWindowMs) {
    std::lock_guard<std::mutex> g(m_uLock);
    auto it = m_mCameras.find(iOwnerUserId);
    if (it == m_mCameras.end())
        return 0;
    const auto tFrom = std::chrono::steady_clock::now() - std::chrono::milliseconds(iWindowMs);
    int64_t lBytes = 0;
    for (const auto& e : it->second.dqImageBytes)
        if (e.first >= tFrom)
            lBytes += e.second;
    return lBytes * 8 * 1000 / iWindowMs;
}

std::vector<std::string> FakeVideoRouter::Errors() {
    std::lock_guard<std::mutex> g(m_uLock);
    return m_vErrors;
}

// The condition runs without m_uLock, so it may call Stats or Errors, which take it. The 50 ms
// limit covers changes that send no notification or happen just before the wait. The condition is
// tested at least once, even with a timeout of 0.
bool FakeVideoRouter::WaitFor(const std::function<bool()>& fCondition, int iTimeoutMs) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!fCondition()) {
        if (std::chrono::steady_clock::now() >= tEnd)
            return false;
        std::unique_lock<std::mutex> l(m_uLock);
        m_uChanged.wait_for(l, std::chrono::milliseconds(50));
    }
    return true;
}
