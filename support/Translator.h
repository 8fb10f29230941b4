#pragma once

#include <map>
#include <string>

// One dictionary entry: the text in the user's language and an optional image file name.
struct DictionaryEntry {
    std::string m_sText;
    std::string m_sImage;
};

// Turns text keys into the user's language. Two dictionaries beside the program are loaded
// once at start: the English one, which must exist, and the one of the user's language, which
// may be missing; a key the language lacks falls back to English, a key English lacks gives
// empty texts. After loading the translator is only read, from any thread.
//
// Dictionary file "dictionary_<scope>_<code>.gdd": UTF-8 text, one entry per line, three
// fields separated by tabs (key, text, image name); a line with any other number of fields
// is ignored and a later line with the same key wins.
class Translator {
public:
    static constexpr const char* LANGUAGE_TYPE_ENGLISH = "ENG";

    Translator();

    // False only when the English dictionary cannot be opened.
    bool LoadDictionary(int iLanguageId, int iLocaleId, const char* sScope);
    DictionaryEntry Translate(const std::string& sKey) const;
    // The entry of the key qualified by the language: "<code>.<key>" for the user's language,
    // else "ENG.<key>"; empty texts when neither exists. Texts that must name their language
    // (a recording's own menus) are kept this way in the dictionaries.
    DictionaryEntry TranslateWithLanguage(const std::string& sKey) const;
    // The English entry, with the image name localised when such an image file exists.
    DictionaryEntry GetImagePath(const std::string& sKey) const;

    // The language code of a Windows language id ("ENG" for any id not in the table).
    static const char* LanguageCode(int iLanguageId);
    // The language id the configuration key LOCAL_LANGUAGE names by its code, 0 when unknown.
    static int LanguageIdOfCode(const std::string& sCode);

    // A front end built against the installed library keeps no dictionaries beside itself; it
    // takes the package's: the folder this variable names, else <prefix>/share/quillora of
    // the prefix the library was configured with. Empty when the variable is set empty.
    static constexpr const char* INSTALLED_FOLDER_VARIABLE = "QUILLORA_DATA_DIR";
    static std::string InstalledFolder();
    // The file LoadDictionary must open: the scope's English dictionary in m_sDirectory.
    std::string EnglishDictionaryFile(const char* sScope) const { return DictionaryFile(sScope, LANGUAGE_TYPE_ENGLISH); }

    std::string m_sLanguage;
    int m_lLocaleId = 1033;
    int m_hLanguageId = 1033;
    std::string m_sDateFormat = "MM/DD/YYYY";
    std::string m_sAMText = "AM";
    std::string m_sPMText = "PM";
    bool m_bAmPmBeforeTime = false;
    std::string m_sDirectory;
    std::map<std::string, DictionaryEntry> m_oEnglishDictionary;
    std::map<std::string, DictionaryEntry> m_oDictionary;

private:
    std::string DictionaryFile(const char* sScope, const std::string& sCode) const;
    static bool ReadDictionary(const std::string& sPath, std::map<std::string, DictionaryEntry>& oDictionary);
};

extern Translator* g_oTranslator;
