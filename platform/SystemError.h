#pragma once

#include <string>

// System error numbers (errno values) as text.
class SystemError {
public:
    // The system's message for iErrorCode; empty when the system knows no text for it.
    static std::string Text(int iErrorCode);
    // The calling thread's last system error (errno).
    static int Last();
};
