// Language choice, date formats, dictionary parsing, English fallback and the shipped
// English dictionary. Dictionaries are written here into a private folder.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatformPaths.h"
#include "support/Translator.h"

namespace {

// Gives each test an empty folder of its own and a translator that reads from it. Tests write the
// dictionaries they need before calling LoadDictionary.
class TranslatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders.
        m_sFolder = PlatformPaths::GetTempFolder() + "trtest-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ::mkdir(m_sFolder.c_str(), 0700);
        ::mkdir((m_sFolder + "/image").c_str(), 0700);
        m_uTranslator.m_sDirectory = m_sFolder;
    }
    // rmdir removes empty folders only, so the files go first, then the image folder, then its
    // parent. A test that writes a new file name must add it to this list, or the folder stays
    // behind.
    void TearDown() override {
        for (const char* s : {"/dictionary_client_ENG.gdd", "/dictionary_client_SPA.gdd", "/dictionary_client_GER.gdd",
                              "/dictionary_client_FRE.gdd", "/image/logo_FRE.png", "/image/logo.png"})
            ::unlink((m_sFolder + s).c_str());
        ::rmdir((m_sFolder + "/image").c_str());
        ::rmdir(m_sFolder.c_str());
    }
    // Replaces an existing file of that name. The stream closes on return, so the text is on disk
    // before a following LoadDictionary reads it. The name may lead into the image folder, which
    // SetUp has made.
    void Write(const std::string& sName, const std::string& sText) {
        std::ofstream f(m_sFolder + "/" + sName, std::ios::binary);
        f << sText;
    }
    // A dictionary line is key, text and image, parted by two tabs; the image may be empty.
    // Several lines break or stretch that form on purpose: too few tabs, too many tabs, a CR LF
    // ending, an empty line and a repeated key.
    void WriteEnglish() {
        Write("dictionary_client_ENG.gdd",
              "Utility.Translator::LoadDictionary.am\tAM\t\n"
              "Utility.Translator::LoadDictionary.pm\tPM\t\n"
              "k.hello\tHello\tpic.png\n"
              "k.only_english\tEnglish only\t\r\n"
              "k.two_fields\tmissing image field\n"
              "\n"
              "k.trailing\ta\tb\t\n"
              "k.twice\tfirst\t\n"
              "k.twice\tsecond\t\n"
              "k.logo\tLogo\tlogo.png\n"
              "k.dotfile\tDot\t.hidden\n");
    }

    std::string m_sFolder;
    Translator m_uTranslator;
};

}  // namespace

TEST_F(TranslatorTest, LanguageAndDateFormatByIds) {
    // The language id chooses the code, while the date format draws on both ids. With language
    // 0x0439 the dashes stay, but locale 0x0409 puts the month first and locale 0x0439 the day.
    // Language 0x040E falls back to ENG and still gets its own date format; the unknown 0x9999
    // gets the English defaults for both.
    struct Case {
        int iLanguage;
        int iLocale;
        const char* sCode;
        const char* sDateFormat;
        // True where the AM or PM marker is written before the time.
        bool bMarkerFirst;
    } aCases[] = {
        {0x0C0A, 0x0C0A, "SPA", "DD/MM/YYYY", false},
        {0x0409, 0x0409, "ENG", "MM/DD/YYYY", false},
        {0x0439, 0x0409, "IND", "MM-DD-YYYY", false},
        {0x0439, 0x0439, "IND", "DD-MM-YYYY", false},
        {0x0404, 0x0404, "CHIT", "YYYY/MM/DD", true},
        {0x0804, 0x0804, "CHI", "YYYY-MM-DD", false},
        {0x1004, 0x1004, "CHIT", "DD/MM/YYYY", true},
        {0x0407, 0x0407, "GER", "DD.MM.YYYY", false},
        {0x040E, 0x040E, "ENG", "YYYY.MM.DD.", false},
        {0x9999, 0x9999, "ENG", "MM/DD/YYYY", false},
    };
    // Just the English file exists, so the rows for other languages also show that a load succeeds
    // without their own file.
    WriteEnglish();
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sCode);
        // A fresh translator for each row, so no setting can carry over from the row before.
        Translator t;
        t.m_sDirectory = m_sFolder;
        ASSERT_TRUE(t.LoadDictionary(c.iLanguage, c.iLocale, "client"));
        EXPECT_EQ(c.sCode, t.m_sLanguage);
        EXPECT_EQ(c.sDateFormat, t.m_sDateFormat);
        EXPECT_EQ(c.bMarkerFirst, t.m_bAmPmBeforeTime);
        EXPECT_EQ(c.iLocale, t.m_lLocaleId);
    }
    // The lookup by code is not the reverse of the lookup by id: FRE answers 0x0C0C, though 0x040C
    // selects French as well. An unknown code gives 0.
    EXPECT_EQ(0x0C0C, Translator::LanguageIdOfCode("FRE"));
    EXPECT_EQ(0, Translator::LanguageIdOfCode("XXX"));
}

