/*
 * Keeps a small tagged status file and, on its thread, downloads and unpacks the accessory
 * package. Run asks the server for the package size, fetches exactly that many bytes, writes them
 * as an archive beside the target folder, unpacks it and then marks the package as installed. Each
 * step returns early on failure. The directory and server fields have to be set before the thread
 * starts or the status methods are called, since the paths and requests are built from them.
 */
#include "facade/interface/AccessoryInstaller.h"

#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "client/web/HLib.h"
#include "facade/interface/FacadeFiles.h"
#include "support/CZLib.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/Utility.h"

namespace {
const char* const kInstalledOpen = "<__ACCESSORY_INSTALLED__>";
const char* const kInstalledClose = "</__ACCESSORY_INSTALLED__>";
const char* const kAccessOpen = "<__SERVER_ACCESS_SETTING1__>";
const char* const kAccessClose = "</__SERVER_ACCESS_SETTING1__>";
}  // namespace

AccessoryInstaller::AccessoryInstaller()
    : m_sDefaultStatus("<__ACCESSORY_INSTALLED__>N</__ACCESSORY_INSTALLED__>\n"
                       "<__SERVER_ACCESS_SETTING1__></__SERVER_ACCESS_SETTING1__>") {}

AccessoryInstaller::~AccessoryInstaller() {
    // The thread works on this object's members, so it has to end before they are destroyed.
    if (IsStarted())
        Join();
}

std::string AccessoryInstaller::StatusPath() const {
    return m_sCurrentDirectory + "/accessory_status.txt";
}

// Always returns true; bOpened is what tells the file's text from the default text put in its
// place.
bool AccessoryInstaller::LoadStatus(std::string& sText, bool& bOpened) const {
    int64_t iSize = 0;
    bOpened = access(StatusPath().c_str(), R_OK) == 0 && Utility::GetFileData(StatusPath().c_str(), iSize, sText);
    if (!bOpened)
        sText = m_sDefaultStatus;
    return true;
}

bool AccessoryInstaller::ReadStatus(const char* sOpenTag, const char* sCloseTag, std::string& sValue) {
    std::string sText;
    bool bOpened = false;
    LoadStatus(sText, bOpened);
    // A missing file is first created with the defaults, and the value is then taken from that
    // same text. Reading the installed tag for the first time therefore gives "N".
    if (!bOpened && !FacadeFiles::WritePrivate(StatusPath(), m_sDefaultStatus)) {
        LOG_WRITE("AccessoryInstaller::ReadStatus", 3, "failed to open %s for writing", StatusPath().c_str());
        return false;
    }
    if (!Utility::GetTagValue(sText.c_str(), sOpenTag, sCloseTag, sValue)) {
        LOG_WRITE("AccessoryInstaller::ReadStatus", 3, "failed to find %s in %s", sOpenTag, sText.c_str());
        return false;
    }
    return true;
}

bool AccessoryInstaller::WriteStatus(const char* sOpenTag, const char* sCloseTag, const char* sValue) {
    std::string sText;
    bool bOpened = false;
    LoadStatus(sText, bOpened);
    std::string sNew;
    // Only the value between the given tags changes and the rest of the text is carried over, so
    // both settings survive an update of one. If the file could not be read, the update starts
    // from the default text.
    if (!Utility::ReplaceTagValue(sText.c_str(), sValue, sOpenTag, sCloseTag, sNew)) {
        LOG_WRITE("AccessoryInstaller::WriteStatus", 3, "failed to replace %s for %s in %s", sValue, sOpenTag,
                  sText.c_str());
        return false;
    }
    if (!FacadeFiles::WritePrivate(StatusPath(), sNew)) {
        LOG_WRITE("AccessoryInstaller::WriteStatus", 3, "failed to open %s for writing", StatusPath().c_str());
        return false;
    }
    return true;
}

