/*
 * Reads idr_pic_id from IDR slices and writes a different value in its place. ReadSequenceFields
 * must succeed first, because the SPS decides which fields precede the id and how wide they are;
 * the other two methods refuse fields without bValid. A slice passes from SplitAnnexB through
 * Unescape to a BitReader, where FindIdrPicId locates the value. For a rewrite, its bits then go
 * through a BitWriter and Escape into the output. The id is a variable-length code, so a new value
 * can shift every bit behind it, which is why the whole slice is rebuilt rather than patched.
 */
#include "media/output/H264SliceHeader.h"

#include <algorithm>
#include <cstddef>

#include "media/output/H264ParameterSets.h"

namespace {
constexpr int NAL_IDR_SLICE = 5;
constexpr int NAL_SPS = 7;
constexpr int MAX_IDR_PIC_ID = 65535;

// Emulation-prevention bytes removed: the bits the header fields are written in.
std::vector<uint8_t> Unescape(const uint8_t* p, int n) {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(n));
    int iZeros = 0;
    for (int i = 0; i < n; ++i) {
        // 00 00 03 01 becomes 00 00 01. The zero count restarts after the dropped byte, so in 00
        // 00 03 00 00 03 both 3s are removed.
        if (iZeros >= 2 && p[i] == 3) {
            iZeros = 0;
            continue;
        }
        iZeros = p[i] == 0 ? iZeros + 1 : 0;
        out.push_back(p[i]);
    }
    return out;
}

// Emulation-prevention bytes put back (after 00 00 before any byte of 0 to 3).
void Escape(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    // The count starts at zero although a NAL header byte goes out before this data: the header of
    // an IDR slice is never zero, so it cannot be part of a run.
    int iZeros = 0;
    for (uint8_t b : in) {
        // Four zero bytes come out as 00 00 03 00 00: the third zero triggers the insertion and
        // then counts as the first of a new run.
        if (iZeros >= 2 && b <= 3) {
            out.push_back(3);
            iZeros = 0;
        }
        out.push_back(b);
        iZeros = b == 0 ? iZeros + 1 : 0;
    }
}

// Reads bits from the most significant end of each byte. It keeps only a reference, so the vector
// must outlive the reader. A read that fails partway does not restore the position, and the
// callers here give up at the first failure.
class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& b) : m_b(b) {}
    size_t Position() const { return m_iPos; }
    bool Bit(uint32_t& v) {
        if (m_iPos >= m_b.size() * 8)
            return false;
        // Position 10 is byte 1 shifted right by 5, the third bit from the top.
        v = (m_b[m_iPos / 8] >> (7 - m_iPos % 8)) & 1;
        ++m_iPos;
        return true;
    }
    bool Bits(int n, uint32_t& v) {
        v = 0;
        for (int i = 0; i < n; ++i) {
            uint32_t b = 0;
            if (!Bit(b))
                return false;
            v = (v << 1) | b;
        }
        return true;
    }
    // Exp-Golomb code: n zeros, a one, then n more bits, with the value 2^n - 1 plus those bits.
    // 00101 has two zeros and the rest 01, so it reads as 3 + 1 = 4.
    bool Ue(uint32_t& v) {
        int iZeros = 0;
        uint32_t b = 0;
        for (;;) {
            if (!Bit(b))
                return false;
            if (b)
                break;
            // With 32 zeros the shift below would be as wide as the type, which is undefined; 31
            // still fits in 32 bits.
            if (++iZeros > 31)
                return false;
        }
        uint32_t rest = 0;
        if (!Bits(iZeros, rest))
            return false;
        v = ((1u << iZeros) - 1) + rest;
        return true;
    }
    // A signed code occupies the same bits as an unsigned one, and callers only need to step over
    // it, so the value is dropped.
    bool Se() {
        uint32_t v = 0;
        return Ue(v);
    }

private:
    const std::vector<uint8_t>& m_b;
    size_t m_iPos = 0;
};

class BitWriter {
public:
    void Bit(uint32_t v) {
        // A fresh zero byte is added at each byte boundary, so only one bits have to be set and an
        // unfinished byte is already padded with zeros.
        if (m_iPos % 8 == 0)
            m_b.push_back(0);
        if (v)
            m_b.back() |= static_cast<uint8_t>(0x80 >> (m_iPos % 8));
        ++m_iPos;
    }
    void Bits(int n, uint32_t v) {
        for (int i = n - 1; i >= 0; --i)
            Bit((v >> i) & 1);
    }
    // The reverse of BitReader::Ue. For 4, x is 5 (binary 101) and iBits is 2, so two zeros and
    // then 101 are written.
    void Ue(uint32_t v) {
        const uint32_t x = v + 1;
        int iBits = 0;
        while ((x >> iBits) > 1)
            ++iBits;
        Bits(iBits, 0);
        Bits(iBits + 1, x);
    }
    std::vector<uint8_t>& Bytes() { return m_b; }

private:
    std::vector<uint8_t> m_b;
    size_t m_iPos = 0;
};

