// Fuzzes the command-line splitter: its tokens against a reference of the quoting
// rules (blanks only between tokens, either quote, no escapes, the 999-token limit),
// the layout of the result (one block, tokens back to back), and the round trip of a
// token list through quoting.
#include <ky/str_parse.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace {

using Tokens = std::vector<std::string>;

// Tokens of the rules, or nullopt where the call must fail with the separator code.
std::optional<Tokens> reference_split(const std::string &cmd) {
  Tokens out;
  size_t i = 0;
  while (i < cmd.size()) {
    if (cmd[i] == ' ') {
      ++i;
      continue;
    }
    if (cmd[i] == '"' || cmd[i] == '\'') {
      size_t close = cmd.find(cmd[i], i + 1);
      if (close == std::string::npos) return std::nullopt;
      out.push_back(cmd.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      size_t end = std::min(cmd.find(' ', i), cmd.size());
      out.push_back(cmd.substr(i, end - i));
      i = end;
    }
    if (out.size() >= 1000) return std::nullopt;
  }
  return out;
}

std::optional<Tokens> split(const std::string &cmd) {
  char **argv = reinterpret_cast<char **>(0x1);
  unsigned argc = 12345;
  int rc = ky_str_split_cmdline(cmd.c_str(), &argv, &argc);
  if (rc != 0) {
    FUZZ_CHECK(rc == KY_E_TOKEN_SEPARATOR);
    FUZZ_CHECK(argv == nullptr && argc == 0);
    return std::nullopt;
  }
  Tokens out;
  if (argc == 0) {
    FUZZ_CHECK(argv == nullptr);
    return out;
  }
  // One block: each token starts right after the previous one's NUL.
  for (unsigned k = 0; k < argc; ++k) {
    if (k) FUZZ_CHECK(argv[k] == argv[k - 1] + std::strlen(argv[k - 1]) + 1);
    out.emplace_back(argv[k]);
  }
  ky_str_free_split(argv);
  return out;
}

// A command that splits back into the tokens, or nullopt when one cannot be written
// (a token with both quotes and a blank, or with both quotes at its start).
std::optional<std::string> quote(const Tokens &tokens) {
  std::string cmd;
  for (const std::string &t : tokens) {
    bool plain = !t.empty() && t.find(' ') == std::string::npos && t[0] != '"' && t[0] != '\'';
    if (plain) {
      cmd += t + ' ';
      continue;
    }
    char q = t.find('"') == std::string::npos ? '"' : t.find('\'') == std::string::npos ? '\'' : 0;
    if (!q) return std::nullopt;
    cmd += q + t + q + ' ';
  }
  return cmd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  std::string cmd = in.text();
  std::optional<Tokens> want = reference_split(cmd);
  std::optional<Tokens> got = split(cmd);
  FUZZ_CHECK(got.has_value() == want.has_value());
  if (got) FUZZ_CHECK(*got == *want);

  // The remaining fields as tokens: quoted into a command, they split back unchanged.
  Tokens tokens;
  while (!in.empty() && tokens.size() < 999) tokens.push_back(in.text());
  if (std::optional<std::string> line = quote(tokens)) {
    std::optional<Tokens> back = split(*line);
    FUZZ_CHECK(back && *back == tokens);
  }

  unsigned argc = 0;
  char **argv = nullptr;
  FUZZ_CHECK(ky_str_split_cmdline(nullptr, &argv, &argc) == EINVAL);
  FUZZ_CHECK(ky_str_split_cmdline(cmd.c_str(), nullptr, &argc) == EINVAL);
  FUZZ_CHECK(ky_str_split_cmdline(cmd.c_str(), &argv, nullptr) == EINVAL);
  return 0;
}
