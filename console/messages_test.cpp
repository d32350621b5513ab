#include "console/messages.h"

#include <gtest/gtest.h>

#include "tests/test_util.h"

TEST(MessageFunctions, WriteExactBytes) {
  const struct {
    void (*print)(std::string_view);
    std::string_view msg;
    std::string expected;
  } cases[] = {
      {print_pink, "粉色", "\x1b[1;95m粉色\x1b[0m\n"},
      {print_light_pink, "浅粉", "\x1b[1;91m浅粉\x1b[0m\n"},
      {print_love, "爱", "\x1b[1;91m♥ 爱\x1b[0m\n"},
      {print_error, "请输入数字", "\x1b[1;91m✗ 请输入数字\x1b[0m\n"},
      {print_success, "好", "\x1b[1;92m✓ 好\x1b[0m\n"},
      {print_pink, "", "\x1b[1;95m\x1b[0m\n"},
      {print_pink, "a\nb", "\x1b[1;95ma\nb\x1b[0m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    CoutCapture out;
    c.print(c.msg);
    EXPECT_EQ(c.expected, out.text());
  }
}

TEST(PinkInput, ReturnsLineWithoutItsEndAndUntrimmed) {
  CinFeed in(" 2 \n\nlast");
  CoutCapture out;
  EXPECT_EQ(" 2 ", pink_input("请选择: "));
  EXPECT_EQ("", pink_input("请选择: "));
  EXPECT_EQ("last", pink_input("请选择: "));
  EXPECT_EQ("\x1b[1;95m请选择: \x1b[0m\x1b[1;95m请选择: \x1b[0m\x1b[1;95m请选择: \x1b[0m", out.text());
}

TEST(PinkInput, EndOfInputNamesItsCaller) {
  CinFeed in("");
  CoutCapture out;
  try {
    pink_input("? ");
    FAIL() << "no EndOfInput";
  } catch (const EndOfInput& error) {
    ASSERT_EQ(2u, error.chain().size());
    EXPECT_EQ("pink_input", error.chain()[0].function);
    EXPECT_NE(std::string::npos, error.chain()[1].function.find("TestBody"));
  }
}