TEST_F(TranslatorTest, DictionaryLines) {
    WriteEnglish();
    ASSERT_TRUE(m_uTranslator.LoadDictionary(0x0409, 0x0409, "client"));
    EXPECT_EQ("Hello", m_uTranslator.Translate("k.hello").m_sText);
    EXPECT_EQ("pic.png", m_uTranslator.Translate("k.hello").m_sImage);
    EXPECT_EQ("", m_uTranslator.Translate("k.only_english").m_sImage);  // CR LF dropped
    // Looks into the dictionary itself, because Translate answers an absent key and an empty text
    // alike. This line has one tab and the trailing one has three; both are dropped.
    EXPECT_EQ(0u, m_uTranslator.m_oEnglishDictionary.count("k.two_fields"));
    EXPECT_EQ(0u, m_uTranslator.m_oEnglishDictionary.count("k.trailing"));
    // A repeated key keeps its last line.
    EXPECT_EQ("second", m_uTranslator.Translate("k.twice").m_sText);
    EXPECT_EQ("", m_uTranslator.Translate("k.absent").m_sText);
    EXPECT_EQ("AM", m_uTranslator.m_sAMText);
}

// The German file holds a few keys. A key missing there is looked up in the English dictionary,
// and one missing in both gives an empty text.
TEST_F(TranslatorTest, LanguageFallsBackToEnglish) {
    WriteEnglish();
    Write("dictionary_client_GER.gdd",
          "k.hello\tHallo\tpic.png\n"
          "Utility.Translator::LoadDictionary.am\tvorm.\t\n"
          "Utility.Translator::LoadDictionary.pm\tnachmittags-sehr-lang\t\n");
    ASSERT_TRUE(m_uTranslator.LoadDictionary(0x0407, 0x0407, "client"));
    EXPECT_EQ("Hallo", m_uTranslator.Translate("k.hello").m_sText);
    EXPECT_EQ("English only", m_uTranslator.Translate("k.only_english").m_sText);
    EXPECT_EQ("", m_uTranslator.Translate("k.absent").m_sText);
    // The markers come from the language file here, not from the English one.
    EXPECT_EQ("vorm.", m_uTranslator.m_sAMText);
    // The marker is cut to 15 characters: "nachmittags-sehr-lang" has 21 and ends up as
    // "nachmittags-seh".
    EXPECT_EQ(15u, m_uTranslator.m_sPMText.size());
}

// TranslateWithLanguage puts the language code before the key: k.fit is looked up as GER.k.fit,
// and if that is absent as ENG.k.fit. The plain k.fit entries are there to show that they are not
// taken instead.
TEST_F(TranslatorTest, LanguageQualifiedKeysFallBackToTheEnglishQualifiedOne) {
    Write("dictionary_client_ENG.gdd",
          "ENG.k.fit\tFit (English)\t\n"
          "ENG.k.only_english\tEnglish only\t\n"
          "k.fit\tplain fit\t\n");
    Write("dictionary_client_GER.gdd", "GER.k.fit\tEinpassen\t\nk.fit\tplain Einpassen\t\n");
    ASSERT_TRUE(m_uTranslator.LoadDictionary(0x0407, 0x0407, "client"));
    struct Row {
        const char* sKey;
        const char* sText;
    };
    const Row aRows[] = {
        {"k.fit", "Einpassen"},
        {"k.only_english", "English only"},
        {"k.absent", ""},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sKey);
        EXPECT_EQ(m_uTranslator.TranslateWithLanguage(r.sKey).m_sText, r.sText);
    }
}

