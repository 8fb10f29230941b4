#pragma once

#include <string>
#include <vector>

// The printers the print server (CUPS) offers this user: each destination's name, its
// description ("printer-info") and whether it is the default destination. The server is the
// one libcups is pointed at (CUPS_SERVER, client.conf, else the local scheduler).
class PrinterList {
public:
    struct Printer {
        std::string m_sName;
        std::string m_sInfo;
        bool m_bDefault = false;
    };

    // Asks the server for its destinations. False, with the reason in LastError, when no
    // server answers; a server with no printers gives true and an empty list.
    bool Load();

    const std::vector<Printer>& Printers() const { return m_vPrinters; }
    // The default destination's name; empty when the server names none.
    std::string DefaultName() const;
    // The first printer that Matches sWanted; null when none does.
    const Printer* Find(const std::string& sWanted) const;
    const std::string& LastError() const { return m_sLastError; }

    // True when sWanted names the printer: its name or its description, ignoring case. CUPS
    // names hold no blanks, so in the name '_' and '-' stand for a blank ("Glimmerdock_Printer"
    // is "Glimmerdock Printer").
    static bool Matches(const Printer& uPrinter, const std::string& sWanted);

private:
    std::vector<Printer> m_vPrinters;
    std::string m_sLastError;
};
