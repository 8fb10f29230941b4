/*
 * Ties the position of a field in a recorded state snapshot to the client variable that holds it.
 * The table kFields pairs a recorded kind with a home, and a row's index is the field's number.
 * Fields hands that table out, HasNewFields tells from a version text whether the newer layout
 * applies, and Capture walks the same table to copy the client's present values into a
 * SessionStateValues. Since table, value array and text array share one index, the order of the
 * rows is part of the recording format.
 */
#include "Recording/Player/SessionStateLayout.h"

#include <cstring>

#include "support/ClientBase.h"

namespace {
// One row per snapshot field, in the order they stand in a recording.
const std::array<SnapshotField, SessionStateLayout::FIELD_COUNT> kFields = {{
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iSocketIndex)},  // 0
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting001)},  // 1
    {SNAPSHOT_WORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_hSetting002)},  // 2
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting003)},  // 3
    {SNAPSHOT_DWORD, SnapshotHome(&MeetingStatus::m_iUserType)},  // 4
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting005)},  // 5
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iMeetingId)},  // 6
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting007)},  // 7
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting008)},  // 8
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting009)},  // 9
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting010)},  // 10
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting011)},  // 11
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sClientVersion)},  // 12
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting013)},  // 13
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting014)},  // 14
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iEmployeeId)},  // 15
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iCompanyId)},  // 16
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iUserId)},  // 17
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting018)},  // 18
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting019)},  // 19
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting020)},  // 20
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting021)},  // 21
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting022)},  // 22
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting023)},  // 23
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting024)},  // 24
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting025)},  // 25
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting026)},  // 26
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting027)},  // 27
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting028)},  // 28
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting029)},  // 29
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting030)},  // 30
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting031)},  // 31
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sLanguage)},  // 32
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting033)},  // 33
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting034)},  // 34
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting035)},  // 35
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting036)},  // 36
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting037)},  // 37
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sAccessCode)},  // 38
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sAttendeeAccessCode)},  // 39
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sConferenceNumber)},  // 40
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting041)},  // 41
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting042)},  // 42
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting043)},  // 43
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting044)},  // 44
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting045)},  // 45
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sPublisher)},  // 46
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sAboutURL)},  // 47
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting048)},  // 48
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sPasswordAssistanceURL)},  // 49
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sDeployedForPartner)},  // 50
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sQueryScheduledMeetingURL)},  // 51
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting052)},  // 52
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting053)},  // 53
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting054)},  // 54
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting055)},  // 55
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting056)},  // 56
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting057)},  // 57
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting058)},  // 58
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting059)},  // 59
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting060)},  // 60
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting061)},  // 61
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting062)},  // 62
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting063)},  // 63
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting064)},  // 64
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting065)},  // 65
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_iMeetingType)},  // 66
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting067)},  // 67
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting068)},  // 68
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting069)},  // 69
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting070)},  // 70
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting071)},  // 71
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting072)},  // 72
    {SNAPSHOT_DWORD, SnapshotHome()},  // 73: read and not used
    {SNAPSHOT_TEXT, SnapshotHome()},  // 74: read and not used
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting075)},  // 75
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting076)},  // 76
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting077)},  // 77
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting078)},  // 78
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting079)},  // 79
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting080)},  // 80
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting081)},  // 81
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting082)},  // 82
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting083)},  // 83
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting084)},  // 84
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting085)},  // 85
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting086)},  // 86
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting087)},  // 87
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting088)},  // 88
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iSupporterControlLevel)},  // 89
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting090)},  // 90
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting091)},  // 91
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting092)},  // 92
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sRemoteUserId)},  // 93
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_iViewerScale)},  // 94
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting095)},  // 95
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting096)},  // 96
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting097)},  // 97
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting098)},  // 98
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting099)},  // 99
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting100)},  // 100
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting101)},  // 101
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting102)},  // 102
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting103)},  // 103
    {SNAPSHOT_TEXT, SnapshotHome()},  // 104: read and not used
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting105)},  // 105
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting106)},  // 106
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting107)},  // 107
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting108)},  // 108
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting109)},  // 109
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_iAudioMode)},  // 110
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting111)},  // 111
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting112)},  // 112
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting113)},  // 113
    {SNAPSHOT_WORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_hSetting114)},  // 114
    {SNAPSHOT_WORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_hSetting115)},  // 115
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting116)},  // 116
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting117)},  // 117
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_bPSTNDisConnectedBeforeRejoin)},  // 118
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting119)},  // 119
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting120)},  // 120
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting121)},  // 121
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting122)},  // 122
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iMaxPackSize)},  // 123
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting124)},  // 124
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting125)},  // 125
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting126)},  // 126
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iMaxVideoFrameHeight)},  // 127
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iVideoQuality)},  // 128
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting129)},  // 129
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting130)},  // 130
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting131)},  // 131
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sAudioRootServer)},  // 132
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iCompanyIdAtAudioServer)},  // 133
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iEmployeeIdAtAudioServer)},  // 134
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting135)},  // 135
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting136)},  // 136
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sApplianceCompanyName)},  // 137
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iNumberOfParticipant)},  // 138
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iNumberOfMeetingRoom)},  // 139
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting140)},  // 140
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting141)},  // 141
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting142)},  // 142
    {SNAPSHOT_DWORD, SnapshotHome()},  // 143: read and not used
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting144)},  // 144
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting145)},  // 145
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting146)},  // 146
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting147)},  // 147
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting148)},  // 148
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting149)},  // 149
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting150)},  // 150
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting151)},  // 151
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting152)},  // 152
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting153)},  // 153
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting154)},  // 154
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iScreenUpdateInterval)},  // 155
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting156)},  // 156
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uAudioServerSession.m_iMediaRoomId)},  // 157
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uAudioServerSession.m_iMediaProcessorIndex)},  // 158
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting159)},  // 159
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uAudioServerSession.m_iConnectorUserId)},  // 160
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uAudioServerSession.m_iParticipantId)},  // 161
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting162)},  // 162
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iTimeZoneCode)},  // 163
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sTimeZone)},  // 164
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iAvailableMeetingRoom)},  // 165
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iAvailableUser)},  // 166
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting167)},  // 167
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting168)},  // 168
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting169)},  // 169
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting170)},  // 170
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting171)},  // 171
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting172)},  // 172
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting173)},  // 173
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting174)},  // 174
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting175)},  // 175
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting176)},  // 176
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting177)},  // 177
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting178)},  // 178
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting179)},  // 179
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting180)},  // 180
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting181)},  // 181
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting182)},  // 182
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting183)},  // 183
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting184)},  // 184
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting185)},  // 185
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting186)},  // 186
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting187)},  // 187
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting188)},  // 188
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting189)},  // 189
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting190)},  // 190
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting191)},  // 191
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting192)},  // 192
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sCachedCallNumber)},  // 193
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting194)},  // 194
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting195)},  // 195
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iMaxFreeTalkParticipant)},  // 196
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iSystemMaxFreeTalkParticipant)},  // 197
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting198)},  // 198
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sLoginTitle)},  // 199
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting200)},  // 200
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting201)},  // 201
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting202)},  // 202
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting203)},  // 203
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting204)},  // 204
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting205)},  // 205
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iParticipantInShortList)},  // 206
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting207)},  // 207
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting208)},  // 208
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting209)},  // 209
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting210)},  // 210
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting211)},  // 211
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting212)},  // 212
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting213)},  // 213
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting214)},  // 214
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting215)},  // 215
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting216)},  // 216
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting217)},  // 217
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting218)},  // 218
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting219)},  // 219
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting220)},  // 220
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting221)},  // 221
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting222)},  // 222
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting223)},  // 223
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iAudioVersion)},  // 224
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting225)},  // 225
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting226)},  // 226
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting227)},  // 227
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iPBXServerPort)},  // 228
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting229)},  // 229
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting230)},  // 230
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting231)},  // 231
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting232)},  // 232
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iPBXAccessCodeDelay)},  // 233
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting234)},  // 234
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting235)},  // 235
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting236)},  // 236
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting237)},  // 237
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting238)},  // 238
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting239)},  // 239
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting240)},  // 240
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting241)},  // 241
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting242)},  // 242
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting243)},  // 243
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting244)},  // 244
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting245)},  // 245
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting246)},  // 246
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting247)},  // 247
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting248)},  // 248
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting249)},  // 249
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting250)},  // 250
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting251)},  // 251
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting252)},  // 252
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iPBXConnectionTimeout)},  // 253
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sPBXDtmfMode)},  // 254
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting255)},  // 255
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting256)},  // 256
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting257)},  // 257
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting258)},  // 258
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting259)},  // 259
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting260)},  // 260
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting261)},  // 261
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting262)},  // 262
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting263)},  // 263
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting264)},  // 264
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting265)},  // 265
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting266)},  // 266
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting267)},  // 267
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting268)},  // 268
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting269)},  // 269
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting270)},  // 270
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting271)},  // 271
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting272)},  // 272
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting273)},  // 273
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting274)},  // 274
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting275)},  // 275
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting276)},  // 276
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting277)},  // 277
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting278)},  // 278
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting279)},  // 279
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting280)},  // 280
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting281)},  // 281
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting282)},  // 282
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting283)},  // 283
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_bUserUsingAeroColorTheme)},  // 284
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting285)},  // 285
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting286)},  // 286
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting287)},  // 287
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iMaxProcessCPUUsage)},  // 288
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sHostFirstName)},  // 289
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_sHostLastName)},  // 290
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting291)},  // 291
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting292)},  // 292
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_bInGoodConnection)},  // 293
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iDeltaSizeForGoodConnection)},  // 294
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iDeltaSizeForPoorConnection)},  // 295
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting296)},  // 296
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting297)},  // 297
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iMaxCachedImage)},  // 298
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting299)},  // 299
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_iDefaultAudioMode)},  // 300
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting301)},  // 301
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting302)},  // 302
    {SNAPSHOT_BYTE, SnapshotHome(&MeetingStatus::m_iCameraDisplayFormat)},  // 303
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting304)},  // 304
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting305)},  // 305
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting306)},  // 306
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting307)},  // 307
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iNumberOfCamera)},  // 308
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_iMaxCameraResolution)},  // 309
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting310)},  // 310
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iCameraTargetBandwidth)},  // 311
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting312)},  // 312
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting313)},  // 313
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting314)},  // 314
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iProcessCPUUsage)},  // 315
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting316)},  // 316
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting317)},  // 317
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting318)},  // 318
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting319)},  // 319
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_bViewOnlyMode)},  // 320
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting321)},  // 321
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting322)},  // 322
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting323)},  // 323
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_bEnableTelepresenceByServer)},  // 324
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting325)},  // 325
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting326)},  // 326
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting327)},  // 327
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting328)},  // 328
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting329)},  // 329
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iMaxComputerCPUUsage)},  // 330
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iComputerCPUUsage)},  // 331
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting332)},  // 332
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_iMyVideoCodec)},  // 333
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting334)},  // 334
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting335)},  // 335
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_bHostAllowAttendeeToOpenCamera)},  // 336
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting337)},  // 337
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting338)},  // 338
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting339)},  // 339
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting340)},  // 340
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting341)},  // 341
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting342)},  // 342
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting343)},  // 343
    {SNAPSHOT_WORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_hSetting344)},  // 344
    {SNAPSHOT_WORD, SnapshotHome(&ClientBase::m_hPresenceSessionId)},  // 345
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting346)},  // 346
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_bEnablePresence)},  // 347
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting348)},  // 348
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting349)},  // 349
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting350)},  // 350
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting351)},  // 351
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting352)},  // 352
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting353)},  // 353
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting354)},  // 354
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_iMyProductType)},  // 355
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting356)},  // 356
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_iInstallationId)},  // 357
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting358)},  // 358
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting359)},  // 359
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting358)},  // 360 (same value as 358)
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting361)},  // 361
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting362)},  // 362
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting363)},  // 363
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting364)},  // 364
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting365)},  // 365
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting366)},  // 366
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting367)},  // 367
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting368)},  // 368
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting369)},  // 369
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting370)},  // 370
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting371)},  // 371
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting372)},  // 372
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting373)},  // 373
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting374)},  // 374
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting375)},  // 375
    {SNAPSHOT_TEXT, SnapshotHome(&ClientBase::m_uRecordedSettings.m_sSetting376)},  // 376
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting377)},  // 377
    {SNAPSHOT_DWORD, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting366)},  // 378 (same value as 366)
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting379)},  // 379
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting380)},  // 380
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting381)},  // 381
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting382)},  // 382
    {SNAPSHOT_BYTE, SnapshotHome(&ClientBase::m_uRecordedSettings.m_iSetting383)},  // 383
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting384)},  // 384
    {SNAPSHOT_FLAG, SnapshotHome(&ClientBase::m_uRecordedSettings.m_bSetting385)},  // 385
}};
}  // namespace

