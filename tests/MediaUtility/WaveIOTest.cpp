/*
 * Builds wave images in memory, many of them damaged on purpose, and checks which sample bytes the
 * loader takes from them. The table cases and the random damage go straight to the image loader,
 * while the resource tests go through lookup by number and type. Damage is written at fixed byte
 * offsets, which hold because the writer puts a 12-byte RIFF header and a 24-byte format chunk
 * before the first added chunk. Registered resources outlive the object that loads them, so the
 * test that adds them also removes them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "MediaUtility/ProgramResources.h"
#include "MediaUtility/WaveIO.h"
#include "tools/testtone/WaveFileWriter.h"

namespace {

// The values count up and wrap after 255, so Bytes(1000, 1) holds 0 at index 255. A shifted or
// wrongly joined run of samples then shows up in the comparison.
std::vector<uint8_t> Bytes(size_t iCount, uint8_t uFirst)
{
    std::vector<uint8_t> v(iCount);
    for (size_t i = 0; i < iCount; ++i)
        v[i] = uint8_t(uFirst + i);
    return v;
}

// Overwrites four bytes in place, lowest byte first, and does not grow the vector: iAt + 4 must
// not exceed its size.
void PutU32LE(std::vector<uint8_t>& v, size_t iAt, uint32_t u)
{
    for (int i = 0; i < 4; ++i)
        v[iAt + size_t(i)] = uint8_t(u >> (8 * i));
}

std::vector<uint8_t> Join(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    std::vector<uint8_t> v = a;
    v.insert(v.end(), b.begin(), b.end());
    return v;
}

// A 16 kHz mono 16-bit wave with the chunks the case adds after the format chunk.
std::vector<uint8_t> Wave(const std::function<void(WaveFileWriter&)>& fnChunks)
{
    // In the finished image the RIFF size is at byte 4, the form type at 8, the format chunk's
    // size at 16 and its tag at 20. The first added chunk starts at 36, with its size at 40 and
    // its bytes from 44.
    WaveFileWriter oWriter(16000, 1, 16);
    fnChunks(oWriter);
    return oWriter.Finish();
}

// One image and what loading it must give. When bPCM is false the format fields are not checked,
// just that no samples were loaded.
struct ChunkCase {
    const char* sName;
    std::vector<uint8_t> vImage;
    bool bPCM;                       // the format was read as PCM
    std::vector<uint8_t> vExpected;  // the samples loaded
};

std::vector<ChunkCase> ChunkCases()
{
    const std::vector<uint8_t> vA = Bytes(1000, 1);
    const std::vector<uint8_t> vB = Bytes(600, 77);
    const std::vector<uint8_t> v319 = Bytes(319, 5);
    std::vector<ChunkCase> v;
    v.push_back({"one data chunk", Wave([&](WaveFileWriter& w) { w.AddChunk("data", vA); }), true, vA});
    v.push_back({"two data chunks are joined in file order",
                 Wave([&](WaveFileWriter& w) {
                     w.AddChunk("data", vA);
                     w.AddChunk("LIST", Bytes(20, 0));
                     w.AddChunk("data", vB);
                 }),
                 true, Join(vA, vB)});
    // Chunks start on even offsets, so 319 bytes are followed by one pad byte. Taking the pad as a
    // sample would give 920 bytes instead of 919, and not stepping over it would miss the next
    // chunk's identifier.
    v.push_back({"319 bytes of data, its pad byte not taken, the next chunk found",
                 Wave([&](WaveFileWriter& w) {
                     w.AddChunk("data", v319);
                     w.AddChunk("data", vB);
                 }),
                 true, Join(v319, vB)});
    v.push_back({"an odd chunk before the data is skipped with its pad",
                 Wave([&](WaveFileWriter& w) {
                     w.AddChunk("note", Bytes(7, 200));
                     w.AddChunk("data", vA);
                 }),
                 true, vA});
    {
        // The data chunk claims 1,000 bytes; the blob ends after 400 of them.
        std::vector<uint8_t> vImage = Wave([&](WaveFileWriter& w) { w.AddChunk("data", vA); });
        // The size field still says 1000; 44 is where the samples begin.
        vImage.resize(44 + 400);
        v.push_back({"a data chunk cut short keeps the bytes that are there", vImage, true,
                     std::vector<uint8_t>(vA.begin(), vA.begin() + 400)});
    }
    {
        // The chunk after the data says 0xFFFFFFFF bytes.
        std::vector<uint8_t> vImage = Wave([&](WaveFileWriter& w) {
            w.AddChunk("data", vB);
            w.AddChunk("junk", Bytes(16, 0));
            w.AddChunk("data", vA);
        });
        // The junk chunk starts at 44 + 600 = 644 and its size field is 4 bytes later, at 648. The
        // data chunk behind it can't be reached any more, so vB alone is expected.
        PutU32LE(vImage, 44 + vB.size() + 4, 0xFFFFFFFFu);
        v.push_back({"a chunk size beyond the blob ends the walk", vImage, true, vB});
    }
    {
        // A data chunk that lies after the RIFF size (trailing bytes) is not read.
        std::vector<uint8_t> vImage = Wave([&](WaveFileWriter& w) {
            w.AddChunk("data", vB);
            w.AddChunk("data", vA);
        });
        // The RIFF size counts from byte 8: 4 for the form type, 24 for the format chunk, 8 + 600
        // for the first data chunk, 636 in all. The walk therefore ends at byte 644, exactly where
        // the second data chunk begins.
        PutU32LE(vImage, 4, uint32_t(4 + 24 + 8 + vB.size()));
        v.push_back({"the walk stops at the RIFF size", vImage, true, vB});
    }
    {
        std::vector<uint8_t> vImage = Wave([&](WaveFileWriter& w) { w.AddChunk("data", vB); });
        PutU32LE(vImage, 4, 0x7FFFFFF0u);
        v.push_back({"a RIFF size beyond the blob stops at the blob's end", vImage, true, vB});
    }
    {
        // A format chunk of 18 bytes (with an empty extension) moves the next chunk by 2.
        std::vector<uint8_t> vImage = Wave([&](WaveFileWriter& w) { w.AddChunk("data", vA); });
        // The first 36 bytes are the RIFF header and the format chunk. The chunk's size grows from
        // 16 to 18, two zero bytes follow as the extension's length, and the rest of the image
        // moves up by 2.
        std::vector<uint8_t> vExtended(vImage.begin(), vImage.begin() + 36);
        PutU32LE(vExtended, 16, 18);
        vExtended.push_back(0);
        vExtended.push_back(0);
        vExtended.insert(vExtended.end(), vImage.begin() + 36, vImage.end());
        // The RIFF size leaves out its own 8-byte header; without this update the last 2 bytes of
        // the samples would lie beyond it.
        PutU32LE(vExtended, 4, uint32_t(vExtended.size() - 8));
        v.push_back({"a longer format chunk is skipped whole", vExtended, true, vA});
    }
    {
        std::vector<uint8_t> vImage = Wave([&](WaveFileWriter& w) { w.AddChunk("data", vA); });
        vImage[20] = 3;  // IEEE float
        v.push_back({"not PCM: no samples", vImage, false, {}});
    }
    {
        std::vector<uint8_t> vImage = Wave([&](WaveFileWriter& w) { w.AddChunk("data", vA); });
        std::memcpy(vImage.data() + 8, "AVI ", 4);
        v.push_back({"not a WAVE form: no samples", vImage, false, {}});
    }
    {
        std::vector<uint8_t> vImage = Wave([&](WaveFileWriter& w) { w.AddChunk("data", vA); });
        // The format chunk's body starts at byte 20 and needs 16 bytes, but 10 are left.
        vImage.resize(30);
        v.push_back({"cut short in the format chunk: no samples", vImage, false, {}});
    }
    v.push_back({"cut short in the RIFF header: no samples", {'R', 'I', 'F', 'F', 4}, false, {}});
    {
        // The format chunk is whole, so the format is still read as PCM although there is nothing
        // to play.
        std::vector<uint8_t> vImage = Wave([&](WaveFileWriter& w) {});
        v.push_back({"no data chunk: no samples", vImage, true, {}});
    }
    return v;
}

}  // namespace

TEST(WaveIOTest, ChunkWalkCases)
{
    for (const ChunkCase& uCase : ChunkCases()) {
        SCOPED_TRACE(uCase.sName);
        // A copy of exactly the image's size, so that ASan sees any read past it.
        std::vector<uint8_t> vImage = uCase.vImage;
        WaveIO oWave;
        // Loading succeeds even for images that are no usable wave; those are told apart by a data
        // length of 0.
        EXPECT_TRUE(oWave.LoadImage(vImage.data(), vImage.size()));
        if (uCase.bPCM) {
            EXPECT_EQ(oWave.m_wFormatTag, WaveIO::WAVE_FORMAT_PCM);
            EXPECT_EQ(oWave.m_wChannels, 1);
            EXPECT_EQ(oWave.m_dwSamplesPerSec, 16000u);
            EXPECT_EQ(oWave.m_wBitsPerSample, 16);
        }
        // Stops the test on a wrong length, because the comparison below reads the expected number
        // of bytes.
        ASSERT_EQ(oWave.GetDataLength(), uCase.vExpected.size());
        // An empty vector's pointer may be null, which memcmp must not be given even for 0 bytes.
        if (!uCase.vExpected.empty()) {
            EXPECT_EQ(0, std::memcmp(oWave.GetData(), uCase.vExpected.data(), uCase.vExpected.size()));
        }
    }
}

// The checks are EXPECT, not ASSERT, so a failed one still lets the test reach the removals. The
// image is declared before the entries are added and lives until after they are removed.
TEST(WaveIOTest, LoadFindsResourcesByIdAndType)
{
    const std::vector<uint8_t> vSamples = Bytes(640, 9);
    const std::vector<uint8_t> vImage = Wave([&](WaveFileWriter& w) { w.AddChunk("data", vSamples); });
    ProgramResources::Add(90001, "WAVE", vImage.data(), vImage.size());
    // The pointer is valid but the size is 0, so an entry that exists is still refused.
    ProgramResources::Add(90002, "WAVE", vImage.data(), 0);
    ProgramResources::Add(90003, "MOVIE", vImage.data(), vImage.size());

    WaveIO oWave;
    EXPECT_TRUE(oWave.Load(90001));
    EXPECT_EQ(oWave.GetDataLength(), vSamples.size());
    WaveIO oEmpty;
    EXPECT_FALSE(oEmpty.Load(90002)) << "an empty resource";
    WaveIO oOtherType;
    EXPECT_FALSE(oOtherType.Load(90003)) << "a resource of another type";
    WaveIO oMissing;
    EXPECT_FALSE(oMissing.Load(90004)) << "no such resource";

    ProgramResources::Remove(90001, "WAVE");
    ProgramResources::Remove(90002, "WAVE");
    ProgramResources::Remove(90003, "MOVIE");
    WaveIO oRemoved;
    // This number loaded before the removal, so the failure now shows that the entry is gone.
    EXPECT_FALSE(oRemoved.Load(90001));
}

// The speaker-test sound built into the program: a wave the test-sound client can play, with
// its tone at 440 Hz.
TEST(WaveIOTest, BuiltInTestSoundIsA440HzWave)
{
    WaveIO oWave;
    // ASSERT, because the checks below make no sense without a loaded sound.
    ASSERT_TRUE(oWave.Load(436));
    EXPECT_EQ(oWave.m_wFormatTag, WaveIO::WAVE_FORMAT_PCM);
    EXPECT_EQ(oWave.m_wChannels, 1);
    EXPECT_EQ(oWave.m_dwSamplesPerSec, 16000u);
    EXPECT_EQ(oWave.m_wBitsPerSample, 16);
    // Whole 10 ms blocks of 320 bytes, so the sound loops without a dropped tail.
    ASSERT_GE(oWave.GetDataLength(), 320u);
    EXPECT_EQ(oWave.GetDataLength() % 320u, 0u);

    const size_t iCount = oWave.GetDataLength() / 2;
    std::vector<double> vSamples(iCount);
    // Joins two bytes, low one first, and the cast restores the sign: 0x38 and 0xFF give 0xFF38,
    // which is -200.
    for (size_t i = 0; i < iCount; ++i)
        vSamples[i] = double(int16_t(oWave.GetData()[2 * i] | (oWave.GetData()[2 * i + 1] << 8)));
    // Correlates the samples with a cosine and a sine at dHz and adds the squares, so the phase of
    // the tone does not matter. The sum is not divided by the sample count, so results compare
    // only over the same samples.
    auto fnPower = [&](double dHz) {
        const double dPi = std::acos(-1.0);
        double dRe = 0;
        double dIm = 0;
        for (size_t i = 0; i < iCount; ++i) {
            dRe += vSamples[i] * std::cos(2 * dPi * dHz * double(i) / 16000.0);
            dIm += vSamples[i] * std::sin(2 * dPi * dHz * double(i) / 16000.0);
        }
        return dRe * dRe + dIm * dIm;
    };
    // A hundredfold power is a tenfold amplitude; one frequency above and one below 440 Hz are
    // compared.
    EXPECT_GT(fnPower(440), 100 * fnPower(1000));
    EXPECT_GT(fnPower(440), 100 * fnPower(300));
}

// Seeded damage to good waves: whatever the bytes say, the walk stays inside the blob and
// never loads more than the blob holds.
TEST(WaveIOTest, FuzzedChunkWalkStaysInsideTheBlob)
{
    // The fixed seed gives the same damage on each run, so the round number in a failure message
    // is enough to find the image again.
    std::mt19937 uRandom(20261215);
    // Two chunks of odd length put pad bytes into the walk, and two data chunks make it join
    // samples.
    const std::vector<uint8_t> vBase = Wave([&](WaveFileWriter& w) {
        w.AddChunk("data", Bytes(333, 3));
        w.AddChunk("cue ", Bytes(9, 4));
        w.AddChunk("data", Bytes(640, 5));
    });
    for (int iRound = 0; iRound < 20000; ++iRound) {
        std::vector<uint8_t> vImage = vBase;
        // Kind 0 cuts the image, 1 overwrites random bytes, 2 sets a size field to a listed value
        // and 3 sets it to a random one.
        const int iKind = int(uRandom() % 4);
        if (iKind == 0) {
            // The new length runs from 0 to the full size, so both an empty and an undamaged image
            // can occur.
            vImage.resize(uRandom() % (vImage.size() + 1));
        } else if (iKind == 1) {
            // Counts down to 0 inclusive, which gives 1 to 8 writes; they may hit the same byte
            // twice.
            for (int i = int(uRandom() % 8); i >= 0; --i)
                vImage[uRandom() % vImage.size()] = uint8_t(uRandom());
        } else {
            // A chunk size field (or the RIFF size) set to something hostile.
            static const size_t aFields[] = {4, 16, 40, 40 + 8 + 334, 40 + 8 + 334 + 8 + 10};
            // The values lie around the signed limit and the top of the range. 0xFFFFFFF8 plus an
            // 8-byte chunk header wraps to 0 in 32 bits, which would leave a careless walk
            // standing on the same chunk.
            static const uint32_t aValues[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFF8u, 319};
            // The last two offsets are the later chunks' sizes: 333 bytes and a pad make 334, so
            // the second size is at 40 + 8 + 334 = 382, and 9 bytes and a pad put the third at 382
            // + 8 + 10 = 400.
            const size_t iField = aFields[uRandom() % std::size(aFields)];
            const uint32_t uValue = iKind == 2 ? aValues[uRandom() % std::size(aValues)] : uint32_t(uRandom());
            if (iField + 4 <= vImage.size())
                PutU32LE(vImage, iField, uValue);
        }
        // Cutting a vector keeps its old capacity; asking for a tight buffer lets ASan notice a
        // read past the shortened image.
        vImage.shrink_to_fit();
        // A new object each round, so no length is left over from the round before.
        WaveIO oWave;
        oWave.LoadImage(vImage.data(), vImage.size());
        ASSERT_LE(oWave.GetDataLength(), vImage.size()) << "round " << iRound;
    }
}