void AccessoryInstaller::Run() {
    const char* kFunction = "AccessoryInstaller::Run";
    LOG_WRITE(kFunction, 0,
              "AccessoryInstaller enter ... m_sCurrentDirectory = %s, m_sAccountServerDomainName = %s, "
              "m_iAccountServerPort = %d",
              m_sCurrentDirectory.c_str(), m_sAccountServerDomainName.c_str(), m_iAccountServerPort);
    // The package is code: it is fetched only over verified TLS, whatever port was set.
    const int iPort = 443;
    std::string sAccess;
    ReadStatus(kAccessOpen, kAccessClose, sAccess);
    const std::string sSizeURL = "/as/wapi/get_client_accessory_size?client_type=0&client=pc&xml_format=Y";
    int iSize = 0;
    {
        HLib oRequest;
        char sReply[2048] = {};
        int iPortUsed = iPort;
        if (oRequest.GetPage(m_sAccountServerDomainName.c_str(), iPort, sSizeURL.c_str(), sizeof(sReply), nullptr,
                             sReply, iPortUsed)) {
            std::string sSize;
            // A reply without the size tag is taken as the bare number. Text that is no number
            // becomes 0 in atoi, and a failed request leaves iSize at 0; the range check below
            // turns both away.
            if (!Utility::GetTagValue(sReply, "<__AccessroySize__>", "</__AccessroySize__>", sSize))
                sSize = sReply;
            iSize = std::atoi(sSize.c_str());
        }
    }
    LOG_WRITE(kFunction, 0, "iDownloadSize = %d, m_sAccountServerDomainName = %s, m_iAccountServerPort = %d, sTempURL = %s",
              iSize, m_sAccountServerDomainName.c_str(), iPort, sSizeURL.c_str());
    if (iSize < 1 || iSize > MAX_PACKAGE_SIZE) {
        LOG_WRITE(kFunction, 3, "GetPage failed: m_sAccountServerDomainName = %s, m_iAccountServerPort = %d, sTempURL = %s",
                  m_sAccountServerDomainName.c_str(), iPort, sSizeURL.c_str());
        if (iSize > MAX_PACKAGE_SIZE)
            LOG_WRITE(kFunction, 3, "announced size %d is above the limit of %d", iSize, MAX_PACKAGE_SIZE);
        return;
    }
    const std::string sURL = "/as/wapi/get_client_accessory?client_type=0&client=pc";
    // The extra byte leaves room for a terminator after the iSize bytes of the package.
    std::unique_ptr<char[]> pPackage(new char[static_cast<size_t>(iSize) + 1]);
    HLib oDownload;
    int iPortUsed = iPort;
    // The response must have exactly the announced length: with 1000 announced, a reply of 999
    // bytes ends the job before anything is written to disk.
    if (!oDownload.GetPage(m_sAccountServerDomainName.c_str(), iPort, sURL.c_str(), iSize + 1, nullptr, pPackage.get(),
                           iPortUsed) ||
        oDownload.GetResponse().size() != static_cast<size_t>(iSize)) {
        LOG_WRITE(kFunction, 3, "GetPage failed: m_sAccountServerDomainName = %s, m_iAccountServerPort = %d, sTempURL = %s",
                  m_sAccountServerDomainName.c_str(), iPort, sURL.c_str());
        return;
    }
    const std::string sFolder = m_sTargetFolder.empty() ? FacadeFiles::PrivateFile("Accessory") : m_sTargetFolder;
    if (sFolder.empty() || !Utility::MakeDirectory(sFolder.c_str(), false)) {
        LOG_WRITE(kFunction, 3, "no folder for the accessory");
        return;
    }
    // The archive lies next to the folder, not in it: ".../Accessory" gives ".../Accessory.zip".
    const std::string sArchive = sFolder + ".zip";
    if (!FacadeFiles::WritePrivate(sArchive, std::string(pPackage.get(), static_cast<size_t>(iSize)))) {
        LOG_WRITE(kFunction, 3, "failed to write %s", sArchive.c_str());
        return;
    }
    // The archive is on disk by now, so up to 4 MB of memory is released before unpacking.
    pPackage.reset();
    CZLib oArchive;
    if (!oArchive.UnZip(sArchive.c_str(), sFolder.c_str())) {
        LOG_WRITE(kFunction, 3, "failed to unpack %s", sArchive.c_str());
        return;
    }
    // Written last, so a run that fails earlier leaves the installed value as it was.
    WriteStatus(kInstalledOpen, kInstalledClose, "Y");
    LOG_WRITE(kFunction, 0, "AccessoryInstaller completed");
}
