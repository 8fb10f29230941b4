/*
 * Checks which field names count as secret and how secret values are blanked out of text. One
 * table drives IsSecretName with bare names, and a second drives MaskText with whole strings in
 * the notations it must understand: tags, name=value pairs, log lines, query strings and URLs.
 * Rows that expect no change matter as much as the others, since masking too much would spoil the
 * text.
 */
#include "support/SecretMask.h"

#include <gtest/gtest.h>

// The decision rests on words within the name, not on plain substrings. Pin and m_iPin are secret
// while Spin and PinCount are not; sid is secret but side is not; code and attendee_code are,
// ErrorCode is not. Prefixes, underscores and letter case do not hide a secret word.
TEST(SecretMask, SecretNames) {
    struct Case {
        const char* sName;
        bool bSecret;
    } cases[] = {
        {"Password", true},        {"__PASSWORD__", true},     {"sPassword", true},
        {"AccessCode", true},      {"ATTENDEE_ACCESS_CODE", true}, {"m_sPrivateKeyForMeeting", true},
        {"MeetingKey", true},      {"token", true},            {"UserName", false},
        {"KeyboardLayout", false}, {"MeetingId", false},       {"", false},
        {"sid", true},             {"SessionId", true},        {"side", false},
        {"code", true},            {"attendee_code", true},    {"Pin", true},
        {"m_iPin", true},          {"ErrorCode", false},       {"Spin", false},
        {"PinCount", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SecretMask::IsSecretName(c.sName), c.bSecret) << c.sName;
}

// Where a value ends depends on the notation: at the closing tag, or at a carriage return, comma
// or ampersand in a pair. So in "sPassword = secret!, iPort = 80" the exclamation mark is masked
// but the comma and the port stay. An empty value gets no stars.
TEST(SecretMask, MaskTextTable) {
    struct Case {
        const char* sName;
        const char* sIn;
        const char* sOut;
    } cases[] = {
        {"nothing secret", "UserName=bob\rMeetingId=12", "UserName=bob\rMeetingId=12"},
        {"tag value", "<__Password__>hunter2</__Password__><__Name__>b</__Name__>",
         "<__Password__>***</__Password__><__Name__>b</__Name__>"},
        {"plain tag", "<AccessCode>1234</AccessCode>", "<AccessCode>***</AccessCode>"},
        {"extra-command pair", "UserId=3\rPassword=abc\rX=1", "UserId=3\rPassword=***\rX=1"},
        {"log style pair", "sUserName = bob, sPassword = secret!, iPort = 80",
         "sUserName = bob, sPassword = ***, iPort = 80"},
        {"query string", "user=a&password=p%20q&x=1", "user=a&password=***&x=1"},
        {"empty value stays empty", "Password=\rA=1", "Password=\rA=1"},
        {"unterminated tag masks to the end", "<Password>abc", "<Password>***"},
        {"name must stand alone", "NoPassword_Here is fine", "NoPassword_Here is fine"},
        {"session id in a query", "/as/wapi/x?a=1&sid=ABC&b=2", "/as/wapi/x?a=1&sid=***&b=2"},
        {"session id tag", "<__SessionId__>ABC</__SessionId__>", "<__SessionId__>***</__SessionId__>"},
        {"proxy credentials", "sPAddress=http://bob:pw@proxy:8080, URL=/x", "sPAddress=http://***@proxy:8080, URL=/x"},
        {"credentials need an authority", "see https://host/a@b", "see https://host/a@b"},
        {"inside and aside stay", "inside aside", "inside aside"},
        {"conference codes", "call=555 0100\rcode=1234\rattendee_code=99", "call=555 0100\rcode=***\rattendee_code=***"},
        {"a PIN in a log line", "m_iPin = 4711, ParticipantId = 3", "m_iPin = ***, ParticipantId = 3"},
        {"an error code is no secret", "error code: 5, ErrorCode = 7", "error code: 5, ErrorCode = 7"},
    };
    // Rows whose input and output are equal prove that the text passes through untouched.
    for (const Case& c : cases)
        EXPECT_EQ(SecretMask::MaskText(c.sIn), c.sOut) << c.sName;
    EXPECT_STREQ(SecretMask::Mask("abc"), "***");
}
