#include "gui/WebPageOpener.h"

#include <gtest/gtest.h>

#include <string>

// Only web addresses reach the browser: anything the server could use to open a file, start a
// program or pass the opener an option is refused before any program starts.
TEST(WebPageOpener, OnlyWebAddressesAreOpened) {
    struct Row {
        const char* sWhat;
        std::string sAddress;
        bool bWeb;
    } rows[] = {
        {"https", "https://as.example/as/wapi/attendee_fail_over?id=4711&password=a%20b&name=Ann", true},
        {"http", "http://as.example:8080/page", true},
        {"a scheme in capitals", "HTTPS://AS.EXAMPLE/", true},
        {"nothing after the scheme", "https://", false},
        {"a local file", "file:///etc/passwd", false},
        {"a plain path", "/usr/bin/xterm", false},
        {"an opener option", "--help", false},
        {"a script", "javascript:alert(1)", false},
        {"another scheme", "smb://server/share", false},
        {"a scheme without slashes", "http:as.example", false},
        {"a blank inside", "https://as.example/a b", false},
        {"a line break inside", "https://as.example/\nfile:///etc/passwd", false},
        {"a delete character inside", std::string("https://as.example/\x7f"), false},
        {"empty", "", false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(WebPageOpener::IsWebAddress(r.sAddress), r.bWeb) << r.sWhat;
        if (!r.bWeb) {
            EXPECT_FALSE(WebPageOpener::Open(r.sAddress)) << r.sWhat;
        }
    }
}
