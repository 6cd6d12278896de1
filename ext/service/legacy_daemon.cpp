// The older Win32::Daemon of the service module: runs a Ruby object as a service.
#include "legacy_daemon.h"

void legacy_daemon_define_methods(VALUE, VALUE) {}
void legacy_daemon_init_lock(void) {}
void legacy_daemon_define_constants(VALUE) {}
