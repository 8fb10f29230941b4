#pragma once

#include <cstdint>
#include <vector>

// The few H.264 header fields that decide whether two IDR pictures may follow each other:
// consecutive IDR access units must carry different idr_pic_id values. Pictures encoded by
// separate encoder instances each count their own IDR pictures, so two instances can hand
// out the same value for neighbouring pictures; the writer then gives the later one another
// value here. Reads and writes Annex-B buffers; every read is bounds-checked.
class H264SliceHeader {
public:
    // What the slice header's layout depends on, from the sequence parameter set.
    struct SequenceFields {
        int iLog2MaxFrameNum = 0;
        bool bFrameMbsOnly = true;
        bool bSeparateColourPlane = false;
        bool bValid = false;
    };

    // From the first SPS of an Annex-B buffer (the encoder's extradata). False when there is
    // none or it cannot be read (scaling matrices are not read: the encoder writes none).
    static bool ReadSequenceFields(const uint8_t* pAnnexB, int iSize, SequenceFields& uFields);

    // The idr_pic_id of the first IDR slice in an Annex-B picture; -1 when the picture is not
    // an IDR picture or its header cannot be read.
    static int ReadIdrPicId(const uint8_t* pAnnexB, int iSize, const SequenceFields& uFields);

    // The same picture with every IDR slice carrying iNewId (0 to 65535), into uOut. The slice
    // data after the field is moved bit for bit, so the picture decodes as before. False when
    // a slice cannot be read.
    static bool RewriteIdrPicId(const uint8_t* pAnnexB, int iSize, const SequenceFields& uFields, int iNewId,
                                std::vector<uint8_t>& uOut);
};
