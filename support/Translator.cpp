/*
 * Maps numeric language and locale ids to a dictionary code and a date pattern, reads
 * tab-separated files into two maps and answers key lookups from them. The constructor sets the
 * folder; LoadDictionary has to run next, because it chooses the language and fills the maps that
 * the lookups share. A text lookup tries the map of the chosen language and then the English one,
 * while an image lookup starts from the English entry and checks the disk for a localised file.
 * Lookups return copies and change no member, but a load clears both maps and so must not overlap
 * a lookup.
 */
#include "support/Translator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "support/FileDeleter.h"
#include "support/MyLog.h"
#include "support/Utility.h"

// Null at start, so code that can run before it is set has to test it.
Translator* g_oTranslator = nullptr;

namespace {

struct LanguageRow {
    const char* sCode;
    std::vector<int> vIds;
};

// English has no row: 0x0409 matches nothing here and gets the fallback of LanguageCode. Ids are
// compared whole, so a regional variant that is not listed ends up as ENG as well.
const LanguageRow kLanguages[] = {
    {"CHI", {0x0804}},
    {"CHIT", {0x0404, 0x0C04, 0x1004, 0x1404}},
    {"JPN", {0x0411}},
    {"IND", {0x0439}},
    {"SPA", {0x040A, 0x080A, 0x0C0A, 0x100A, 0x140A, 0x180A, 0x1C0A, 0x200A, 0x240A, 0x280A, 0x2C0A, 0x300A, 0x340A,
             0x380A, 0x3C0A, 0x400A, 0x440A, 0x480A, 0x4C0A, 0x500A}},
    {"GER", {0x0407, 0x0807, 0x0C07, 0x1007, 0x1407}},
    {"ITA", {0x0410, 0x0810}},
    {"FRE", {0x040C, 0x080C, 0x0C0C, 0x100C, 0x140C, 0x180C}},
    {"TUR", {0x041F}},
    {"PRT", {0x0416, 0x0816}},
    {"DTH", {0x0413, 0x0813}},
};

// The language id the facade passes for a code of the configuration.
const struct {
    const char* sCode;
    // A single id per code, even where kLanguages lists several: SPA gives 0x080A, which
    // LanguageCode turns back into SPA. An id that is not in its code's row above would come back
    // as ENG.
    int iLanguageId;
} kCodeIds[] = {
    {"CHI", 0x0804}, {"CHIT", 0x0404}, {"ENG", 0x0409}, {"JPN", 0x0411}, {"IND", 0x0439}, {"SPA", 0x080A},
    {"GER", 0x0407}, {"ITA", 0x0410}, {"FRE", 0x0C0C}, {"TUR", 0x041F}, {"PRT", 0x0416}, {"DTH", 0x0413},
};

struct DateFormatRow {
    const char* sFormat;
    std::vector<int> vLocales;
};

// Searched by locale id, not language id. 0x0409 is in no row, so on a fresh object with a
// language other than IND it leaves the default MM/DD/YYYY in place.
const DateFormatRow kDateFormats[] = {
    {"YYYY-MM-DD", {0x0401, 0x0412, 0x0415, 0x041C, 0x041D, 0x0453, 0x045B, 0x0801, 0x0804, 0x0C01, 0x0C0C, 0x1001, 0x1401, 0x1801, 0x1C01, 0x2001, 0x2401, 0x2801, 0x2C01, 0x3001, 0x3401, 0x3801, 0x3C01, 0x4001}},
    {"DD.MM.YYYY", {0x0402, 0x0405, 0x0407, 0x040B, 0x040F, 0x0414, 0x0418, 0x0419, 0x041A, 0x041B, 0x0422, 0x0423, 0x0424, 0x0425, 0x0428, 0x042B, 0x042C, 0x042F, 0x0437, 0x043F, 0x0440, 0x0444, 0x045E, 0x046D, 0x0807, 0x0810, 0x0814, 0x081A, 0x081D, 0x082C, 0x0843, 0x0C07, 0x0C1A, 0x1007, 0x100C, 0x101A, 0x1407, 0x141A}},
    {"DD/MM/YYYY", {0x0403, 0x0408, 0x040A, 0x040C, 0x040D, 0x0410, 0x041E, 0x0421, 0x042A, 0x043A, 0x043E, 0x0441, 0x0452, 0x0454, 0x0456, 0x045D, 0x0468, 0x046A, 0x046B, 0x046E, 0x0470, 0x047E, 0x0481, 0x0482, 0x0483, 0x0484, 0x0486, 0x0488, 0x0809, 0x080A, 0x080C, 0x0813, 0x083C, 0x083E, 0x086B, 0x0C04, 0x0C09, 0x0C0A, 0x0C6B, 0x1004, 0x1009, 0x100A, 0x1404, 0x1409, 0x140A, 0x140C, 0x1809, 0x180C, 0x1C0A, 0x2009, 0x200A, 0x2409, 0x240A, 0x2809, 0x280A, 0x2C09, 0x2C0A, 0x300A, 0x380A, 0x3C0A, 0x400A, 0x4409, 0x440A, 0x4809, 0x480A, 0x4C0A, 0x500A}},
    {"DD-MM-YYYY", {0x0406, 0x0413, 0x0438, 0x0439, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, 0x0457, 0x0462, 0x046F, 0x0471, 0x0845, 0x085F, 0x340A, 0x4009}},
    {"YYYY/MM/DD", {0x0404, 0x0411, 0x0420, 0x042D, 0x0434, 0x0435, 0x0436, 0x0451, 0x045A, 0x0465, 0x0478, 0x0850, 0x1C09}},
    {"YYYY.MM.DD.", {0x040E, 0x0426, 0x0427, 0x0476}},
    {"YYYY.MM.DD", {0x0450}},
    {"YYYY/DD/MM", {0x0432}},
    {"DD/MM YYYY", {0x0443}},
    {"MM.DD.YYYY", {0x0485}},
    {"MM/DD/YYYY", {0x0461, 0x047C, 0x0487, 0x180A, 0x540A}},
};

// A line piece as the text-mode read gives it: a carriage return before a line feed dropped.
void DropCarriageReturn(std::string& s) {
    // Looks at the last two bytes alone: "a\r\n" has size 3 and becomes "a\n", while a carriage
    // return anywhere else stays.
    const size_t n = s.size();
    if (n >= 2 && s[n - 2] == '\r' && s[n - 1] == '\n')
        s.erase(n - 2, 1);
}

void RemoveLineFeeds(std::string& s) {
    std::string sOut;
    sOut.reserve(s.size());
    for (char c : s)
        if (c != '\n')
            sOut.push_back(c);
    s.swap(sOut);
}

}  // namespace

