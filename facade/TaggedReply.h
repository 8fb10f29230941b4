#pragma once

#include <string>

#include "facade/AccountReply.h"

// An account server's reply page, its values read by name. Holds a reference: the page
// outlives the reader.
class TaggedReply {
public:
    explicit TaggedReply(const std::string& sPage) : m_sPage(sPage) {}
    const std::string& Page() const { return m_sPage; }
    std::string Text(const char* sName) const { return AccountReply::Tag(m_sPage, sName); }
    bool Has(const char* sName) const { return AccountReply::Has(m_sPage, sName); }
    bool Flag(const char* sName) const { return Text(sName) == "Y"; }
    // True when the value begins with "Y" (some switches are sent as "Yes").
    bool StartsWithY(const char* sName) const {
        const std::string s = Text(sName);
        return !s.empty() && s[0] == 'Y';
    }
    int Number(const char* sName) const { return AccountReply::Number(Text(sName)); }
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