// Gives access to the table that stands in this file's unnamed namespace. Rows may not be
// inserted, removed or reordered freely: a snapshot is a plain sequence, so one row too many or
// one of the wrong kind shifts the reading of all fields behind it. Rows without a home (73, 74,
// 104 and 143) must stay for the same reason, because their bytes still have to be passed over.
// The number in a m_uRecordedSettings member's name matches its row, except in rows 360 and 378,
// which share the members of rows 358 and 366.
const std::array<SnapshotField, SessionStateLayout::FIELD_COUNT>& SessionStateLayout::Fields() {
    // A reference to the one constant table, with no copy made; it stays valid as long as the
    // program runs. The kind says how the field stands in a recording, the home says where its
    // value lives, and the two are independent: row 4 is a DWORD and row 303 a BYTE, yet both live
    // in the meeting status. When the table changes, FIELD_COUNT has to change with it: too many
    // rows do not compile, but too few can pass and leave the last elements without the intended
    // kind and home.
    return kFields;
}

// Decides by comparing text, not numbers. The first 7 characters are compared one by one with
// NEW_LAYOUT_VERSION and the first difference settles it, so the order comes out right as long as
// the parts of a version are written with the same number of digits. If the threshold were
// 3.1.015, for instance, 3.1.020 would give true, since the sixth character 2 is above 1, and
// 3.1.009 would give false, since 0 is below 1.
bool SessionStateLayout::HasNewFields(const char* sVersion) {
    // strncmp must not be given a null pointer; no version at all counts as the older layout.
    if (!sVersion)
        return false;
    // Equality counts as new, so the threshold version itself has the new fields. Whatever follows
    // the seventh character has no influence: two builds that differ only after it get the same
    // answer. A version that breaks off early, but agrees up to there with a longer threshold,
    // compares as lower and gives false, because its terminating NUL is below any character.
    return std::strncmp(sVersion, NEW_LAYOUT_VERSION, 7) >= 0;
}

