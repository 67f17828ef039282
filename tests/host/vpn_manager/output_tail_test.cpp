/*
 * Feeds OutputTail raw chunks of text and checks the lines it gives back: how they are joined and
 * split, how many are kept and how long one may get.
 */
#include "host/vpn_manager/output_tail.h"

#include <string>

#include <gtest/gtest.h>

namespace norvi::vpn {
namespace {

TEST(OutputTailTest, SplitsChunksIntoLines) {
    OutputTail tail;
    const std::string text = "first\r\nsec";
    tail.Append(text.data(), text.size());
    // Completes "sec" from the chunk before. The empty line is kept, and "third" is listed
    // although no newline has ended it.
    tail.Append("ond\n\nthird", 10);
    EXPECT_EQ(tail.Lines(), (std::vector<std::string>{"first", "second", "", "third"}));
}

TEST(OutputTailTest, KeepsOnlyTheLastLines) {
    OutputTail tail(3);
    for (int i = 1; i <= 5; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        tail.Append(line.data(), line.size());
    }
    EXPECT_EQ(tail.Lines(), (std::vector<std::string>{"line 3", "line 4", "line 5"}));
    tail.Append("partial", 7);  // an unfinished line counts as the newest
    EXPECT_EQ(tail.Lines(), (std::vector<std::string>{"line 4", "line 5", "partial"}));
    tail.Clear();
    EXPECT_TRUE(tail.Lines().empty());
}

TEST(OutputTailTest, CutsOverlongLines) {
    OutputTail tail;
    const std::string huge(OutputTail::kMaxLineBytes * 3, 'x');
    tail.Append(huge.data(), huge.size());
    // The newline ends the overlong line; its surplus bytes are dropped, not carried into a line
    // of their own.
    tail.Append("\nnext\n", 6);
    const auto lines = tail.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), OutputTail::kMaxLineBytes);
    EXPECT_EQ(lines[1], "next");
}

}  // namespace
}  // namespace norvi::vpn
