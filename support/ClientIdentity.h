#pragma once

#include "support/FixedText.h"

// The client's identity: its name and the maker's branding, filled from "Cache.xml" at start.
struct ClientIdentity {
    char m_sClientName[512] = {};
    char m_sOEMId[512] = {};
    char m_sPublisherURL[512] = {};
    char m_sPublisherName[512] = {};
    char m_sOEMCompanyName[512] = {};
    char m_sOEMCompanyURL[512] = {};
    char m_sPoweredByFieldName[512] = {};
    char m_sMainIcon[512] = {};
    char m_sMinorIcon[512] = {};
};

extern ClientIdentity g_uIdentity;