TEST_F(TranslatorTest, MissingDictionaries) {
    // No English file: nothing is loaded and the load fails.
    EXPECT_FALSE(m_uTranslator.LoadDictionary(0x0409, 0x0409, "client"));
    EXPECT_TRUE(m_uTranslator.m_oEnglishDictionary.empty());
    // English only: the language file may be missing; the markers stay AM and PM.
    Write("dictionary_client_ENG.gdd", "k.hello\tHello\t\nUtility.Translator::LoadDictionary.am\tmorning\t\n");
    // A new translator, so the failed load above cannot influence the result.
    Translator t;
    t.m_sDirectory = m_sFolder;
    EXPECT_TRUE(t.LoadDictionary(0x0C0A, 0x0C0A, "client"));
    EXPECT_EQ("SPA", t.m_sLanguage);
    EXPECT_EQ("Hello", t.Translate("k.hello").m_sText);
    // The English file says "morning", so this AM shows that its marker is not taken over for a
    // Spanish load without a Spanish file.
    EXPECT_EQ("AM", t.m_sAMText);
    EXPECT_EQ("PM", t.m_sPMText);
}

TEST_F(TranslatorTest, LocalisedImages) {
    WriteEnglish();
    // The French text differs from the English one so that the k.hello check below can tell which
    // dictionary GetImagePath answers from.
    Write("dictionary_client_FRE.gdd", "k.hello\tBonjour\t\n");
    ASSERT_TRUE(m_uTranslator.LoadDictionary(0x040C, 0x040C, "client"));
    // No French picture exists yet, so the plain name comes back.
    EXPECT_EQ("logo.png", m_uTranslator.GetImagePath("k.logo").m_sImage);
    Write("image/logo_FRE.png", "x");
    // The code goes before the extension, and the file is looked for after the load: the picture
    // written just now is found without loading again.
    EXPECT_EQ("logo_FRE.png", m_uTranslator.GetImagePath("k.logo").m_sImage);
    EXPECT_EQ("Logo", m_uTranslator.GetImagePath("k.logo").m_sText);
    // There is nothing before the dot to add a code to, and no French variant on disk, so the name
    // is returned as it stands.
    EXPECT_EQ(".hidden", m_uTranslator.GetImagePath("k.dotfile").m_sImage);
    EXPECT_EQ("Hello", m_uTranslator.GetImagePath("k.hello").m_sText);  // the English text
    EXPECT_EQ("", m_uTranslator.GetImagePath("k.absent").m_sImage);
}

// Reads the real dictionary from the source tree, whose path the build passes in as QL_SOURCE_DIR.
// The keys listed must keep a text, so renaming one in the dictionary makes this test fail.
TEST_F(TranslatorTest, ShippedEnglishDictionaryLoads) {
    const std::string sRoot = QL_SOURCE_DIR;
    Translator t;
    t.m_sDirectory = sRoot + "/resources";
    ASSERT_TRUE(t.LoadDictionary(0x0409, 0x0409, "client"));
    // A lower bound rather than an exact count, so adding entries does not break the test.
    EXPECT_GE(t.m_oEnglishDictionary.size(), 100u);
    EXPECT_EQ("AM", t.m_sAMText);
    EXPECT_EQ("PM", t.m_sPMText);
    for (const char* sKey : {"MyVideoEngine::InitEncode.failed", "VideoClientController::ProcessVMediaPacket.max_camera",
                             "Client.VideoClientController::ProcessVMediaPacket.PresenterStopCamera",
                             "Client.StreamingClient::AddEndOfMeeeting.EndofMeetingMessage",
                             "GUI.MediaDeviceMonitor::DetectDeviceChange.NewDeviceDetected"})
        EXPECT_FALSE(t.Translate(sKey).m_sText.empty()) << sKey;
}
