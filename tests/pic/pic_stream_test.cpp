/*
 * Drives the writer's bit stream directly, without pic::Open. Bits, fields, words and length codes
 * gather in the accumulator and then in the buffer, which goes out in one write when full or when
 * the stream is ended. BitWriter has no file behind it, so its tests look at the buffer and stay
 * short of filling it, while StreamFile adds an unbuffered file whose contents can be read back
 * after each write. The remaining tests cover a failed allocation, a write error that stays in the
 * writer, and the progress and trace output.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "app/report.h"
#include "common/file_open.h"
#include "common/mem.h"
#include "app/print.h"
#include "app/texts.h"
#include "pic/pic_test_util.h"
#include "pic/pic_writer.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Bits;
using test::StreamBits;

// A writer with only its stream fields set up, as pic::Open leaves them.
class BitWriter : public ::testing::Test {
 protected:
  BitWriter() { w.reporter = &PrintingReporter(); }
  // The assertion belongs here and not in the constructor, because a fatal assertion needs a
  // function that returns void.
  void SetUp() override { ASSERT_TRUE(pic::InitBuf(w, pic::kPicBufSize).ok()); }
  pic::Writer w;
};

TEST_F(BitWriter, StartsEmpty) {
  // Counts the free bits of the current byte, so 8 means that nothing is waiting.
  EXPECT_EQ(w.bitsLeft, 8);
  EXPECT_EQ(w.bitAcc, 0);
  EXPECT_EQ(w.bufFill, 0);
  EXPECT_EQ(w.bufSize, 16384);
  EXPECT_EQ(w.buf.size(), 16384u);
}

// The pieces 1, 101 and 0000 join to 11010000, which is 0xD0.
TEST_F(BitWriter, BitsFillABytesFromTheTop) {
  pic::PutBit(w, 1);
  pic::PutBits(w, 3, 5);
  pic::PutBits(w, 4, 0);
  ASSERT_EQ(w.bufFill, 1);
  EXPECT_EQ(w.buf[0], 0xD0);
  EXPECT_EQ(w.bitsLeft, 8);
}

TEST_F(BitWriter, AnyNonzeroFlagIsAOneBit) {
  // The low byte of this flag is zero, so a test of only eight bits would write a 0.
  pic::PutBit(w, 0x100);
  pic::PutBit(w, 0);
  pic::PutBit(w, 0xFFFF);
  EXPECT_EQ(StreamBits(w), "101");
  // Waiting bits sit at the low end of the accumulator: 101 is 5, with five places free.
  EXPECT_EQ(w.bitAcc, 5);
  EXPECT_EQ(w.bitsLeft, 5);
}

TEST_F(BitWriter, FieldThatCompletesAByteEmitsItAtOnce) {
  pic::PutBits(w, 3, 0b101);
  pic::PutBits(w, 5, 0b10011);
  EXPECT_EQ(w.bufFill, 1);
  EXPECT_EQ(w.buf[0], 0b10110011);
  EXPECT_EQ(w.bitsLeft, 8);
  EXPECT_EQ(w.bitAcc, 0);
}

// Covers both ends of the field width. A zero width writes nothing, whatever the value, and 32 is
// as wide as the value itself. One bit and two full fields make 65 bits: eight bytes and one bit
// waiting.
TEST_F(BitWriter, ThirtyTwoBitsAndZeroBits) {
  pic::PutBit(w, 1);
  pic::PutBits(w, 0, 0xFFFFFFFF);
  EXPECT_EQ(StreamBits(w), "1");
  pic::PutBits(w, 32, 0x80000001);
  EXPECT_EQ(StreamBits(w), "1" "10000000000000000000000000000001");
  pic::PutBits(w, 32, 0);
  EXPECT_EQ(w.bufFill, 8);
  EXPECT_EQ(w.bitsLeft, 7);
}

// Bits above the field width must not spill into earlier ones: 0xFFFFFFF5 in four bits is 0101,
// and 0x100 in seven bits is zero.
TEST_F(BitWriter, OnlyTheLowBitsOfTheValueCount) {
  pic::PutBits(w, 4, 0xFFFFFFF5);
  pic::PutBits(w, 7, 0x100);
  EXPECT_EQ(StreamBits(w), "0101" "0000000");
}

// Compares field output with the same bits written one at a time, which serves as the simple
// reference. Widths run from 0 to 32.
TEST_F(BitWriter, FieldsAndSingleBitsGiveTheSameStream) {
  std::mt19937 rng(7);
  pic::Writer single;
  ASSERT_TRUE(pic::InitBuf(single, pic::kPicBufSize).ok());
  for (int i = 0; i < 3000; ++i) {
    int16_t n = int16_t(rng() % 33);
    uint32_t v = rng();
    pic::PutBits(w, n, v);
    for (int b = n - 1; b >= 0; --b) pic::PutBit(single, uint16_t(v >> b & 1));
    // An extra bit now and then moves the alignment, so fields start at varied places within a
    // byte.
    if (rng() % 4 == 0) {
      pic::PutBit(w, 1);
      pic::PutBit(single, 1);
    }
    ASSERT_EQ(w.bitsLeft, single.bitsLeft) << "after field " << i;
    ASSERT_EQ(w.bitAcc, single.bitAcc);
    ASSERT_EQ(w.bufFill, single.bufFill);
    if (w.bufFill > 10000) {
      ASSERT_EQ(StreamBits(w), StreamBits(single));
      // Only the fill goes back to zero. Any partial byte stays in both accumulators, so the
      // streams still line up.
      w.bufFill = single.bufFill = 0;
    }
  }
  EXPECT_EQ(StreamBits(w), StreamBits(single));
}

TEST_F(BitWriter, WordsAreBigEndian) {
  pic::PutWord(w, 0x1234);
  pic::PutByte(w, 0x1FF);  // only the low 8 bits
  pic::PutWord(w, 0xFFFE);
  EXPECT_EQ(test::Hex(std::string(reinterpret_cast<char*>(w.buf.data()), w.bufFill)),
            "12 34 FF FF FE");
}

struct LenCase {
  int32_t length;
  // The space only separates prefix and suffix for the reader and is not part of the stream.
  const char* code;
};

class LengthCode : public BitWriter, public ::testing::WithParamInterface<LenCase> {};

// A length a is coded through a + 1 with k = floor(log2(a + 1)): k - 1 ones and a zero, then the
// low k bits of a + 1. For 1000 the sum is 1001, binary 1111101001, so k is 9. The prefix is eight
// ones and a zero, and the suffix is 111101001.
TEST_P(LengthCode, IsThePrefixAndTheSuffix) {
  pic::PutLen(w, GetParam().length);
  EXPECT_EQ(StreamBits(w), Bits(GetParam().code));
}

// Neighbours such as 2 and 3, 6 and 7 or 14 and 15 show where the code grows by two bits.
// 2147483646 is the largest length whose successor still fits in 32 signed bits.
INSTANTIATE_TEST_SUITE_P(
    Table, LengthCode,
    ::testing::Values(LenCase{1, "0 0"}, LenCase{2, "0 1"}, LenCase{3, "10 00"}, LenCase{4, "10 01"},
                      LenCase{5, "10 10"}, LenCase{6, "10 11"}, LenCase{7, "110 000"},
                      LenCase{8, "110 001"}, LenCase{14, "110 111"}, LenCase{15, "1110 0000"},
                      LenCase{30, "1110 1111"}, LenCase{31, "11110 00000"},
                      LenCase{62, "11110 11111"}, LenCase{63, "111110 000000"},
                      LenCase{1000, "111111110 111101001"},
                      LenCase{2147483646, "111111111111111111111111111110 111111111111111111111111111111"},
                      LenCase{1073676289,  // 32767 * 32767, the longest run there can be
                              "11111111111111111111111111110 11111111111110000000000000010"}));

TEST_F(BitWriter, LengthCodeGrowsAtEveryPowerOfTwoLessOne) {
  for (int32_t a = 1; a < 5000; ++a) {
    // Empties the stream by hand, so each code starts at the top of a byte and is read alone.
    w.bufFill = 0;
    w.bitsLeft = 8;
    w.bitAcc = 0;
    pic::PutLen(w, a);
    std::string code = StreamBits(w);
    // Found by comparison, not by the writer's own method: for a = 5 both 1 and 3 are within a but
    // 7 is not, so k = 2. The 64-bit shift leaves room to spare.
    int k = 0;
    while ((int64_t(2) << k) - 1 <= a) ++k;  // k = floor(log2(a + 1))
    ASSERT_EQ(code.size(), std::size_t(2 * k)) << a;
    ASSERT_EQ(code.substr(0, k), std::string(k - 1, '1') + "0") << a;
    // Putting the implied leading 1 back before the suffix must give a + 1: length 5 has suffix
    // 10, and 110 is 6.
    ASSERT_EQ(std::stoll("1" + code.substr(k), nullptr, 2), a + 1) << a;
  }
}

// A stream on a real file, unbuffered the way pic::Open leaves it.
class StreamFile : public ::testing::Test {
 protected:
  StreamFile() { w.reporter = &PrintingReporter(); }
  void SetUp() override {
    ASSERT_TRUE(FileOpen(w.fp, path, "wb").ok());
    // Has to come before the first output on the stream. Without it, bytes could sit in the C
    // library's buffer and the file would look empty when read back.
    std::setvbuf(w.fp.get(), nullptr, _IONBF, 0);
    ASSERT_TRUE(pic::InitBuf(w, pic::kPicBufSize).ok());
  }
  test::TempDir dir;
  std::string path = dir / "out.pic";
  pic::Writer w;
};

TEST_F(StreamFile, FullBufferIsWrittenInOneWrite) {
  w.trace = true;
  test::CaptureMessages capture;
  // Stops one byte short of a full buffer, where nothing may have been written yet.
  for (int i = 0; i < 16383; ++i) pic::PutByte(w, uint16_t(i));
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(test::ReadFile(path).size(), 0u);
  pic::PutByte(w, 0xAB);
  EXPECT_EQ(capture.Text(), "write 16384->16384\n");
  EXPECT_EQ(w.bufFill, 0);
  std::string file = test::ReadFile(path);
  ASSERT_EQ(file.size(), 16384u);
  // PutByte keeps the low 8 bits of the counter, so 16382, or 0x3FFE, is stored as FE.
  EXPECT_EQ(uint8_t(file[16382]), uint8_t(16382));
  EXPECT_EQ(uint8_t(file[16383]), 0xAB);
}

TEST_F(StreamFile, EndingRightAtTheBufferEndIssuesNoEmptyWrite) {
  w.trace = true;
  test::CaptureMessages capture;
  for (int i = 0; i < 16383; ++i) pic::PutByte(w, 0x11);
  // The zero byte that ending adds is number 16384 and triggers the write itself. Nothing is left
  // after it, so a second trace line would mean an empty write.
  pic::EndStream(w);
  EXPECT_EQ(capture.Text(), "write 16384->16384\n");
  EXPECT_EQ(test::ReadFile(path).size(), 16384u);
}

TEST_F(StreamFile, FlushOfNothingWritesNothing) {
  w.trace = true;
  test::CaptureMessages capture;
  pic::Flush(w, 0);
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(w.bufFill, 0);
}

struct EndCase {
  const char* bits;  // waiting in the accumulator before the seven filler bits
  const char* hex;   // what the file then ends with
};

class StreamEnd : public StreamFile, public ::testing::WithParamInterface<EndCase> {};

// Seven zero bits complete any byte that has at least one bit waiting: 101 becomes 10100000, or
// A0. Filler beyond that gets no byte of its own, so with nothing waiting only the closing zero
// byte follows the 50.
TEST_P(StreamEnd, PadsTheLastByteAndAddsOneZeroByte) {
  pic::PutByte(w, 0x50);
  for (char c : std::string(GetParam().bits)) pic::PutBit(w, c == '1');
  pic::PutBits(w, 7, 0);
  pic::EndStream(w);
  EXPECT_EQ(test::Hex(test::ReadFile(path)), GetParam().hex);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamEnd,
                         ::testing::Values(EndCase{"", "50 00"}, EndCase{"1", "50 80 00"},
                                           EndCase{"11", "50 C0 00"}, EndCase{"101", "50 A0 00"},
                                           EndCase{"1111111", "50 FE 00"},
                                           EndCase{"11111111", "50 FF 00"},
                                           EndCase{"111111111", "50 FF 80 00"}));

TEST_F(StreamFile, WriteTracesOnlyWhereTheWriterTraces) {
  for (int write = 0; write < 4; ++write) {
    test::CaptureMessages capture;
    pic::PutByte(w, 1);
    pic::Flush(w, w.bufFill);
    EXPECT_EQ(capture.Text(), "") << write;
  }
  w.trace = true;
  // The four earlier writes left 01 four times. The word, the byte and the closing zero then go
  // out together as one write of four.
  test::CaptureMessages capture;
  pic::PutWord(w, 0x0102);
  pic::PutByte(w, 3);
  pic::EndStream(w);
  EXPECT_EQ(capture.Text(), "write 4->4\n");
  EXPECT_EQ(test::Hex(test::ReadFile(path)), "01 01 01 01 01 02 03 00");
}

// The failure comes back as a status naming the request, one block of 16384 bytes, and it is left
// to the caller to print it.
TEST(StreamErrors, BufferThatCannotBeAllocatedIsOutOfMemory) {
  test::CaptureMessages capture;
  pic::Writer w;
  w.reporter = &PrintingReporter();
  alloc_seam::FailAt(1);
  const Status s = pic::InitBuf(w, pic::kPicBufSize);
  EXPECT_EQ(s.fault, Fault::kOutOfMemory);
  EXPECT_EQ(capture.Text(), "") << "nothing is printed";
  EXPECT_EQ(test::StatusText(s), test::Sjis("必要なメモリ(1*16384)を確保できないよお(T^T)\n"));
}

// The first short write is kept in the writer, and from then on nothing is
// written, traced or numbered: later buffers go to a file that takes them,
// and it stays empty.
TEST(StreamErrors, AShortWriteIsKeptAndNothingIsWrittenAfterIt) {
  test::TempDir dir;
  for (int16_t level : {0, 2}) {
    pic::Writer w;
    w.reporter = &PrintingReporter();
    w.trace = level == 2;
    ASSERT_TRUE(FileOpen(w.fp, "/dev/full", "wb").ok());
    std::setvbuf(w.fp.get(), nullptr, _IONBF, 0);
    ASSERT_TRUE(pic::InitBuf(w, pic::kPicBufSize).ok());
    test::CaptureMessages capture;
    // One byte short of full, so the device has not been written to and no error is recorded yet.
    for (int i = 0; i < 16383; ++i) pic::PutByte(w, 0);
    EXPECT_TRUE(w.error.ok());
    pic::Progress(w, 4);
    pic::PutByte(w, 0);
    EXPECT_EQ(w.error.fault, Fault::kWriteFailed);
    ASSERT_FALSE(w.error.message.empty());
    EXPECT_EQ(std::string(TextOf(w.error.message.id)), test::Sjis("PIC出力で書込みエラー\n"));
    // The fill is cleared although the write failed, so later bytes still find room in the buffer.
    EXPECT_EQ(w.bufFill, 0);

    const std::string after = dir / "after.pic";
    ASSERT_TRUE(FileOpen(w.fp, after, "wb").ok());
    // Fills the buffer three more times, and each of those writes has to be suppressed by the
    // stored error, since this file would accept them.
    for (int i = 0; i < 3 * 16384 + 5; ++i) pic::PutByte(w, 0x55);
    pic::PutBits(w, 7, 0);
    pic::EndStream(w);
    pic::Trace(w, MessageId::kTraceFetch, 99);  // a trace after the failure
    pic::Progress(w, 5);
    // Closes the file before reading, so its contents are final.
    w.fp.reset();
    EXPECT_EQ(test::ReadFile(after), "");
    EXPECT_EQ(w.error.fault, Fault::kWriteFailed);
    // Only the row number shown before the failure and, when tracing, the failed write itself
    // appear. The later trace and row 5 leave nothing.
    EXPECT_EQ(capture.Text(), level == 2 ? "\r[4]write 16384->0\n" : "\r[4]") << level;
  }
}

// The row counter, where the messages reach a person, and nothing of it
// where they do not (then a message after it needs no line break first).
TEST(WriterProgress, CountsOnlyWhereTheCounterIsShown) {
  pic::Writer w;
  w.reporter = &PrintingReporter();
  for (bool shown : {true, false}) {
    w.progress = shown;
    test::CaptureMessages capture;
    {
      // The subject's scope ends before the text is compared. With the counter shown, its end
      // supplies the line break after [1], just as the error message puts one after [0].
      MessageSubject about("a.bmp");
      pic::Progress(w, 0);
      PrintAbout("%s", kSeekError);
      pic::Progress(w, 1);
    }
    EXPECT_EQ(capture.Text(), (shown ? "\r[0]\n" : "") + test::Sjis("a.bmp: シーク・エラー\n") + (shown ? "\r[1]\n" : ""))
        << shown;
  }
}

// The flag alone decides, with the same writer and reporter in both rounds.
TEST(WriterTrace, PrintsOnlyWhereTheWriterTraces) {
  pic::Writer w;
  w.reporter = &PrintingReporter();
  for (bool trace : {false, true}) {
    w.trace = trace;
    test::CaptureMessages capture;
    pic::Trace(w, MessageId::kTraceFetch, 7);
    EXPECT_EQ(capture.Text(), trace ? "<7>\n" : "") << trace;
  }
}

}  // namespace
}  // namespace tovix