// Copies the client's present state into a value set with the same numbering as the snapshot.
// Numbers and flags go to m_aiValue and texts to m_asText, both at the row's own index: row 2, a
// word, lands in m_aiValue[2], and row 12, the client version, in m_asText[12]. The values are
// read one after another with no lock held around the loop, so if another thread changes the state
// meanwhile, the result can mix earlier and later values. A caller that needs fields to agree with
// one another has to make sure that nothing is changing them.
SessionStateValues SessionStateValues::Capture() {
    // Entries the loop does not write keep what default construction gives them. That concerns the
    // text slot of a numeric row, the number slot of a text row, and both slots of the rows
    // without a home.
    SessionStateValues uValues;
    // FIELD_COUNT bounds the table and is the reach of both arrays here, so m_aiValue and m_asText
    // need at least that many elements. The index is the field number and is not compacted, which
    // lets a captured value be matched with its row in Fields without a second table.
    for (int i = 0; i < SessionStateLayout::FIELD_COUNT; ++i) {
        // The recorded kind is not consulted from here on: what counts is which pointer of the
        // home is set. A byte field and a DWORD field kept in the same sort of variable are
        // therefore captured the same way, at the variable's full value and not cut to the
        // recorded width.
        const SnapshotHome& h = kFields[i].m_uHome;
        // The first pointer that is set decides, and a home made without a target falls through
        // all the tests and stores nothing. Flags are brought to exactly 0 or 1 and words are
        // widened to the element type of m_aiValue. The meeting status differs from the others:
        // its home is a pointer to a member, which means nothing until it is applied to the object
        // that m_uMeetingStatus.Get() gives. That call is made anew for row 4 and for row 303, so
        // these two may come from different moments.
        if (h.m_pFlag)
            uValues.m_aiValue[i] = h.m_pFlag->load() ? 1 : 0;
        else if (h.m_pInt)
            uValues.m_aiValue[i] = h.m_pInt->load();
        else if (h.m_pWord)
            uValues.m_aiValue[i] = h.m_pWord->load();
        else if (h.m_pStatusInt)
            uValues.m_aiValue[i] = ClientBase::m_uMeetingStatus.Get().*h.m_pStatusInt;
        else if (h.m_pText)
            uValues.m_asText[i] = h.m_pText->Get();
    }
    // The numbers in the result are copies, so later changes of the client's state do not reach
    // them. Rows 358 and 360 read one and the same variable, as do rows 366 and 378; the paired
    // entries are equal unless that variable changed between the two reads.
    return uValues;
}
