#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// A listening TCP socket on 127.0.0.1 with a port chosen by the system, for tests that talk
// to a server of their own.
class LoopbackListener {
public:
    LoopbackListener() {
        m_iListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_iListen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t n = sizeof(a);
        getsockname(m_iListen, reinterpret_cast<sockaddr*>(&a), &n);
        m_iPort = ntohs(a.sin_port);
        listen(m_iListen, 1);
    }
    ~LoopbackListener() { close(m_iListen); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int Accept() { return accept(m_iListen, nullptr, nullptr); }
    // Everything one connection sends until it closes.
    std::string ReceiveAll() {
        int c = Accept();
        std::string s;
        char a[4096];
        ssize_t r;
        while ((r = recv(c, a, sizeof(a), 0)) > 0)
            s.append(a, static_cast<size_t>(r));
        close(c);
        return s;
    }

    int m_iPort = 0;

private:
    int m_iListen = -1;
};
