// The stand-in's resource calls over the program's compiled resources, loaded from the
// .res file the build made: lookups by number, misses and the icon and dialog data.
#include <standin/win32_control.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The compiled resources are loaded once, before the first test of the suite, and every test here
// then looks them up without loading anything itself.
class ResourceReader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(KyStandinUseResourceFile(SETUP_RES_FILE)); }
};

// A failed lookup becomes the text "missing", so it shows up as a readable mismatch in the
// comparison and LockResource is not reached. The length comes from SizeofResource because payload
// bytes may include zeros, which would cut off a string built from the pointer alone.
std::string bytes_of(UINT number) {
  HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCEW(number), RT_RCDATA);
  if (!r) return "missing";
  const char *p = static_cast<const char *>(LockResource(LoadResource(nullptr, r)));
  return std::string(p, SizeofResource(nullptr, r));
}

std::string read_file(const char *path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(ResourceReader, PayloadsComeBackByNumber) {
  EXPECT_EQ(bytes_of(130), read_file(SETUP_PAYLOAD_MSI_FILE));
  EXPECT_EQ(bytes_of(131), read_file(SETUP_PAYLOAD_VC2013_FILE));
  EXPECT_EQ(bytes_of(132), read_file(SETUP_PAYLOAD_VC2015_FILE));
  HMODULE self = GetModuleHandleW(nullptr);
  EXPECT_NE(self, nullptr);
  EXPECT_NE(FindResourceW(self, MAKEINTRESOURCEW(130), RT_RCDATA), nullptr);
  // The same lookup as the line above in its other spelling: "#130" is the string form of number
  // 130, and 10 is the value behind RT_RCDATA.
  EXPECT_NE(FindResourceW(nullptr, L"#130", MAKEINTRESOURCEW(10)), nullptr);
}

TEST_F(ResourceReader, MissesAreReportedAndNeverFound) {
  // Type and number must match together. 130 exists as RT_RCDATA but not as a dialog, 102 exists
  // as a dialog but not as RT_RCDATA, and 133 is one past the last payload.
  struct Case {
    UINT number;
    LPCWSTR type;
  } cases[] = {{133, RT_RCDATA}, {130, RT_DIALOG}, {102, RT_RCDATA}};
  for (const Case &c : cases) {
    // Clearing the error first proves that the code read below was set by this lookup and not left
    // by an earlier one.
    SetLastError(0);
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(c.number), c.type), nullptr) << c.number;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  }
  EXPECT_EQ(FindResourceW(nullptr, L"NOSUCH", RT_RCDATA), nullptr);
  EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(999)), nullptr);
  EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
}

TEST_F(ResourceReader, IconAndDialogsAreThere) {
  HICON a = LoadIconW(nullptr, MAKEINTRESOURCEW(128));
  EXPECT_NE(a, nullptr);
  // Loading the same icon twice must give the same handle, and a null module must mean the same
  // thing as the program's own module handle.
  EXPECT_EQ(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128)), a) << "a shared icon";
  for (UINT dialog : {102u, 129u}) {
    HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCEW(dialog), RT_DIALOG);
    ASSERT_NE(r, nullptr);
    const auto *t = static_cast<const BYTE *>(LockResource(LoadResource(nullptr, r)));
    // The second 16-bit word, low byte first, is 0xFFFF in an extended dialog template; the shift
    // binds tighter than the "or".
    EXPECT_EQ(t[2] | t[3] << 8, 0xFFFF) << "extended template";
  }
  EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_MANIFEST), nullptr);
  EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_VERSION), nullptr);
}

}  // namespace
