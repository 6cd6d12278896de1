// The system's message texts, English, each ending in CR LF as on Windows, for the codes
// the kit meets; tests may add texts of their own. FormatMessageA hands them out.
#include "svc_internal.h"

#include <cstring>

namespace {

// ERROR_NO_WORK_DONE: the formatting produced nothing.
constexpr DWORD kNoWorkDone = 235;

// Pairs a code with a string literal, so the text lives as long as the program and is never freed.
struct MessageText {
  DWORD code;
  const char *text;
};

// Searched from the top and the first match wins, so a second entry for the same code would never
// be reached; otherwise the order does not matter. Texts are handed out exactly as stored,
// including the %1 and %2 in the ERROR_MR_MID_NOT_FOUND entry. The closing CR LF counts towards
// the returned length: "Access is denied." has 17 characters and gives 19.
constexpr MessageText kTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "Incorrect function.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_INVALID_DATA, "The data is invalid.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_BUFFER_OVERFLOW, "The file name is too long.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {ERROR_INVALID_LEVEL, "The system call level is not correct.\r\n"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
    {ERROR_MORE_DATA, "More data is available.\r\n"},
    {WAIT_TIMEOUT, "The wait operation timed out.\r\n"},
    {ERROR_INVALID_ADDRESS, "Attempt to access invalid address.\r\n"},
    {ERROR_MR_MID_NOT_FOUND,
     "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {ERROR_DEPENDENT_SERVICES_RUNNING,
     "A stop control has been sent to a service that other running services are dependent on.\r\n"},
    {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service.\r\n"},
    {ERROR_SERVICE_REQUEST_TIMEOUT,
     "The service did not respond to the start or control request in a timely fashion.\r\n"},
    {ERROR_SERVICE_NO_THREAD, "A thread could not be created for the service.\r\n"},
    {ERROR_SERVICE_DATABASE_LOCKED, "The service database is locked.\r\n"},
    {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running.\r\n"},
    {ERROR_INVALID_SERVICE_ACCOUNT,
     "The account name is invalid or does not exist, or the password is invalid for the account name "
     "specified.\r\n"},
    {ERROR_SERVICE_DISABLED,
     "The service cannot be started, either because it is disabled or because it has no enabled devices "
     "associated with it.\r\n"},
    {ERROR_CIRCULAR_DEPENDENCY, "Circular service dependency was specified.\r\n"},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service.\r\n"},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this time.\r\n"},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started.\r\n"},
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, "The service process could not connect to the service controller.\r\n"},
    {ERROR_EXCEPTION_IN_SERVICE, "An exception occurred in the service when handling the control request.\r\n"},
    {ERROR_DATABASE_DOES_NOT_EXIST, "The database specified does not exist.\r\n"},
    {ERROR_SERVICE_SPECIFIC_ERROR, "The service has returned a service-specific error code.\r\n"},
    {ERROR_PROCESS_ABORTED, "The process terminated unexpectedly.\r\n"},
    {ERROR_SERVICE_DEPENDENCY_FAIL, "The dependency service or group failed to start.\r\n"},
    {ERROR_SERVICE_LOGON_FAILED, "The service did not start due to a logon failure.\r\n"},
    {ERROR_SERVICE_START_HANG, "After starting, the service hung in a start-pending state.\r\n"},
    {ERROR_INVALID_SERVICE_LOCK, "The specified service database lock is invalid.\r\n"},
    {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion.\r\n"},
    {ERROR_SERVICE_EXISTS, "The specified service already exists.\r\n"},
    {ERROR_DUPLICATE_SERVICE_NAME,
     "The name is already in use as either a service name or a service display name.\r\n"},
    {ERROR_SERVICE_NOT_IN_EXE,
     "The executable program that this service is configured to run in does not implement the service.\r\n"},
    {RPC_S_SERVER_UNAVAILABLE, "The RPC server is unavailable.\r\n"},
    {ERROR_RESOURCE_LANG_NOT_FOUND,
     "The specified resource language ID cannot be found in the image file.\r\n"},
};

// The low 10 bits of a language id are the primary language; the sublanguage above them is
// ignored. 0x0409 masks to 0x09 and 0x0400 (LANG_USER_DEFAULT) to 0, so both pass, while 0x0407
// masks to 0x07 and is refused.
bool english(DWORD language) {
  DWORD primary = language & 0x3FFu;
  return primary == LANG_NEUTRAL || primary == LANG_ENGLISH;
}

// The result is borrowed, either from the state's extra_texts or from the static table, so callers
// copy it and do not free it. Null means the code has no text, which is a different answer from an
// empty text.
const char *system_text(const standin::Scm &s, DWORD code) {
  // Added texts are looked up first, so one for a code that is also in kTexts replaces the
  // built-in text, even when the added one is empty.
  auto extra = s.extra_texts.find(code);
  if (extra != s.extra_texts.end()) {
    return extra->second.c_str();
  }
  for (const MessageText &m : kTexts) {
    if (m.code == code) {
      return m.text;
    }
  }
  return nullptr;
}

}  // namespace

