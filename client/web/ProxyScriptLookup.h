#pragma once

#include <atomic>
#include <string>

// Asks libproxy which proxies to use for one address: it reads the desktop's and the
// environment's proxy configuration, discovers WPAD, fetches a proxy auto-configuration
// script and runs it (libproxy1-plugin-webkit). The script is code from the network and
// libproxy gives it no time limit, so the lookup runs in a process of its own, libproxy's
// front end "proxy" (libproxy-tools, line-buffered through coreutils' stdbuf), which is
// killed when it has not answered within the wait or answers more than a proxy list can
// hold: a script that loops or floods ends in "no proxy", never in a hung or bloated client.
// The lookup gets none of the client's descriptors. (libproxy is not linked into the client:
// its C++ internals would bind to the client's own copies of the standard library's
// templates, and a lookup in a forked copy of a threaded client is fragile.)
class ProxyScriptLookup {
public:
    // The longest a lookup (fetching and running the script included) may take.
    static constexpr int DEFAULT_WAIT_MS = 10000;
    // More than this is no proxy list but a flood.
    static constexpr size_t MAX_ANSWER_BYTES = 16384;
    // libproxy's front end, searched in PATH: it prints the proxies of each address given.
    static constexpr const char* PROGRAM = "proxy";

    // The proxy list for sURL in the form of a script's answer ("PROXY a:1; SOCKS b:2;
    // DIRECT"). sScriptLocation: the script's address; empty: what libproxy itself finds.
    // Empty when there is no proxy to try: nothing configured, the script answered only
    // DIRECT, or the lookup failed, timed out or answered too much (each logged).
    static std::string Find(const std::string& sURL, const std::string& sScriptLocation);

    // Test support: a shorter wait (0 or less: the default).
    static void SetWaitForTesting(int iWaitMs);

    // Turns libproxy's answer (one address a line: "http://host:port", "socks5://host:port",
    // "direct://") into a proxy list. Addresses with anything but a host and a port (user
    // names, paths, unknown schemes) are skipped: the list is logged and remembered.
    static std::string ToProxyList(const std::string& sAnswer);

private:
    // A lookup that crashed before it answered is tried again, within the same wait.
    static constexpr int MAX_TRIES = 3;
    enum class Outcome { ANSWERED, TIMED_OUT, FLOOD, CRASHED, FAILED };
    // One run of the program, killed after iWaitMs; its whole output in sAnswer.
    static Outcome RunOnce(const std::string& sURL, const std::string& sScriptLocation, int iWaitMs,
                           std::string& sAnswer);

    static std::atomic<int> m_iWaitMs;
};
