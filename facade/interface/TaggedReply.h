#pragma once

#include <string>


// An account server's reply page, its values read by name. Holds a reference: the page
// outlives the reader.
class TaggedReply {
public:
    explicit TaggedReply(const std::string& sPage) : m_sPage(sPage) {}

    // The value between "<__" name "__>" and "</__" name "__>" (first occurrence); empty
    // when the tag is missing, which pPresent tells apart from an empty value.
    static std::string Tag(const std::string& sPage, const char* sName, bool* pPresent = nullptr);
    static bool Has(const std::string& sPage, const char* sName);
    // A decimal value; 0 when the text does not start with one.
    static int Number(const std::string& sText);

    const std::string& Page() const { return m_sPage; }
    std::string Text(const char* sName) const { return Tag(m_sPage, sName); }
    bool Has(const char* sName) const { return Has(m_sPage, sName); }
    bool Flag(const char* sName) const { return Text(sName) == "Y"; }
    // True when the value begins with "Y" (some switches are sent as "Yes").
    bool StartsWithY(const char* sName) const {
        const std::string s = Text(sName);
        return !s.empty() && s[0] == 'Y';
    }
    int Number(const char* sName) const { return Number(Text(sName)); }
    // "when present" rows: the setting changes only when the tag is there.
    template <typename T>
    void FlagIfPresent(const char* sName, T& bSetting) const {
        if (Has(sName))
            bSetting = Flag(sName);
    }
    template <typename T>
    void NumberIfPresent(const char* sName, T& iSetting) const {
        if (Has(sName))
            iSetting = Number(sName);
    }
    template <typename T>
    void TextIfPresent(const char* sName, T& sSetting) const {
        if (Has(sName))
            sSetting.Set(Text(sName));
    }

private:
    const std::string& m_sPage;
};