struct IdrField {
    size_t iStart = 0;  // bit position of idr_pic_id in the unescaped payload
    // One past the last bit, so iEnd - iStart is the length of the old code.
    size_t iEnd = 0;
    uint32_t iValue = 0;
};

// Finds idr_pic_id in an IDR slice's unescaped payload (NAL header byte excluded).
bool FindIdrPicId(const std::vector<uint8_t>& rbsp, const H264SliceHeader::SequenceFields& f, IdrField& out) {
    BitReader r(rbsp);
    uint32_t v = 0;
    if (!r.Ue(v) || !r.Ue(v) || !r.Ue(v))  // first_mb_in_slice, slice_type, pic_parameter_set_id
        return false;
    if (f.bSeparateColourPlane && !r.Bits(2, v))
        return false;
    if (!r.Bits(f.iLog2MaxFrameNum, v))  // frame_num
        return false;
    // Only streams that allow field coding carry field_pic_flag here, and bottom_field_flag
    // follows only when that flag is set. Skipping either wrongly would misplace the id.
    if (!f.bFrameMbsOnly) {
        uint32_t bField = 0;
        if (!r.Bit(bField))
            return false;
        if (bField && !r.Bit(v))
            return false;
    }
    out.iStart = r.Position();
    if (!r.Ue(out.iValue))
        return false;
    out.iEnd = r.Position();
    return true;
}
}  // namespace

