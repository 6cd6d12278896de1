// The resources carried by the built program, read back from its executable file with
// binutils and parsed here on their own, independently of the stand-in's reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads two bytes, low byte first, so 09 04 gives 0x0409. Each char passes through uint8_t because
// a signed char such as 0xFF would otherwise widen to -1 and overwrite the other byte. There is no
// range check: the caller must keep at + 1 inside the string.
uint16_t u16(const std::string &b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
// The upper half is widened before the shift; as a promoted int, a value of 0x8000 or more would
// not fit after moving up 16 bits.
uint32_t u32(const std::string &b, size_t at) { return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16; }

// Widens ASCII to UTF-16 little-endian by adding a zero after each character. No terminator is
// added, so the result can also be used to search for text inside a longer string.
std::string utf16(const std::string &ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

struct Resource {
  uint16_t language;
  std::string data;
};

// (type, number) -> resource, for numbered types and names.
std::map<std::pair<int, int>, Resource> parse_res(const std::string &b) {
  // Walks the .res records one after another. Each starts with the data size and header size, then
  // the type and the name, then fixed fields including the language, and the data follows the
  // header. 32 bytes is the smallest header, so the loop stops when less than that is left.
  std::map<std::pair<int, int>, Resource> out;
  size_t p = 0;
  while (p + 32 <= b.size()) {
    uint32_t data_size = u32(b, p), header_size = u32(b, p + 4);
    size_t f = p + 8;
    int ids[2];
    for (int &id : ids) {
      // The word 0xFFFF announces a number in the next word. Anything else is the start of a
      // zero-terminated UTF-16 name, which is stepped over and stored as -1, so records with the
      // same number and a text name or type share a key and the last one stays.
      if (u16(b, f) == 0xFFFF) {
        id = u16(b, f + 2);
        f += 4;
      } else {
        id = -1;
        while (u16(b, f)) f += 2;
        f += 2;
      }
    }
    // Rounds up to a multiple of four, where the fixed fields begin: 14 becomes 16, and 16 stays
    // 16. The language then lies 6 bytes in, after a 4-byte data version and 2 bytes of memory
    // flags.
    f = (f + 3) & ~size_t(3);
    uint16_t lang = u16(b, f + 6);
    // Records without data are left out, such as the empty one that opens a 32-bit .res file.
    if (data_size) out[{ids[0], ids[1]}] = Resource{lang, b.substr(p + header_size, data_size)};
    p += header_size + data_size;
    // The data size does not count the padding after the data. With a 32-byte header and 5 bytes
    // of data, p moves from 0 to 37 and then to 40, where the next record starts.
    p = (p + 3) & ~size_t(3);
  }
  return out;
}

class ProgramResources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test programs that run at the same time from overwriting
    // each other's dump.
    fs::path out = fs::temp_directory_path() / ("ky-rsrc-" + std::to_string(getpid()) + ".res");
    // objcopy rewrites its input when no output file is named, so a throwaway ".elf" copy is given
    // to keep the program under test unchanged. The dumped .rsrc section must itself hold .res
    // records, since parse_res reads it directly.
    std::string cmd = std::string("objcopy --dump-section .rsrc=") + out.string() + " " + SETUP_PROGRAM + " " +
                      out.string() + ".elf";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    res_ = new std::map<std::pair<int, int>, Resource>(parse_res(read_file(out)));
    fs::remove(out);
    fs::remove(out.string() + ".elf");
  }
  static void TearDownTestSuite() { delete res_; }
  // An absent resource gives a reference to one static empty string, so the result can be held by
  // reference and size checks or searches on it fail cleanly.
  static const std::string &data(int type, int number) {
    static const std::string none;
    auto it = res_->find({type, number});
    return it == res_->end() ? none : it->second.data;
  }
  static std::map<std::pair<int, int>, Resource> *res_;
};

std::map<std::pair<int, int>, Resource> *ProgramResources::res_ = nullptr;

