/*
 * Turns facts about this computer into one tagged text, and packs or unpacks such text as a zlib
 * stream. No state is kept between calls, and none of the three functions calls another: the
 * caller passes the text on. Inflate has to be told the uncompressed length, so that length must
 * travel with the stream.
 */
#include "client/web/SystemInformationReport.h"

#include <zlib.h>

#include "support/SystemInfo.h"

bool SystemInformationReport::Build(bool bDesktopSharable, std::string& sText) {
    SystemInfo oInfo;
    if (!oInfo.InitDxDiag())
        return false;
    std::string sBody;
    oInfo.GetSystemSummary(sBody);
    oInfo.GetDriveInformation(sBody);
    oInfo.GetProcessInformation(sBody);
    oInfo.GetInstalledApplications(sBody);
    oInfo.GetSystemServices(sBody);
    oInfo.GetEventLogs(sBody);
    sText = "<__ROOT__>" + sBody + "<__DesktopSharable__>" + (bDesktopSharable ? "Y" : "N") +
            "</__DesktopSharable__></__ROOT__>";
    return true;
}

bool SystemInformationReport::Compress(const char* pData, size_t iLength, std::string& sOut) {
    // The worst-case size, so incompressible input fits too. compress2 takes iBound as the room
    // available and hands it back as the bytes written, hence the second resize.
    uLongf iBound = compressBound(uLong(iLength));
    sOut.resize(iBound);
    if (compress2(reinterpret_cast<Bytef*>(sOut.data()), &iBound, reinterpret_cast<const Bytef*>(pData), uLong(iLength),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
        sOut.clear();
        return false;
    }
    sOut.resize(iBound);
    return true;
}

std::unique_ptr<char[]> SystemInformationReport::Inflate(const char* pData, size_t iLength, int64_t iOriginLength) {
    if (iOriginLength < 1 || iOriginLength > int64_t(MAX_ORIGIN_LENGTH) || !pData || iLength == 0 ||
        iLength > MAX_ORIGIN_LENGTH * 2u)
        return nullptr;
    auto pOut = std::make_unique_for_overwrite<char[]>(size_t(iOriginLength));
    z_stream u {};
    if (inflateInit(&u) != Z_OK)
        return nullptr;
    u.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pData));
    u.avail_in = uInt(iLength);
    u.next_out = reinterpret_cast<Bytef*>(pOut.get());
    u.avail_out = uInt(iOriginLength);
    int iResult = inflate(&u, Z_FINISH);
    // With output room of exactly the announced size, a longer stream cannot reach Z_STREAM_END. A
    // shorter one does, but its total betrays it: 90 bytes where 100 were announced is refused.
    bool bExact = iResult == Z_STREAM_END && u.total_out == uLong(iOriginLength);
    inflateEnd(&u);
    if (!bExact)
        return nullptr;
    // This overwrites a byte of the data, so the announced length has to count a closing NUL or
    // the last character is lost.
    pOut[size_t(iOriginLength) - 1] = '\0';
    return pOut;
}