Translator::Translator() {
    Utility::GetExecutableDirectory(m_sDirectory);
}

const char* Translator::LanguageCode(int iLanguageId) {
    for (const LanguageRow& r : kLanguages)
        for (int iId : r.vIds)
            if (iId == iLanguageId)
                return r.sCode;
    return LANGUAGE_TYPE_ENGLISH;
}

std::string Translator::InstalledFolder() {
    if (const char* sFolder = std::getenv(INSTALLED_FOLDER_VARIABLE))
        return sFolder;
    return QL_INSTALLED_DATA_FOLDER;
}

int Translator::LanguageIdOfCode(const std::string& sCode) {
    // The comparison is exact, so "ger" gives 0. LanguageCode finds no row for 0 and turns it into
    // ENG.
    for (const auto& r : kCodeIds)
        if (sCode == r.sCode)
            return r.iLanguageId;
    return 0;
}

std::string Translator::DictionaryFile(const char* sScope, const std::string& sCode) const {
    // An empty directory adds no slash, which leaves a path relative to the working directory.
    std::string sPath = m_sDirectory;
    if (!sPath.empty() && sPath.back() != '/')
        sPath += '/';
    // With directory "/opt/app", scope "main" and code "GER" this gives
    // "/opt/app/dictionary_main_GER.gdd". A null scope counts as empty and leaves two underscores
    // in a row.
    return sPath + "dictionary_" + (sScope ? sScope : "") + "_" + sCode + ".gdd";
}

bool Translator::ReadDictionary(const std::string& sPath, std::map<std::string, DictionaryEntry>& oDictionary) {
    // Binary reading converts no line ends, which is why each piece goes through
    // DropCarriageReturn. A failed open leaves the map as it was.
    FilePtr pFile(std::fopen(sPath.c_str(), "rb"));
    if (!pFile)
        return false;
    // Lines are read in pieces of at most 3,071 bytes; a longer line counts as several.
    char aLine[3072];
    std::vector<std::string> vPieces;
    while (std::fgets(aLine, sizeof(aLine), pFile.get())) {
        std::string sLine(aLine);
        DropCarriageReturn(sLine);
        // SplitString appends to the vector. Without this clear, the second entry would make six
        // pieces and be skipped.
        vPieces.clear();
        Utility::SplitString(sLine, "\t", vPieces);
        // An entry without an image still needs its second tab: "key\ttext\t\n" splits into three
        // pieces, the last of which is just the line feed.
        if (vPieces.size() != 3)
            continue;
        // The line feed that fgets keeps sits in the last field, and an empty image name must end
        // up truly empty for the tests in the lookups. The key needs no such step, since a tab
        // follows it.
        RemoveLineFeeds(vPieces[1]);
        RemoveLineFeeds(vPieces[2]);
        oDictionary[vPieces[0]] = DictionaryEntry{vPieces[1], vPieces[2]};
    }
    return true;
}

