// The help text: its exact shape, which the window shows unchanged (the window side
// is checked by the program's black-box suite).
#include "KelvoryDrovikHelpDlg.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HelpText, Is455CharactersInEighteenLines) {
  std::wstring text = g_szHelpText;
  EXPECT_EQ(text.size(), 455u);
  EXPECT_EQ(text.rfind(L"\r\n\r\n    Installation options:", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 21), L"Displays this message");
  size_t breaks = 0;
  for (size_t at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", at + 2)) ++breaks;
  EXPECT_EQ(breaks, 17u);
  EXPECT_EQ(text.find(L'\n'), text.find(L"\r\n") + 1) << "every line break is CR LF";
}

}  // namespace
