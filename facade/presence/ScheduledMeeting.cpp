#include "facade/presence/ScheduledMeeting.h"

#include <cstring>

#include "support/ConfigurationKeys.h"

namespace {
template <size_t N>
void SetText(char (&sField)[N], const char* sValue) {
    std::memset(sField, 0, N);
    std::strncpy(sField, sValue, N - 1);
}
}  // namespace

ScheduledMeeting::ScheduledMeeting() {
    // Every text empty, every number and flag 0 first (also the padding, so a record copied
    // whole carries nothing of an earlier one), then the values that start otherwise.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    SetText(m_sAboutURL, ConfigurationKeys::MAKER_WEB_ADDRESS);
    SetText(m_sPublisher, ConfigurationKeys::MAKER_COMPANY_NAME);
    SetText(m_sIsExternalMeeting, "Y");
    SetText(m_sDisablePoweredBy, "Y");
    m_iMeetingPrivilege = 65535;
    m_cUnusedFlag3 = 1;
    SetText(m_sIsPublic, "N");
    m_cUnusedFlag5 = 1;
    SetText(m_sUnusedText4, "Y");
    m_bAutoAdjustMicrophoneVolume = true;
    m_hUnusedValue = 0xFFFF;
    m_cUnusedFlag6 = 1;
}