// A failure allocates nothing: the result 0 is the only answer, and in the allocating mode
// the caller's pointer is set to null (as Wine does). An empty text is a failure too, since
// its length cannot be told from one; it fails with ERROR_NO_WORK_DONE, Wine's code for it.
extern "C" DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                       LPSTR lpBuffer, DWORD nSize, va_list *Arguments) {
  (void)lpSource;
  (void)Arguments;
  standin::CallScope call("FormatMessageA");
  call.detail("flags=0x%x;code=%u;language=0x%x", dwFlags, dwMessageId, dwLanguageId);
  const bool allocate = (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
  // Done before any check, so every failure return below leaves the caller's pointer null. A null
  // lpBuffer is skipped here and refused with the parameter checks.
  if (allocate && lpBuffer != nullptr) {
    *reinterpret_cast<char **>(lpBuffer) = nullptr;
  }
  if (call.faulted()) {
    return 0;
  }
  // Width bits (FORMAT_MESSAGE_MAX_WIDTH_MASK) are not in this set, so a nonzero width is refused
  // too: 0x1200 and 0x1300 pass, 0x12FF does not.
  constexpr DWORD supported =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if ((dwFlags & ~supported) != 0 || !(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) ||
      !(dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS) || lpBuffer == nullptr) {
    call.fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Tested before the look-up, so an unknown code asked for in another language reports the
  // language error.
  if (!english(dwLanguageId)) {
    call.fail(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  const char *text = system_text(call.state(), dwMessageId);
  if (text == nullptr) {
    call.fail(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  size_t length = std::strlen(text);
  // No entry of kTexts is empty, so only an added text can get here.
  if (length == 0) {
    call.fail(kNoWorkDone);
    return 0;
  }
  if (allocate) {
    // In this mode nSize is a minimum, not a limit. For a text of 19 characters, nSize 0 gives 20
    // bytes and nSize 64 gives 64.
    size_t bytes = length + 1 > nSize ? length + 1 : nSize;
    auto *copy = static_cast<char *>(standin::local_alloc_raw(call.state(), bytes, true));
    if (copy == nullptr) {
      call.fail(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    // The extra byte is the NUL; the block has room for it because bytes is at least length + 1.
    std::memcpy(copy, text, length + 1);
    *reinterpret_cast<char **>(lpBuffer) = copy;
    // The text's length, not the block's size, even when nSize made the block larger.
    return static_cast<DWORD>(length);
  }
  // Equality fails as well, because the NUL needs a place: 19 characters do not fit in nSize 19
  // but do in 20. The text is never cut short, and the caller's buffer is left untouched on this
  // failure.
  if (nSize <= length) {
    call.fail(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpBuffer, text, length + 1);
  return static_cast<DWORD>(length);
}
