// The WAV parser over good and broken files, and the frames it hands out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/wav_builder.h"
#include "vishost/WavFile.h"

using namespace tezu::vishost;
using namespace wavbuilder;

namespace {

// Goes by size() and not by a terminator, so zero bytes inside a built file are parsed like any
// others. The result locates the frames by an offset, which is why tests that read frames pass the
// same bytes again.
WavResult parse(const std::string& bytes) {
    return parseWav(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
}

}  // namespace

// A frame is one sample for each channel: four samples make two stereo frames, while three make
// three mono ones. The frame counts in the table follow from that.
TEST(WavFile, GoodFiles) {
    struct Row {
        const char* name;
        std::string file;
        uint16 channels;
        uint32 rate;
        size_t frames;
    };
    // Eight samples of two bytes are 16 bytes, or four stereo frames of 4 bytes each.
    std::string stereo4 = samples({1, 2, 3, 4, 5, 6, 7, 8});
    std::string list = chunk("LIST", "INFOISFTsoftware");
    // The odd "junk" chunk has 3 bytes of content but takes 4 in the file, so a parser that
    // ignored the padding would look for the next chunk one byte too early. In the half-frame row
    // the data is 16 + 2 = 18 bytes, and 18 / 4 gives 4 whole frames with 2 bytes left over.
    std::vector<Row> rows = {
        {"Stereo44100", wav(2, 44100, {1, 2, 3, 4}), 2, 44100, 2},
        {"Mono22050", wav(1, 22050, {1, 2, 3}), 1, 22050, 3},
        {"AnyRate", wav(2, 7, {0, 0}), 2, 7, 1},
        {"ChunkBeforeFmt",
         riff(list + chunk("fmt ", fmtBody(1, 2, 48000, 16)) + chunk("data", stereo4)), 2, 48000,
         4},
        {"OddChunkIsPadded",
         riff(chunk("junk", "abc") + chunk("fmt ", fmtBody(1, 1, 8000, 16)) +
              chunk("data", samples({9, 9}))),
         1, 8000, 2},
        {"LongerFmtChunk",
         riff(chunk("fmt ", fmtBody(1, 2, 44100, 16) + std::string(4, '\0')) +
              chunk("data", stereo4)),
         2, 44100, 4},
        {"Extensible", riff(chunk("fmt ", extensibleBody(2, 44100, true)) + chunk("data", stereo4)),
         2, 44100, 4},
        // Streaming writers leave a huge size: what is there is played.
        {"DataClaimsMoreThanThere",
         riff(chunk("fmt ", fmtBody(1, 2, 44100, 16)) + chunk("data", stereo4, 0x7FFFF000)), 2,
         44100, 4},
        {"TrailingHalfFrameDropped",
         riff(chunk("fmt ", fmtBody(1, 2, 44100, 16)) + chunk("data", stereo4 + "\x01\x02", 18)), 2,
         44100, 4},
        {"EmptyData", riff(chunk("fmt ", fmtBody(1, 2, 44100, 16)) + chunk("data", "")), 2, 44100,
         0},
        {"DataBeforeFmt", riff(chunk("data", stereo4) + chunk("fmt ", fmtBody(1, 2, 44100, 16))), 2,
         44100, 4},
    };
    for (const auto& row : rows) {
        WavResult r = parse(row.file);
        // Ends the whole test at the first row that does not parse, as its info would mean
        // nothing. The checks after it let the loop go on.
        ASSERT_TRUE(r.ok) << row.name << ": " << r.error;
        EXPECT_EQ(r.info.channels, row.channels) << row.name;
        EXPECT_EQ(r.info.sampleRate, row.rate) << row.name;
        EXPECT_EQ(r.info.frameCount, row.frames) << row.name;
    }
}

// The error text is compared in full, so a change to the parser's wording has to be made in this
// table too.
TEST(WavFile, BrokenOrUnsupportedFiles) {
    struct Row {
        const char* name;
        std::string file;
        std::string error;
    };
    // An intact data chunk, so that in the rows that add it the error comes from the fmt chunk
    // being absent or unacceptable.
    std::string data = chunk("data", samples({1, 2}));
    // "NotWave" gives its length of 12 because the literal holds zero bytes and would otherwise
    // end after five characters. "FmtCutOff" claims 16 bytes but has 10. With two 16-bit channels
    // a block is 2 * 2 = 4 bytes, so 3 is refused. In the last row data claims 1000 bytes, which
    // takes in the fmt chunk behind it, so no fmt chunk is found.
    std::vector<Row> rows = {
        {"Empty", "", "not a RIFF WAVE file"},
        {"NotRiff", "RIFX" + std::string(8, '\0'), "not a RIFF WAVE file"},
        {"NotWave", std::string("RIFF\4\0\0\0AVI ", 12), "not a RIFF WAVE file"},
        {"HeaderOnly", riff(""), "the WAV file has no fmt chunk"},
        {"NoFmt", riff(data), "the WAV file has no fmt chunk"},
        {"NoData", riff(chunk("fmt ", fmtBody(1, 2, 44100, 16))), "the WAV file has no data chunk"},
        {"FmtTooShort", riff(chunk("fmt ", fmtBody(1, 2, 44100, 16).substr(0, 14)) + data),
         "the WAV file's fmt chunk is too short"},
        {"FmtCutOff", riff(chunk("fmt ", fmtBody(1, 2, 44100, 16).substr(0, 10), 16)),
         "the WAV file's fmt chunk is too short"},
        {"Float", riff(chunk("fmt ", fmtBody(3, 2, 44100, 32)) + data),
         "unsupported WAV encoding 0x0003: only PCM can be played"},
        {"ExtensibleFloat", riff(chunk("fmt ", extensibleBody(2, 44100, false)) + data),
         "unsupported WAV encoding 0xFFFE: only PCM can be played"},
        {"EightBit", riff(chunk("fmt ", fmtBody(1, 2, 44100, 8)) + data),
         "unsupported WAV sample size of 8 bits: 16 are needed"},
        {"TwentyFourBit", riff(chunk("fmt ", fmtBody(1, 2, 44100, 24)) + data),
         "unsupported WAV sample size of 24 bits: 16 are needed"},
        {"SixChannels", riff(chunk("fmt ", fmtBody(1, 6, 44100, 16)) + data),
         "unsupported WAV file with 6 channels: 1 or 2 are needed"},
        {"NoChannels", riff(chunk("fmt ", fmtBody(1, 0, 44100, 16)) + data),
         "unsupported WAV file with 0 channels: 1 or 2 are needed"},
        {"RateZero", riff(chunk("fmt ", fmtBody(1, 2, 0, 16)) + data),
         "the WAV file gives a sample rate of 0"},
        {"WrongBlockAlign", riff(chunk("fmt ", fmtBody(1, 2, 44100, 16, 3)) + data),
         "the WAV file's block size of 3 bytes does not fit 16-bit frames"},
        {"DataRunsToTheEndBeforeFmt",
         riff(chunk("data", samples({1, 2}), 1000) + chunk("fmt ", fmtBody(1, 2, 44100, 16))),
         "the WAV file has no fmt chunk"},
    };
    for (const auto& row : rows) {
        WavResult r = parse(row.file);
        EXPECT_FALSE(r.ok) << row.name;
        EXPECT_EQ(r.error, row.error) << row.name;
    }
}

TEST(WavFile, FramesAsStereo) {
    struct Row {
        const char* name;
        std::string file;
        size_t first;
        size_t frames;
        std::vector<int16> expected;
    };
    // "FromTheMiddle" asks for 5 frames from frame 1 of a 3-frame file and gets the 2 that remain.
    // 0xFEDC is above the int16 range, so it needs the cast to stand in a braced list; it becomes
    // -292.
    std::vector<Row> rows = {
        {"StereoAsIs", wav(2, 44100, {1, -2, 3, -4, 5, -6}), 0, 3, {1, -2, 3, -4, 5, -6}},
        {"MonoDuplicated",
         wav(1, 44100, {100, -32768, 32767}),
         0,
         3,
         {100, 100, -32768, -32768, 32767, 32767}},
        {"FromTheMiddle", wav(2, 44100, {1, 2, 3, 4, 5, 6}), 1, 5, {3, 4, 5, 6}},
        {"PastTheEnd", wav(2, 44100, {1, 2}), 1, 5, {}},
        {"LittleEndian", wav(2, 44100, {0x1234, int16(0xFEDC)}), 0, 1, {0x1234, int16(0xFEDC)}},
    };
    for (const auto& row : rows) {
        WavResult r = parse(row.file);
        ASSERT_TRUE(r.ok) << row.name;
        // Two samples a frame even for mono input, since the output is stereo. The 0x5555 filling
        // shows up in the comparison if a frame is counted but not written.
        std::vector<int16> out(row.frames * 2, 0x5555);
        size_t got = readStereoFrames(r.info, reinterpret_cast<const uint8*>(row.file.data()),
                                      row.file.size(), row.first, row.frames, out.data());
        // Cuts the buffer to the frames reported, so a wrong count fails the comparison as well as
        // a wrong sample.
        out.resize(got * 2);
        EXPECT_EQ(out, row.expected) << row.name;
    }
}

TEST(WavFile, FramesNeverComeFromBeyondTheBytesGiven) {
    std::string file = wav(2, 44100, {1, 2, 3, 4, 5, 6, 7, 8});
    WavResult r = parse(file);
    ASSERT_TRUE(r.ok);
    // The same info against fewer bytes than it was parsed from.
    std::vector<int16> out(8);
    // The four frames take 16 bytes at the end of the file. With 5 bytes gone 11 remain, which
    // hold two whole frames and 3 bytes of a third that must not be given.
    size_t got = readStereoFrames(r.info, reinterpret_cast<const uint8*>(file.data()),
                                  file.size() - 5, 0, 4, out.data());
    EXPECT_EQ(got, 2u);
    // Ten bytes end inside the 12-byte RIFF header, before dataOffset. The bytes available must
    // then count as none, not as a negative difference wrapped to a huge size.
    EXPECT_EQ(
        readStereoFrames(r.info, reinterpret_cast<const uint8*>(file.data()), 10, 0, 4, out.data()),
        0u);
}

namespace {

// Bytes as a stream gives them: forward only, size unknown. Asking for
// bytes before those already given fails the test.
class StreamInput : public WavInput {
public:
    explicit StreamInput(std::string bytes) : bytes_(std::move(bytes)) {}
    size_t readAt(size_t offset, uint8* out, size_t size) override {
        // A gap is allowed, as skipping forward is how a chunk is passed over; only an offset
        // below given_ fails. The check does not stop the read, so the parse still runs to its
        // end.
        EXPECT_GE(offset, given_) << "a stream cannot go back";
        if (offset >= bytes_.size()) {
            return 0;
        }
        // Cannot wrap, because offsets at or past the end have already returned. A count below
        // `size` therefore means the bytes ran out.
        size_t n = std::min(size, bytes_.size() - offset);
        std::memcpy(out, bytes_.data() + offset, n);
        given_ = offset + n;
        return n;
    }
    // With no size to compare against, the parser has to take the data chunk's claim as it stands.
    std::optional<size_t> size() const override { return std::nullopt; }

private:
    std::string bytes_;
    // One past the last byte handed out: the lowest offset the next read may use.
    size_t given_ = 0;
};

}  // namespace

TEST(WavFile, AStreamIsReadForwardOnly) {
    struct Row {
        const char* name;
        std::string file;
        bool ok;
        size_t frames;  // what the stream's data chunk claims
        std::string error;
    };
    std::string stereo4 = samples({1, 2, 3, 4, 5, 6, 7, 8});
    std::string bigJunk(100000, 'j');
    // "DataBeforeFmt" parses from memory but not here, since playing it would mean going back to
    // the data after reading fmt. "DataClaimsMore" yields 0x7FFFF000 / 4 = 536869888 frames,
    // although only four are there.
    std::vector<Row> rows = {
        {"Plain", wav(2, 44100, {1, 2, 3, 4}), true, 2, ""},
        {"ChunksBeforeFmtAreSkipped",
         riff(chunk("LIST", bigJunk) + chunk("fmt ", fmtBody(1, 2, 48000, 16)) +
              chunk("data", stereo4)),
         true, 4, ""},
        {"LongFmtIsSkippedPastItsFields",
         riff(chunk("fmt ", fmtBody(1, 2, 44100, 16) + std::string(1000, '\0')) +
              chunk("data", stereo4)),
         true, 4, ""},
        // A stream has no end to cut the claim at: it counts until the end comes.
        {"DataClaimsMore",
         riff(chunk("fmt ", fmtBody(1, 2, 44100, 16)) + chunk("data", stereo4, 0x7FFFF000)), true,
         0x7FFFF000 / 4, ""},
        {"DataBeforeFmt", riff(chunk("data", stereo4) + chunk("fmt ", fmtBody(1, 2, 44100, 16))),
         false, 0, "the WAV stream has its data before its fmt chunk: play it from a file"},
        {"FmtCutOff", riff(chunk("fmt ", fmtBody(1, 2, 44100, 16).substr(0, 10), 16)), false, 0,
         "the WAV file's fmt chunk is too short"},
        {"EndsBeforeData", riff(chunk("fmt ", fmtBody(1, 2, 44100, 16))), false, 0,
         "the WAV file has no data chunk"},
        {"Zeros", std::string(4096, '\0'), false, 0, "not a RIFF WAVE file"},
    };
    for (const auto& row : rows) {
        // A new stream for each row, so given_ starts at 0 again.
        StreamInput stream(row.file);
        WavResult r = parseWav(stream);
        EXPECT_EQ(r.ok, row.ok) << row.name << ": " << r.error;
        EXPECT_EQ(r.error, row.error) << row.name;
        if (r.ok) {
            // Both ways of parsing must agree on the format and on where the data starts. The
            // frame count is checked against the row instead, because in "DataClaimsMore" the
            // parse from memory stops at the 4 frames present.
            WavResult inMemory = parse(row.file);
            EXPECT_EQ(r.info.channels, inMemory.info.channels) << row.name;
            EXPECT_EQ(r.info.sampleRate, inMemory.info.sampleRate) << row.name;
            EXPECT_EQ(r.info.dataOffset, inMemory.info.dataOffset) << row.name;
            EXPECT_EQ(r.info.frameCount, row.frames) << row.name;
        }
    }
}