// The standard Win32 type numbers, spelled out because this test does not include windows.h.
constexpr int RT_ICON = 3, RT_DIALOG = 5, RT_RCDATA = 10, RT_GROUP_ICON = 14, RT_VERSION = 16, RT_MANIFEST = 24;

TEST_F(ProgramResources, AllAreUsEnglish) {
  ASSERT_FALSE(res_->empty());
  for (auto &[key, r] : *res_) EXPECT_EQ(r.language, 1033) << key.first << "/" << key.second;
}

TEST_F(ProgramResources, PayloadsAreTheFilesByteForByte) {
  EXPECT_EQ(data(RT_RCDATA, 130), read_file(SETUP_PAYLOAD_MSI_FILE));
  EXPECT_EQ(data(RT_RCDATA, 131), read_file(SETUP_PAYLOAD_VC2013_FILE));
  EXPECT_EQ(data(RT_RCDATA, 132), read_file(SETUP_PAYLOAD_VC2015_FILE));
  EXPECT_NE(data(RT_RCDATA, 131), data(RT_RCDATA, 132));
}

TEST_F(ProgramResources, DialogTemplatesHaveTheirStylesAndControls) {
  // Both styles combine popup, visible, caption, modal frame, fixed system font and set-font bits.
  // Dialog 129 adds 0x00080000, the system menu.
  struct Case {
    int number;
    uint32_t style;
    uint16_t cx, cy;
  } cases[] = {{102, 0x90C000C8, 320, 74}, {129, 0x90C800C8, 256, 205}};
  for (const Case &c : cases) {
    const std::string &d = data(RT_DIALOG, c.number);
    ASSERT_GT(d.size(), 64u) << c.number;
    EXPECT_EQ(u16(d, 0), 1);       // extended template
    EXPECT_EQ(u16(d, 2), 0xFFFF);
    EXPECT_EQ(u32(d, 4), 0u);      // help id
    EXPECT_EQ(u32(d, 8), 0x00040000u);
    EXPECT_EQ(u32(d, 12), c.style);
    EXPECT_EQ(u16(d, 16), 2);      // controls
    EXPECT_EQ(u16(d, 18), 0);
    EXPECT_EQ(u16(d, 20), 0);
    EXPECT_EQ(u16(d, 22), c.cx);
    EXPECT_EQ(u16(d, 24), c.cy);
    // An absent menu and a default class take one zero word each, which is why the caption starts
    // at the fixed offset 30.
    EXPECT_EQ(u16(d, 26), 0);      // no menu
    EXPECT_EQ(u16(d, 28), 0);      // default class
    // Including the two-byte terminator makes this match the whole caption and not just its
    // beginning. The 28 characters take 56 bytes plus 2, so the font block starts at 30 + 58 = 88.
    std::string caption = utf16("Tolvane Kelvory Drovik Setup") + std::string(2, '\0');
    EXPECT_EQ(d.substr(30, caption.size()), caption);
    size_t font = 30 + caption.size();
    EXPECT_EQ(u16(d, font), 8);
    EXPECT_EQ(u16(d, font + 2), 0);
    EXPECT_EQ(static_cast<uint8_t>(d[font + 4]), 0);
    EXPECT_EQ(static_cast<uint8_t>(d[font + 5]), 1);
    EXPECT_EQ(d.substr(font + 6, 24), utf16("MS Shell Dlg"));
  }
  const std::string &progress = data(RT_DIALOG, 102);
  EXPECT_NE(progress.find(utf16("MSCTLS_PROGRESS32")), std::string::npos);
  // style WS_CHILD|WS_BORDER (not visible), ex-style WS_EX_CLIENTEDGE, id 1001
  std::string item(12, '\0');
  uint32_t words[] = {0, 0x200, 0x40800000};
  // Writes each word low byte first, as the template stores it: 0x200 becomes 00 02 00 00. The
  // words are help id, extended style and style, in the order that opens an extended dialog item.
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k) item[i * 4 + k] = static_cast<char>(words[i] >> (8 * k));
  EXPECT_NE(progress.find(item), std::string::npos);
  EXPECT_NE(data(RT_DIALOG, 129).find(utf16("OK")), std::string::npos);
}

