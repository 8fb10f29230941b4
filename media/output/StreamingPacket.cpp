/*
 * Frees the record's buffers; a null one needs no test.
 */
#include "media/output/StreamingPacket.h"

StreamingPacket::~StreamingPacket() {
    delete[] m_sHighVideoBuffer;
    delete[] m_sLowVideoBuffer;
    delete[] m_sAudioBuffer;
}
