// Fuzzes the setup program's four switch scanners on argument vectors built from the
// fuzz input, against references of their rules: whole-argument matching on an ASCII
// upper-cased copy, first-match decisions, operands stored as typed, and the quoted
// installer property items.
#include "SwitchScanners.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_wide.h"

namespace {

CKelvoryDrovikSetupApp *g_app;
std::wstring g_default_log_path;
std::filesystem::path g_root;

std::wstring upper_ascii(const std::wstring &s) {
  std::wstring out = s;
  for (wchar_t &c : out)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return out;
}

// Index of the first argument from 1 on that equals one of the switches, or 0.
size_t first_switch(const std::vector<std::wstring> &args, std::initializer_list<const wchar_t *> switches) {
  for (size_t i = 1; i < args.size(); ++i)
    for (const wchar_t *sw : switches)
      if (upper_ascii(args[i]) == sw) return i;
  return 0;
}

struct Settings {
  bool help = false, extract = false, log = false, msi = false;
  std::wstring log_path, extract_dir, properties;
};

Settings reference_scan(const std::vector<std::wstring> &args, const std::wstring &default_log) {
  Settings s;
  s.log_path = default_log;
  s.help = first_switch(args, {L"/?", L"-?"}) != 0;

  size_t e = first_switch(args, {L"/EXTRACT", L"-EXTRACT"});
  if (e && e + 1 < args.size()) {
    s.extract = true;
    s.extract_dir = args[e + 1];
    if (s.extract_dir.empty() || s.extract_dir.back() != L'\\') s.extract_dir += L'\\';
  }

  size_t l = first_switch(args, {L"/NOLOG", L"-NOLOG", L"/LOG", L"-LOG"});
  if (!l) {
    s.log = true;
  } else if (upper_ascii(args[l]).find(L"NOLOG") == std::wstring::npos && l + 1 < args.size()) {
    s.log = true;
    s.log_path = args[l + 1];
  }

  size_t m = first_switch(args, {L"/MSICL", L"-MSICL"});
  s.msi = m != 0;
  for (size_t k = m + 1; m && k < args.size(); ++k) {
    const std::wstring &a = args[k];
    if (!a.empty() && (a[0] == L'/' || a[0] == L'-')) break;
    size_t eq = a.find(L'=');
    if (eq == std::wstring::npos) continue;
    s.properties += L" " + a.substr(0, eq + 1) + L"\"" + a.substr(eq + 1) + L"\"";
  }
  return s;
}

void remove_root() { std::filesystem::remove_all(g_root); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The application object creates its log folder under the temporary folder: keep
  // that inside a private drive root, removed at exit.
  char tmpl[] = "/tmp/setup_switches_fuzz.XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  g_root = tmpl;
  std::atexit(remove_root);
  std::filesystem::create_directories(g_root / "Temp");
  setenv("KY_WIN32_ROOT", tmpl, 1);
  setenv("TMP", "C:\\Temp\\", 1);
  g_app = new CKelvoryDrovikSetupApp;
  g_default_log_path = g_app->m_strLogPath.GetString();
  FUZZ_CHECK(!g_default_log_path.empty());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  std::vector<std::wstring> args;
  while (!in.empty() && args.size() < 64)
    args.push_back(widen_with_words(in.text(), {L"/?", L"-?", L"/EXTRACT", L"-extract", L"/LOG", L"-Log",
                                                L"/NOLOG", L"-nolog", L"/MSICL", L"-MsiCl", L"=", L"\\"}));
  if (args.empty()) args.emplace_back(L"setup.exe");
  std::vector<LPWSTR> argv;
  for (std::wstring &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());

  g_app->m_strLogPath = g_default_log_path.c_str();
  g_app->m_strExtractDir.Empty();
  g_app->m_strMsiProperties.Empty();
  Settings want = reference_scan(args, g_default_log_path);

  FUZZ_CHECK(!!HasHelpSwitch(argc, argv.data()) == want.help);
  FUZZ_CHECK(!!ParseExtractSwitch(g_app, argc, argv.data()) == want.extract);
  FUZZ_CHECK(want.extract_dir == g_app->m_strExtractDir.GetString());
  FUZZ_CHECK(!!ParseLogSwitches(g_app, argc, argv.data()) == want.log);
  FUZZ_CHECK(want.log_path == g_app->m_strLogPath.GetString());
  FUZZ_CHECK(!!ParseMsiPropertySwitch(g_app, argc, argv.data()) == want.msi);
  FUZZ_CHECK(want.properties == g_app->m_strMsiProperties.GetString());
  // The scanners read the vector only.
  for (size_t i = 0; i < args.size(); ++i) FUZZ_CHECK(argv[i] == args[i].data());
  return 0;
}