TEST_F(ProgramResources, IconGroupHasSevenImages) {
  const std::string &g = data(RT_GROUP_ICON, 128);
  // A 6-byte header and seven 14-byte entries make 104 bytes, enough for every read in the loop
  // below.
  ASSERT_GE(g.size(), 6u + 7 * 14);
  EXPECT_EQ(u16(g, 4), 7);
  std::vector<std::pair<int, int>> images;
  for (int i = 0; i < 7; ++i) {
    size_t e = 6 + i * 14;
    // The width has only one byte, so 256 is stored as 0. The bit depth is at offset 6 of the
    // entry, and offset 12 holds the number of the RT_ICON resource with the image itself.
    int size = static_cast<uint8_t>(g[e]);
    images.push_back({size == 0 ? 256 : size, u16(g, e + 6)});
    EXPECT_FALSE(data(RT_ICON, u16(g, e + 12)).empty());
  }
  // The order of the images is compared too, so rearranging the icon file fails this test even if
  // no image is lost.
  EXPECT_EQ(images, (std::vector<std::pair<int, int>>{{48, 8}, {32, 8}, {16, 8}, {256, 32}, {48, 32}, {32, 32}, {16, 32}}));
}

TEST_F(ProgramResources, ManifestAsksForAdministratorAndCommonControls6) {
  const std::string &m = data(RT_MANIFEST, 1);
  // These are exact text matches: another attribute order or different spacing in the manifest
  // fails them even when the XML means the same.
  EXPECT_NE(m.find("level=\"requireAdministrator\" uiAccess=\"false\""), std::string::npos);
  EXPECT_NE(m.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" processorArchitecture=\"x86\""),
            std::string::npos);
  EXPECT_NE(m.find("publicKeyToken=\"6595b64144ccf1df\" language=\"*\""), std::string::npos);
  EXPECT_NE(m.find(">true</dpiAware>"), std::string::npos);
}

TEST_F(ProgramResources, VersionBlockHasFixedAndStringParts) {
  const std::string &v = data(RT_VERSION, 1);
  // The signature 0xFEEF04BD as stored, low byte first. It opens the fixed part, so the offsets
  // below count from wherever it is found.
  size_t fixed = v.find(std::string("\xBD\x04\xEF\xFE", 4));
  ASSERT_NE(fixed, std::string::npos);
  EXPECT_EQ(u32(v, fixed + 8), 0x00010000u);   // file version 1.0
  EXPECT_EQ(u32(v, fixed + 12), 0x00000001u);  // .0.1
  EXPECT_EQ(u32(v, fixed + 16), 0x00010000u);  // product version
  EXPECT_EQ(u32(v, fixed + 20), 0x00000001u);
  // The mask declares six flag bits as meaningful, and the zero after it says that none of them is
  // set.
  EXPECT_EQ(u32(v, fixed + 24), 0x3Fu);
  EXPECT_EQ(u32(v, fixed + 28), 0u);
  EXPECT_EQ(u32(v, fixed + 32), 0x00040004u);
  EXPECT_EQ(u32(v, fixed + 36), 1u);
  EXPECT_EQ(u32(v, fixed + 40), 0u);
  for (const char *text : {"040904B0", "Tolvane Kelvory Drovik Setup Executable", "TolvaneKelvoryDrovikSetup.exe",
                           "Tolvane Kelvory Drovik", "1.5.0.0", "Translation"})
    EXPECT_NE(v.find(utf16(text)), std::string::npos) << text;
  // The translation pair, language 0x0409 and code page 0x04B0, must agree with the string table
  // name "040904B0".
  EXPECT_NE(v.find(std::string("\x09\x04\xB0\x04", 4)), std::string::npos);
}

}  // namespace
