#include "input_gate.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kelmora_pty::detail {
namespace {

// A non-blocking pipe stands in for the terminal: what the gate writes straight in can
// be read back from its other end, and `queued` records what went to the loop instead.
class InputGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    terminal_out_ = UniqueFd(fds[0]);
    gate_.emplace(UniqueFd(fds[1]));
  }

  bool write(std::string_view bytes) {
    return gate_->write(bytes, [&](std::string_view rest) {
      queued.emplace_back(rest);
      return loop_alive;
    });
  }
  bool resize() {
    return gate_->resize([&] {
      queued.emplace_back("<resize>");
      return loop_alive;
    });
  }
  std::string in_terminal() {
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::read(terminal_out_.get(), buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  std::optional<InputGate> gate_;
  UniqueFd terminal_out_;
  std::vector<std::string> queued;
  bool loop_alive = true;
};

TEST_F(InputGateTest, InputGoesStraightInOnlyWhileNothingSentBeforeItWaits) {
  ASSERT_TRUE(write("ab"));
  EXPECT_EQ(in_terminal(), "ab");
  EXPECT_TRUE(queued.empty());

  // More than the pipe holds: the rest goes to the loop, and so does what follows it
  // until the writer thread reports every queued byte written.
  const std::string paste(200000, 'p');
  ASSERT_TRUE(write(paste));
  const std::string head = in_terminal();
  ASSERT_LT(head.size(), paste.size());
  ASSERT_TRUE(write("k"));
  ASSERT_EQ(queued, (std::vector<std::string>{paste.substr(head.size()), "k"}));
  gate_->written(paste.size() - head.size());
  ASSERT_TRUE(write("l"));
  EXPECT_EQ(queued.size(), 3u) << "the key after the paste is still on its way";
  gate_->written(2);
  ASSERT_TRUE(write("m"));
  EXPECT_EQ(queued.size(), 3u);
  EXPECT_EQ(in_terminal(), "m");
}

TEST_F(InputGateTest, InputAfterAResizeWaitsUntilTheLoopAppliedIt) {
  ASSERT_TRUE(resize());
  ASSERT_TRUE(write("x"));
  EXPECT_EQ(queued, (std::vector<std::string>{"<resize>", "x"}));
  gate_->resize_applied();
  gate_->written(1);
  ASSERT_TRUE(write("y"));
  EXPECT_EQ(in_terminal(), "y");
}

TEST_F(InputGateTest, AClosedGateSendsEverythingToTheLoopAndReportsItsRefusal) {
  gate_->close();
  ASSERT_TRUE(write("x"));
  EXPECT_EQ(queued, (std::vector<std::string>{"x"}));
  EXPECT_EQ(in_terminal(), "");
  loop_alive = false;
  EXPECT_FALSE(write("y"));
  EXPECT_FALSE(resize());
  EXPECT_EQ(queued, (std::vector<std::string>{"x", "y", "<resize>"}));
}

}  // namespace
}  // namespace kelmora_pty::detail
