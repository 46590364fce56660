/*
 * Checks the slicing rule by itself, then the writer against real pipes in the states a reader can
 * leave them: read, full and closed. The fixture makes one pipe for the output and one for the
 * stop, and each test builds its own writer on them. Time bounds are loose above, so that a slow
 * machine does not fail them.
 */
#include "cmd/watch/io/line_output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "lib/ticker.h"

namespace emu {
namespace {

TEST(NextSliceLength, IsAtMostPipeBufAndEndsAtALineEndWhenOneFallsWithin) {
  const std::string longLine(PIPE_BUF + 10, 'x');
  // The first newline is at index 100 and the next at PIPE_BUF + 101, past the limit, so the slice
  // is 101 bytes.
  const std::string lines = std::string(100, 'a') + "\n" + std::string(PIPE_BUF, 'b') + "\n";
  struct Case {
    std::string text;
    std::size_t want;
  };
  const Case cases[] = {
      {"one\ntwo\n", 8},
      {std::string(PIPE_BUF, 'x'), PIPE_BUF},
      {longLine, PIPE_BUF},
      {lines, 101},
  };
  for (const Case& c : cases) EXPECT_EQ(nextSliceLength(c.text), c.want) << c.text.size();
}

// A pipe standing for standard output, and one for the stop wake fd.
class LineOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(out_, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(stop_, O_CLOEXEC | O_NONBLOCK), 0);
  }
  void TearDown() override {
    for (int fd : {out_[0], out_[1], stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Fills the pipe as a reader that stopped reading leaves it.
  void fillOutput() {
    // The flag is put back after filling, so that the writer meets a blocking descriptor: a write
    // made without polling first would hang the test.
    int flags = fcntl(out_[1], F_GETFL);
    fcntl(out_[1], F_SETFL, flags | O_NONBLOCK);
    const std::string block(PIPE_BUF, 'f');
    while (::write(out_[1], block.data(), block.size()) > 0) {
    }
    fcntl(out_[1], F_SETFL, flags);
  }
  Duration elapsedSince(Duration start) const { return monotonicNow() - start; }

  int out_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
};

TEST_F(LineOutputTest, WritesWhatTheReaderTakes) {
  LineOutput output(out_[1], stop_[0]);
  EXPECT_EQ(output.write("one\ntwo\n", monotonicNow() + kSecond), LineOutput::Result::kWritten);
  char got[16] = {};
  EXPECT_EQ(::read(out_[0], got, sizeof got), 8);
  EXPECT_EQ(std::string(got, 8), "one\ntwo\n");
  EXPECT_EQ(output.droppedLines(), 0);
}

TEST_F(LineOutputTest, AnUnreadOutputDropsTheLinesAtTheDeadlineAndCountsThem) {
  fillOutput();
  LineOutput output(out_[1], stop_[0]);
  Duration start = monotonicNow();
  EXPECT_EQ(output.write("a\nb\nc\n", start + 100 * kMillisecond), LineOutput::Result::kDropped);
  EXPECT_GE(elapsedSince(start), 90 * kMillisecond) << "gave up before its deadline";
  EXPECT_LT(elapsedSince(start), 5 * kSecond);
  // With its deadline at `start`, already past, the poll gets a timeout of 0 and the line is
  // dropped at once; it brings the count from 3 to 4.
  EXPECT_EQ(output.write("d\n", start), LineOutput::Result::kDropped) << "a past deadline waits";
  EXPECT_EQ(output.droppedLines(), 4);
}

TEST_F(LineOutputTest, AStopEndsTheWaitAtOnce) {
  fillOutput();
  // The byte is never read, so the stop is already pending when the wait begins.
  ASSERT_EQ(::write(stop_[1], "s", 1), 1);
  LineOutput output(out_[1], stop_[0]);
  Duration start = monotonicNow();
  EXPECT_EQ(output.write("a\nb\n", start + 60 * kSecond), LineOutput::Result::kDropped);
  EXPECT_LT(elapsedSince(start), 5 * kSecond) << "the stop did not end the wait";
  EXPECT_EQ(output.droppedLines(), 2);
}

TEST_F(LineOutputTest, AReaderThatHasGoneIsToldApart) {
  ::close(out_[0]);
  // Keeps TearDown from closing the same number twice.
  out_[0] = -1;
  struct sigaction ignore {
  }, before{};
  // By default SIGPIPE would kill the test process; ignored, it lets the write fail with EPIPE,
  // which becomes kGone.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  LineOutput output(out_[1], stop_[0]);
  EXPECT_EQ(output.write("a\n", monotonicNow() + kSecond), LineOutput::Result::kGone);
  sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace
}  // namespace emu
