// Settings of the stand-in that tests steer: failing calls, where the window record
// goes and the input script. Taken from the environment on first use; the steering
// module replaces them.
#pragma once

#include <optional>
#include <string>

namespace win32 {

bool should_fail(const char *call);
void set_failing_calls(const char *names);

// Appends one line to the window record, if there is one.
void record_line(const std::string &line);
void set_record_path(const char *path);

// The script for the next modal dialog, once; none when it was taken already.
std::optional<std::string> take_ui_script();
void set_ui_script(const char *script);

}  // namespace win32
