#pragma once

#include <memory>
#include <string>

#include <cups/cups.h>
#include <cups/raster.h>

#include "facade/printing/PageRasterWriter.h"

class CxImage;

// One print job on a CUPS destination, sent as one PWG raster document with one sheet per
// page. Start opens the job on the printer's default media (A4 when the printer names
// none); Finish ends the document and hands the job to the printer. A job neither finished
// nor cancelled is cancelled when the object goes, so a broken stream leaves no half job.
class CupsPrintJob {
public:
    static constexpr const char* DOCUMENT_FORMAT = "image/pwg-raster";

    CupsPrintJob();
    ~CupsPrintJob();
    CupsPrintJob(const CupsPrintJob&) = delete;
    CupsPrintJob& operator=(const CupsPrintJob&) = delete;

    // False, with the reason in LastError, when the server, the printer or the job refuses.
    bool Start(const std::string& sPrinter, const std::string& sTitle);
    // One sheet: the image stretched over the printable area, white without an image.
    bool WritePage(const CxImage* pImage);
    // Ends the document; false when the server did not take it.
    bool Finish();
    void Cancel();

    int JobId() const { return m_iJobId; }
    int PagesWritten() const { return m_iPages; }
    const PageRasterWriter::Media& GetMedia() const { return m_uMedia; }
    const std::string& LastError() const { return m_sLastError; }

private:
    static ssize_t WriteToServer(void* pContext, unsigned char* pBuffer, size_t iLength);
    bool Fail(const std::string& sWhat);

    struct Handles;
    std::unique_ptr<Handles> m_pHandles;
    PageRasterWriter m_oWriter;
    PageRasterWriter::Media m_uMedia;
    int m_iJobId = 0;
    int m_iPages = 0;
    bool m_bOpen = false;
    std::string m_sLastError;
};
