/*
 * Derives two yes-or-no answers from client-wide flags and stored configuration; nothing is
 * cached, so each call reflects the settings of that moment.
 */
#include "support/RecordPermission.h"

#include <string>

#include "support/ClientBase.h"
#include "support/MyConfigure.h"
#include "support/Participant.h"

bool RecordPermission::IsAllowed() {
    const bool bFeature = (ClientBase::m_iFeatureFlags & 0x40) != 0;
    if (ClientBase::m_iUserType & USER_TYPE_HOST)
        return bFeature && ClientBase::m_iMeetingType != 5;
    return ClientBase::m_bAttendeeCanRecord && bFeature;
}

bool RecordPermission::IsAutoRecordingConfigured() {
    MyConfigure* o = MyConfigure::GetInstance();
    std::string sValue;
    // A missing configuration object or a failed read counts as no.
    return o && o->ReadConfigure("<__ENABLE_AUTO_RECORDING__>", "</__ENABLE_AUTO_RECORDING__>", sValue) && sValue == "Y";
}
