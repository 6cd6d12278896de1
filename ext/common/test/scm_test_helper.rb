# Shared set-up of the extension suites: minitest, the stand-in's steering module and a
# fresh simulated service database per test, with checks that nothing was left open.
require 'minitest/autorun'
require 'scm_control'

module ScmTestHelper
  # Windows error codes the suites use.
  ERROR_ACCESS_DENIED = 5
  ERROR_INVALID_HANDLE = 6
  ERROR_NOT_ENOUGH_MEMORY = 8
  ERROR_INSUFFICIENT_BUFFER = 122
  ERROR_MORE_DATA = 234
  ERROR_SERVICE_ALREADY_RUNNING = 1056
  ERROR_SERVICE_DOES_NOT_EXIST = 1060
  ERROR_SERVICE_NOT_ACTIVE = 1062
  ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063
  ERROR_SERVICE_MARKED_FOR_DELETE = 1072
  ERROR_SERVICE_EXISTS = 1073
  RPC_S_SERVER_UNAVAILABLE = 1722
  # A code the system has no text for.
  NO_TEXT_CODE = 0x2BAD

  TEXTS = {
    ERROR_ACCESS_DENIED => 'Access is denied.',
    ERROR_INVALID_HANDLE => 'The handle is invalid.',
    ERROR_NOT_ENOUGH_MEMORY => 'Not enough memory resources are available to process this command.',
    ERROR_INSUFFICIENT_BUFFER => 'The data area passed to a system call is too small.',
    ERROR_MORE_DATA => 'More data is available.',
    ERROR_SERVICE_ALREADY_RUNNING => 'An instance of the service is already running.',
    ERROR_SERVICE_DOES_NOT_EXIST => 'The specified service does not exist as an installed service.',
    ERROR_SERVICE_NOT_ACTIVE => 'The service has not been started.',
    ERROR_FAILED_SERVICE_CONTROLLER_CONNECT => 'The service process could not connect to the service controller.',
    ERROR_SERVICE_MARKED_FOR_DELETE => 'The specified service has been marked for deletion.',
    ERROR_SERVICE_EXISTS => 'The specified service already exists.',
    RPC_S_SERVER_UNAVAILABLE => 'The RPC server is unavailable.'
  }.freeze

  # Generous bound for waits on service threads; a loaded machine must not fail a test.
  WAIT_MS = 30_000

  def setup
    ScmControl.reset
    super
  end

  # Every handle and local block a call opened is released by the time it returns.
  def assert_nothing_left_open
    assert_equal 0, ScmControl.open_handles, 'service manager handles left open'
    assert_equal 0, ScmControl.local_allocs, 'LocalAlloc blocks left unfreed'
  end

  def calls_named(name)
    ScmControl.calls.select { |call| call[0] == name }
  end
end
