// Fuzzes the signal-name look-up: any text against a reference of the Linux table
// (case-blind, whole text, with or without "SIG", the two further names), any number
// against the table's names, and the trip name -> number -> name -> number.
#include <ky/crash.h>

#include <strings.h>

#include <cstring>
#include <string>

#include "fuzz_check.h"

namespace {

struct Entry {
  int number;
  const char *name;
  const char *further;
};

constexpr Entry kTable[] = {
    {1, "SIGHUP", nullptr},     {2, "SIGINT", nullptr},    {3, "SIGQUIT", nullptr},  {4, "SIGILL", nullptr},
    {5, "SIGTRAP", nullptr},    {6, "SIGABRT", "SIGIOT"},  {7, "SIGBUS", nullptr},   {8, "SIGFPE", nullptr},
    {9, "SIGKILL", nullptr},    {10, "SIGUSR1", nullptr},  {11, "SIGSEGV", nullptr}, {12, "SIGUSR2", nullptr},
    {13, "SIGPIPE", nullptr},   {14, "SIGALRM", nullptr},  {15, "SIGTERM", nullptr}, {17, "SIGCHLD", nullptr},
    {18, "SIGCONT", nullptr},   {19, "SIGSTOP", nullptr},  {20, "SIGTSTP", nullptr}, {21, "SIGTTIN", nullptr},
    {22, "SIGTTOU", nullptr},   {23, "SIGURG", nullptr},   {24, "SIGXCPU", nullptr}, {25, "SIGXFSZ", nullptr},
    {26, "SIGVTALRM", nullptr}, {27, "SIGPROF", nullptr},  {28, "SIGWINCH", nullptr}, {29, "SIGPOLL", "SIGIO"},
    {31, "SIGSYS", nullptr},
};

bool names_match(const char *name, const std::string &text) {
  if (!name) return false;
  return strcasecmp(name, text.c_str()) == 0 || strcasecmp(name + 3, text.c_str()) == 0;
}

int reference_number(const std::string &text) {
  for (const Entry &e : kTable)
    if (names_match(e.name, text) || names_match(e.further, text)) return e.number;
  return -1;
}

const char *reference_name(int number) {
  for (const Entry &e : kTable)
    if (e.number == number) return e.name;
  return "UNKNOWN SIGNAL";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size >= sizeof(int)) {
    int number;
    std::memcpy(&number, data, sizeof number);
    FUZZ_CHECK(std::strcmp(ky_signal_name(number), reference_name(number)) == 0);
    FUZZ_CHECK(std::strcmp(ky_signal_name(number & 63), reference_name(number & 63)) == 0);
  }
  std::string text(reinterpret_cast<const char *>(data), size);
  text.resize(std::strlen(text.c_str()));
  int number = ky_signal_number(text.c_str());
  FUZZ_CHECK(number == reference_number(text));
  if (number < 0) return 0;
  // A name that was found names its number, and that name finds the number again.
  const char *name = ky_signal_name(number);
  FUZZ_CHECK(std::strcmp(name, "UNKNOWN SIGNAL") != 0);
  FUZZ_CHECK(ky_signal_number(name) == number && ky_signal_number(name + 3) == number);
  return 0;
}
