/*
 * Sends one document to a CUPS printer as a raster stream. Start connects, finds the printer,
 * settles the sheet size and opens the job; WritePage then hands sheets to PageRasterWriter, whose
 * output flows through the raster stream and WriteToServer into the open HTTP request. Finish or
 * Cancel ends it. The m_bOpen flag links them: it is true from the creation of the job until one
 * of the two has run, and the destructor cancels a job for which it is still set.
 */
#include "facade/printing/CupsPrintJob.h"

#include "media/codecs/CxImage.h"

struct CupsPrintJob::Handles {
    struct HttpClose {
        void operator()(http_t* p) const { httpClose(p); }
    };
    struct DestFree {
        void operator()(cups_dest_t* p) const { cupsFreeDests(1, p); }
    };
    struct InfoFree {
        void operator()(cups_dinfo_t* p) const { cupsFreeDestInfo(p); }
    };
    struct RasterClose {
        void operator()(cups_raster_t* p) const { cupsRasterClose(p); }
    };
    // Members are destroyed in reverse order, so the raster stream closes first, while the
    // connection it writes to still exists.
    std::unique_ptr<http_t, HttpClose> pHttp;
    std::unique_ptr<cups_dest_t, DestFree> pDest;
    std::unique_ptr<cups_dinfo_t, InfoFree> pInfo;
    std::unique_ptr<cups_raster_t, RasterClose> pRaster;
};

CupsPrintJob::CupsPrintJob() : m_pHandles(std::make_unique<Handles>()) {}

CupsPrintJob::~CupsPrintJob() {
    if (m_bOpen)
        Cancel();
}

// Returns false so that callers can end with it. It reads the last CUPS error, so it has to run
// before Cancel, whose own requests may replace that text.
bool CupsPrintJob::Fail(const std::string& sWhat) {
    m_sLastError = sWhat + ": " + cupsLastErrorString();
    return false;
}

// Raster callback: the stream takes -1 as a failed write, so a server that no longer answers
// CONTINUE stops the page.
ssize_t CupsPrintJob::WriteToServer(void* pContext, unsigned char* pBuffer, size_t iLength) {
    auto* pHttp = static_cast<http_t*>(pContext);
    return cupsWriteRequestData(pHttp, reinterpret_cast<const char*>(pBuffer), iLength) == HTTP_STATUS_CONTINUE
               ? ssize_t(iLength)
               : -1;
}

bool CupsPrintJob::Start(const std::string& sPrinter, const std::string& sTitle) {
    Handles& h = *m_pHandles;
    h.pHttp.reset(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr));
    if (!h.pHttp)
        return Fail(std::string("no print server at ") + cupsServer());
    h.pDest.reset(cupsGetNamedDest(h.pHttp.get(), sPrinter.c_str(), nullptr));
    if (!h.pDest)
        return Fail("no printer \"" + sPrinter + "\"");
    h.pInfo.reset(cupsCopyDestInfo(h.pHttp.get(), h.pDest.get()));
    if (!h.pInfo)
        return Fail("printer \"" + sPrinter + "\" does not describe itself");

    cups_size_t uSize {};
    if (cupsGetDestMediaDefault(h.pHttp.get(), h.pDest.get(), h.pInfo.get(), 0, &uSize) && uSize.width > 0 && uSize.length > 0) {
        m_uMedia.m_sName = uSize.media;
        m_uMedia.m_iWidth = uSize.width;
        m_uMedia.m_iLength = uSize.length;
        m_uMedia.m_iLeft = uSize.left;
        m_uMedia.m_iRight = uSize.right;
        m_uMedia.m_iTop = uSize.top;
        m_uMedia.m_iBottom = uSize.bottom;
    } else {
        m_uMedia = PageRasterWriter::Media();
    }
    // Checked before the job is created, so a refused size leaves nothing to cancel on the server.
    if (!m_oWriter.SetMedia(m_uMedia)) {
        m_sLastError = "media \"" + m_uMedia.m_sName + "\" makes no sheet";
        return false;
    }

    if (cupsCreateDestJob(h.pHttp.get(), h.pDest.get(), h.pInfo.get(), &m_iJobId, sTitle.c_str(), 0, nullptr) != IPP_STATUS_OK)
        return Fail("job not created");
    // Set as soon as the job exists, so that the failures below and the destructor can cancel it.
    m_bOpen = true;
    if (cupsStartDestDocument(h.pHttp.get(), h.pDest.get(), h.pInfo.get(), m_iJobId, sTitle.c_str(), DOCUMENT_FORMAT, 0, nullptr,
                              1) != HTTP_STATUS_CONTINUE) {
        Fail("document not started");
        Cancel();
        return false;
    }
    h.pRaster.reset(cupsRasterOpenIO(WriteToServer, h.pHttp.get(), CUPS_RASTER_WRITE_PWG));
    if (!h.pRaster) {
        Fail("raster stream not opened");
        Cancel();
        return false;
    }
    return true;
}

bool CupsPrintJob::WritePage(const CxImage* pImage) {
    if (!m_bOpen || !m_pHandles->pRaster)
        return false;
    if (!m_oWriter.WritePage(m_pHandles->pRaster.get(), pImage))
        return Fail("sheet " + std::to_string(m_iPages + 1) + " not written");
    ++m_iPages;
    return true;
}

bool CupsPrintJob::Finish() {
    if (!m_bOpen)
        return false;
    Handles& h = *m_pHandles;
    // Closing the stream writes what the raster layer still buffers.
    h.pRaster.reset();
    // Cleared before the server's verdict, so the destructor does not cancel an ended document and
    // a second Finish returns false.
    m_bOpen = false;
    // The IPP success codes are the lowest ones, up to this constant; a higher value is not a
    // success.
    if (cupsFinishDestDocument(h.pHttp.get(), h.pDest.get(), h.pInfo.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return Fail("document not accepted");
    return true;
}

void CupsPrintJob::Cancel() {
    Handles& h = *m_pHandles;
    h.pRaster.reset();
    if (m_bOpen && h.pHttp && h.pDest && m_iJobId > 0) {
        // The open request is ended first; the cancel goes on a fresh exchange.
        httpFlush(h.pHttp.get());
        cupsCancelDestJob(h.pHttp.get(), h.pDest.get(), m_iJobId);
    }
    m_bOpen = false;
}
