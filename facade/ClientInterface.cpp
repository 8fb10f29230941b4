/*
 * Resets the facade's flags and GUI pointer on construction, and answers the memory, block-size
 * and other-window queries with constants: 0, 8192 and false.
 */
#include "facade/ClientInterface.h"

ClientInterface* g_oClientInterface = nullptr;

ClientInterface::ClientInterface() {
    Initialize();
}

void ClientInterface::Initialize() {
    m_oGUI = nullptr;
    m_bReserved = false;
    m_bDownloadStarted = false;
    m_bClientThreadsStarted = false;
}

long ClientInterface::GetAvailableMemory() {
    return 0;
}

int ClientInterface::GetFileBlockSize() {
    return 8192;
}

bool ClientInterface::FindOtherClientWindow() {
    return false;
}
