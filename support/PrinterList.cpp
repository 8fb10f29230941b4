/*
 * Takes a snapshot of the CUPS destinations and looks printers up in it. Load replaces the list;
 * DefaultName and Find read only what it left, so before a first Load or after a failed one they
 * find nothing. A pointer from Find goes stale at the next Load.
 */
#include "support/PrinterList.h"

#include <cups/cups.h>
#include <memory>
#include <strings.h>

namespace {

struct HttpClose {
    void operator()(http_t* p) const { httpClose(p); }
};

// A blank in place of the characters CUPS uses where a name would hold one.
std::string NameAsText(std::string s) {
    for (char& c : s)
        if (c == '_' || c == '-')
            c = ' ';
    return s;
}

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

bool PrinterList::Load() {
    m_vPrinters.clear();
    m_sLastError.clear();
    // A bounded connection: a server that does not answer is "no print system" after 5 s.
    std::unique_ptr<http_t, HttpClose> pHttp(
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr));
    if (!pHttp) {
        m_sLastError = std::string("no print server at ") + cupsServer() + ": " + cupsLastErrorString();
        return false;
    }
    cups_dest_t* pDests = nullptr;
    const int iCount = cupsGetDests2(pHttp.get(), &pDests);
    // A count of zero can mean failure or simply no printers, so the last error decides; "not
    // found" counts as an empty list.
    if (iCount == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
        m_sLastError = std::string("printer query failed: ") + cupsLastErrorString();
        cupsFreeDests(iCount, pDests);
        return false;
    }
    for (int i = 0; i < iCount; ++i) {
        // Instances ("name/instance") are option sets of one queue, not printers of their own.
        if (pDests[i].instance)
            continue;
        Printer u;
        u.m_sName = pDests[i].name ? pDests[i].name : "";
        if (const char* sInfo = cupsGetOption("printer-info", pDests[i].num_options, pDests[i].options))
            u.m_sInfo = sInfo;
        u.m_bDefault = pDests[i].is_default != 0;
        m_vPrinters.push_back(std::move(u));
    }
    // The strings belong to pDests; each Printer holds its own copies, so the list outlives this
    // call.
    cupsFreeDests(iCount, pDests);
    return true;
}

std::string PrinterList::DefaultName() const {
    for (const Printer& u : m_vPrinters)
        if (u.m_bDefault)
            return u.m_sName;
    return {};
}

const PrinterList::Printer* PrinterList::Find(const std::string& sWanted) const {
    for (const Printer& u : m_vPrinters)
        if (Matches(u, sWanted))
            return &u;
    return nullptr;
}

bool PrinterList::Matches(const Printer& uPrinter, const std::string& sWanted) {
    // Without this, an empty name would match any printer that has no description.
    if (sWanted.empty())
        return false;
    // Only the printer's name is converted, not sWanted: "front desk" finds "Front_Desk", but
    // "front-desk" does not unless the description reads so.
    return SameText(uPrinter.m_sName, sWanted) || SameText(NameAsText(uPrinter.m_sName), sWanted) ||
           SameText(uPrinter.m_sInfo, sWanted);
}
