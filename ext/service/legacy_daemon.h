// The older Win32::Daemon of the service module. Init_service binds it in the order the
// module's load sequence requires, so the pieces are separate calls.
#ifndef KY_EXT_SERVICE_LEGACY_DAEMON_H
#define KY_EXT_SERVICE_LEGACY_DAEMON_H

#include <ruby.h>

// Allocator and the instance methods mainloop, state, running?. daemon_error is
// Win32::DaemonError, raised by mainloop for failures on the native service threads.
void legacy_daemon_define_methods(VALUE daemon_class, VALUE daemon_error);
// The control-code lock, initialised once per process.
void legacy_daemon_init_lock(void);
// The state constants of Win32::Daemon (VERSION is defined by Init_service itself).
void legacy_daemon_define_constants(VALUE daemon_class);

#endif