bool Translator::LoadDictionary(int iLanguageId, int iLocaleId, const char* sScope) {
    m_lLocaleId = iLocaleId;
    m_hLanguageId = iLanguageId;
    m_oEnglishDictionary.clear();
    m_oDictionary.clear();
    m_sLanguage = LanguageCode(iLanguageId);
    // Set before the table search so that a listed locale overrides it: IND with locale 0x0439
    // ends with DD-MM-YYYY.
    if (m_sLanguage == "IND")
        m_sDateFormat = "MM-DD-YYYY";
    // The search does not stop at a match, so a locale id entered in two rows would take the later
    // one. An unlisted locale keeps the format already held.
    for (const DateFormatRow& r : kDateFormats)
        for (int iId : r.vLocales)
            if (iId == iLocaleId)
                m_sDateFormat = r.sFormat;
    m_bAmPmBeforeTime = iLocaleId == 0x0404 || iLocaleId == 0x1004;
    LOG_WRITE("Translator::LoadDictionary", 3,
              "m_sLanguage = %s\nm_sDateFormat = %s\nhLanguageId = %0x\nlLocaleId = %0x\nsScope = %s\n",
              m_sLanguage.c_str(), m_sDateFormat.c_str(), iLanguageId, iLocaleId, sScope ? sScope : "");

    const std::string sEnglish = DictionaryFile(sScope, LANGUAGE_TYPE_ENGLISH);
    LOG_WRITE("Translator::LoadDictionary", 0, "sDictionaryFile = %s", sEnglish.c_str());
    if (!ReadDictionary(sEnglish, m_oEnglishDictionary)) {
        LOG_WRITE("Translator::LoadDictionary", 3, "failed to open file %s", sEnglish.c_str());
        return false;
    }
    if (m_sLanguage != LANGUAGE_TYPE_ENGLISH) {
        const std::string sLocal = DictionaryFile(sScope, m_sLanguage);
        LOG_WRITE("Translator::LoadDictionary", 0, "m_sLanguage != LANGUAGE_TYPE_ENGLISH, sDictionaryFile = %s",
                  sLocal.c_str());
        // Still a success: with this map empty, Translate finds every key through the English
        // dictionary.
        if (!ReadDictionary(sLocal, m_oDictionary)) {
            LOG_WRITE("Translator::LoadDictionary", 3, "failed to open file %s", sLocal.c_str());
            return true;
        }
    }
    // Must follow the reads, because Translate needs both maps and m_sLanguage. The cut at 15
    // counts bytes, not characters, and a key missing from both maps gives an empty text.
    m_sAMText = Translate("Utility.Translator::LoadDictionary.am").m_sText.substr(0, 15);
    m_sPMText = Translate("Utility.Translator::LoadDictionary.pm").m_sText.substr(0, 15);
    return true;
}

DictionaryEntry Translator::Translate(const std::string& sKey) const {
    // The fallback depends on the key alone: an entry that exists here with an empty text is
    // returned as it is.
    if (m_sLanguage != LANGUAGE_TYPE_ENGLISH) {
        auto it = m_oDictionary.find(sKey);
        if (it != m_oDictionary.end())
            return it->second;
    }
    auto it = m_oEnglishDictionary.find(sKey);
    if (it != m_oEnglishDictionary.end())
        return it->second;
    return DictionaryEntry{};
}

DictionaryEntry Translator::TranslateWithLanguage(const std::string& sKey) const {
    DictionaryEntry uEntry = Translate(m_sLanguage + "." + sKey);
    // For GER and key "x", "GER.x" is sought first and "ENG.x" second. An entry that exists but
    // has both fields empty counts as missing, whereas either one filled is enough to keep it.
    if (uEntry.m_sText.empty() && uEntry.m_sImage.empty())
        uEntry = Translate(std::string(LANGUAGE_TYPE_ENGLISH) + "." + sKey);
    return uEntry;
}

DictionaryEntry Translator::GetImagePath(const std::string& sKey) const {
    // Bypasses m_oDictionary, so the text returned along with the image is the English one.
    auto it = m_oEnglishDictionary.find(sKey);
    if (it == m_oEnglishDictionary.end())
        return DictionaryEntry{};
    DictionaryEntry uEntry = it->second;
    std::string sCandidate = uEntry.m_sImage;
    const size_t iDot = uEntry.m_sImage.rfind('.');
    // The code goes before the last dot: "logo.png" becomes "logo_GER.png" for GER. A name without
    // a dot, or with its sole dot in front, has no stem to extend and stays unchanged.
    if (m_sLanguage != LANGUAGE_TYPE_ENGLISH && uEntry.m_sImage.find('.', 1) != std::string::npos &&
        iDot != std::string::npos && iDot > 0)
        sCandidate = uEntry.m_sImage.substr(0, iDot) + "_" + m_sLanguage + "." + uEntry.m_sImage.substr(iDot + 1);
    std::string sFolder = m_sDirectory;
    if (!sFolder.empty() && sFolder.back() != '/')
        sFolder += '/';
    struct stat uStat;
    // The localised name is taken only if the file exists under "image/"; otherwise the entry
    // keeps the English name, whether or not that file is present.
    if (!sCandidate.empty() && ::stat((sFolder + "image/" + sCandidate).c_str(), &uStat) == 0)
        uEntry.m_sImage = sCandidate;
    return uEntry;
}