bool H264SliceHeader::ReadSequenceFields(const uint8_t* pAnnexB, int iSize, SequenceFields& uFields) {
    uFields = SequenceFields();
    std::vector<H264ParameterSets::NalUnit> uUnits;
    if (!H264ParameterSets::SplitAnnexB(pAnnexB, iSize, uUnits))
        return false;
    for (const H264ParameterSets::NalUnit& u : uUnits) {
        if (H264ParameterSets::NalType(u) != NAL_SPS)
            continue;
        const std::vector<uint8_t> rbsp = Unescape(u.pData + 1, u.iLength - 1);
        BitReader r(rbsp);
        uint32_t iProfile = 0, v = 0;
        if (!r.Bits(8, iProfile) || !r.Bits(16, v) || !r.Ue(v))  // profile, constraints + level, sps id
            return false;
        static const uint32_t HIGH_PROFILES[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
        bool bHigh = false;
        for (uint32_t p : HIGH_PROFILES)
            bHigh = bHigh || p == iProfile;
        // These profiles insert chroma format, bit depths and scaling information before the frame
        // number width; for other profiles those bits are already the next field.
        if (bHigh) {
            uint32_t iChroma = 0;
            if (!r.Ue(iChroma))
                return false;
            if (iChroma == 3) {
                uint32_t b = 0;
                if (!r.Bit(b))
                    return false;
                uFields.bSeparateColourPlane = b != 0;
            }
            uint32_t bScaling = 0;
            // A scaling matrix ends the attempt because its length is not worked out here, so the
            // fields behind it could not be found.
            if (!r.Ue(v) || !r.Ue(v) || !r.Bit(v) || !r.Bit(bScaling) || bScaling)
                return false;
        }
        uint32_t iLog2MaxFrameNumMinus4 = 0, iPocType = 0;
        // The limit of 12 keeps frame_num between 4 and 16 bits wide.
        if (!r.Ue(iLog2MaxFrameNumMinus4) || iLog2MaxFrameNumMinus4 > 12 || !r.Ue(iPocType))
            return false;
        // Each picture order count type has its own fields to step over; type 2 has none. The
        // limit on iCycle bounds the loop.
        if (iPocType == 0) {
            if (!r.Ue(v))
                return false;
        } else if (iPocType == 1) {
            uint32_t iCycle = 0;
            if (!r.Bit(v) || !r.Se() || !r.Se() || !r.Ue(iCycle) || iCycle > 255)
                return false;
            for (uint32_t i = 0; i < iCycle; ++i)
                if (!r.Se())
                    return false;
        }
        uint32_t bFrameMbsOnly = 0;
        // max_num_ref_frames, gaps_in_frame_num_allowed, width and height in macroblocks
        if (!r.Ue(v) || !r.Bit(v) || !r.Ue(v) || !r.Ue(v) || !r.Bit(bFrameMbsOnly))
            return false;
        uFields.iLog2MaxFrameNum = static_cast<int>(iLog2MaxFrameNumMinus4) + 4;
        uFields.bFrameMbsOnly = bFrameMbsOnly != 0;
        // Set last, so a failure partway leaves fields that ReadIdrPicId and RewriteIdrPicId
        // refuse.
        uFields.bValid = true;
        return true;
    }
    return false;
}

int H264SliceHeader::ReadIdrPicId(const uint8_t* pAnnexB, int iSize, const SequenceFields& uFields) {
    std::vector<H264ParameterSets::NalUnit> uUnits;
    if (!uFields.bValid || !H264ParameterSets::SplitAnnexB(pAnnexB, iSize, uUnits))
        return -1;
    for (const H264ParameterSets::NalUnit& u : uUnits) {
        if (H264ParameterSets::NalType(u) != NAL_IDR_SLICE)
            continue;
        // The field lies within the first few bytes of the slice header.
        IdrField f;
        // 64 bytes are enough: four Exp-Golomb codes of at most 63 bits plus 2 + 16 + 2 other bits
        // make 272 bits, or 34 bytes, and at most 51 with emulation-prevention bytes. The rest of
        // the slice need not be unescaped.
        const int iHeaderBytes = std::min(u.iLength - 1, 64);
        if (!FindIdrPicId(Unescape(u.pData + 1, iHeaderBytes), uFields, f) || f.iValue > MAX_IDR_PIC_ID)
            return -1;
        return static_cast<int>(f.iValue);
    }
    return -1;
}

// pAnnexB must not point into uOut, which is cleared and grown while the units are still being
// read. After a false return uOut may hold part of the picture.
bool H264SliceHeader::RewriteIdrPicId(const uint8_t* pAnnexB, int iSize, const SequenceFields& uFields,
                                      int iNewId, std::vector<uint8_t>& uOut) {
    uOut.clear();
    std::vector<H264ParameterSets::NalUnit> uUnits;
    if (!uFields.bValid || iNewId < 0 || iNewId > MAX_IDR_PIC_ID ||
        !H264ParameterSets::SplitAnnexB(pAnnexB, iSize, uUnits))
        return false;
    uOut.reserve(static_cast<size_t>(iSize) + 16);
    for (const H264ParameterSets::NalUnit& u : uUnits) {
        static const uint8_t START_CODE[] = {0, 0, 0, 1};
        // Each unit gets a 4-byte start code, whatever length it had in the input.
        uOut.insert(uOut.end(), START_CODE, START_CODE + 4);
        if (H264ParameterSets::NalType(u) != NAL_IDR_SLICE) {
            uOut.insert(uOut.end(), u.pData, u.pData + u.iLength);
            continue;
        }
        const std::vector<uint8_t> rbsp = Unescape(u.pData + 1, u.iLength - 1);
        IdrField f;
        if (!FindIdrPicId(rbsp, uFields, f))
            return false;
        // The last 1 bit is the stop bit of the trailing bits; everything between the field
        // and it is moved as it is, then the stop bit and the zero padding are written anew.
        size_t iLastByte = rbsp.size();
        while (iLastByte > 0 && rbsp[iLastByte - 1] == 0)
            --iLastByte;
        if (iLastByte == 0)
            return false;
        int iTrailingZeros = 0;
        while (((rbsp[iLastByte - 1] >> iTrailingZeros) & 1) == 0)
            ++iTrailingZeros;
        // If the last nonzero byte is the tenth and holds 0x58, it has three trailing zeros, so
        // the stop bit is 80 - 1 - 3 = 76.
        const size_t iStopBit = iLastByte * 8 - 1 - static_cast<size_t>(iTrailingZeros);
        // A last one bit before the end of the field belongs to the header itself, so there is no
        // stop bit to keep.
        if (iStopBit < f.iEnd)
            return false;
        BitWriter w;
        BitReader r(rbsp);
        uint32_t b = 0;
        for (size_t i = 0; i < f.iStart; ++i) {
            if (!r.Bit(b))
                return false;
            w.Bit(b);
        }
        w.Ue(static_cast<uint32_t>(iNewId));
        // The old code is read and discarded to bring the reader to iEnd. Going from id 0 (1) to
        // id 1 (010) makes the slice two bits longer.
        for (size_t i = f.iStart; i < f.iEnd; ++i)
            if (!r.Bit(b))
                return false;
        for (size_t i = f.iEnd; i < iStopBit; ++i) {
            if (!r.Bit(b))
                return false;
            w.Bit(b);
        }
        w.Bit(1);  // the rest of its byte is zero already
        uOut.push_back(u.pData[0]);
        Escape(w.Bytes(), uOut);
    }
    return true;
}
