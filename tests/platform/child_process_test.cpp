/*
 * Runs standard Unix programs as children through platform::ChildProcess: cat echoes a large
 * stream, sh prints an argument and exits with a chosen code, and sleep and true stand in for a
 * silent child and one that has already gone. Each test starts the child, moves bytes under
 * deadlines, then finishes or kills it, checking the exit code or that a transfer failed instead
 * of blocking.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/child_process.hpp"

namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, TalksOverItsStandardInputAndOutput) {
  std::error_code error;
  auto child = platform::ChildProcess::start("/bin/cat", {}, error);
  ASSERT_TRUE(child) << error.message();
  std::vector<std::uint8_t> sent(200000);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
  // Larger than the channel's buffers: written in pieces while cat echoes.
  std::vector<std::uint8_t> received(sent.size());
  // Reading each 10000-byte piece back before writing the next keeps cat's output pipe from
  // filling and stalling both sides; 20 rounds cover the 200000 bytes.
  for (std::size_t at = 0; at < sent.size(); at += 10000) {
    ASSERT_TRUE(child->write_all(std::span(sent).subspan(at, 10000), 5s));
    ASSERT_TRUE(child->read_exact(std::span(received).subspan(at, 10000), 5s));
  }
  EXPECT_EQ(received, sent);
  EXPECT_EQ(child->finish(5s), 0);
}

TEST(ChildProcess, ArgumentsAndExitCodeTravel) {
  std::error_code error;
  // "sh" fills $0, so "a b" arrives whole as $1, and printf adds no newline, which leaves exactly
  // 3 bytes to read.
  auto child = platform::ChildProcess::start("/bin/sh", {"-c", "printf '%s' \"$1\"; exit 7", "sh", "a b"}, error);
  ASSERT_TRUE(child) << error.message();
  std::vector<std::uint8_t> text(3);
  ASSERT_TRUE(child->read_exact(text, 5s));
  EXPECT_EQ(std::string(text.begin(), text.end()), "a b");
  EXPECT_EQ(child->finish(5s), 7);
}

TEST(ChildProcess, DeadOrSilentChildrenFailTransfersInsteadOfBlocking) {
  std::error_code error;
  auto silent = platform::ChildProcess::start("/bin/sleep", {"30"}, error);
  ASSERT_TRUE(silent) << error.message();
  std::vector<std::uint8_t> byte(1);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(silent->read_exact(byte, 100ms));
  // The 5 s bound shows the 100 ms deadline ended the read, not the child's 30 s sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  silent->kill();
  EXPECT_FALSE(silent->is_started());

  auto gone = platform::ChildProcess::start("/bin/true", {}, error);
  ASSERT_TRUE(gone) << error.message();
  EXPECT_FALSE(gone->read_exact(byte, 5s));  // end of output
  // Writing to a child that has gone fails (and raises no SIGPIPE).
  std::vector<std::uint8_t> block(1 << 20);
  EXPECT_FALSE(gone->write_all(block, 5s));
}

TEST(ChildProcess, MissingProgramIsAnError) {
  std::error_code error;
  EXPECT_FALSE(platform::ChildProcess::start("/nonexistent/program", {}, error));
  EXPECT_TRUE(error);
}

}  // namespace
