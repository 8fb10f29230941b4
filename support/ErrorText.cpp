/*
 * Turns an error number into text in two stages: a search of a constant table, then the system's
 * own text for a number the table lacks. The returned pointer is never the caller's to free. A
 * table text lasts for the whole program, while a system text sits in a per-thread buffer that a
 * later lookup on the same thread can overwrite. Neither path takes a lock here, since the table
 * is constant and each thread has its own buffer.
 */
#include "support/ErrorText.h"

#include <cstring>
#include <string>

#include "platform/SystemError.h"

namespace {
struct FixedErrorText {
    int iCode;
    // Points at a string literal, so it can be handed out without copying.
    const char* sText;
};

// Socket error numbers keep their fixed English texts: log readers search for them.
constexpr FixedErrorText kFixedErrorTexts[] = {
    {10004, "Interrupted function call."},
    {10013, "Permission denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Resource temporarily unavailable."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "MySocket operation on nonsocket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "MySocket type not supported."},
    {10045, "Operation not supported."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Network dropped connection on reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "MySocket is already connected."},
    {10057, "MySocket is not connected."},
    {10058, "Cannot send after socket shutdown."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10067, "Too many processes."},
    {10091, "Network subsystem is unavailable."},
    {10092, "Winsock.dll version out of range."},
    {10093, "Successful WSAStartup not yet performed."},
    {10101, "Graceful shutdown in progress."},
    {10109, "Class type not found."},
    {11001, "Host not found."},
    {11002, "Nonauthoritative host not found."},
    {11003, "This is a nonrecoverable error."},
    {11004, "Valid name, no data record of requested type."},
};

constexpr int kErrorTextBuffer = 512;
thread_local char t_sErrorText[kErrorTextBuffer] = "";
}  // namespace

const char* ErrorText::GetErrorText(int iErrorCode) {
    // The numbers are distinct, so row order does not affect the result. For example, 10061
    // returns "Connection refused." and leaves the buffer alone, while 10059 has no row and goes
    // on to the system's text.
    for (const auto& entry : kFixedErrorTexts) {
        if (entry.iCode == iErrorCode)
            return entry.sText;
    }
    // This string dies on return, so its text must be copied before a pointer to it can be given
    // out.
    std::string sText = SystemError::Text(iErrorCode);
    // A text that would not fit leaves the thread's buffer as it was.
    if (sText.size() >= kErrorTextBuffer - 1)
        return t_sErrorText;
    // At most 510 bytes get here; the + 1 copies the terminator too, filling up to 511 of the 512
    // bytes.
    std::memcpy(t_sErrorText, sText.c_str(), sText.size() + 1);
    return t_sErrorText;
}
