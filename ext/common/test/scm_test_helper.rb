# Shared set-up of the extension suites: minitest, the stand-in's steering module, a fresh
# simulated service database per test, and the check after every test that nothing the
# modules opened (manager handles, local memory, events and threads) was left open.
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

  # Texts whose bytes hold a NUL, where an ANSI call would stop and act on "keep" or on "k":
  # the second is a wide String, whose characters hold no NUL though its bytes do.
  TEXTS_WITH_NUL = ["keep\0x", 'keep'.encode('UTF-16LE')].freeze

  # Generous bound for waits on service threads; a loaded machine must not fail a test.
  WAIT_MS = 30_000

  def setup
    ScmControl.reset
    super
  end

  # After every test nothing the modules opened is left: a handle still owned by a live
  # object is the collector's to close, so those objects are closed first (a handle from
  # before a reset is no longer counted, and its close fails harmlessly).
  def teardown
    ScmControl.clear_faults
    close_live_services
    assert_nothing_left_open
    super
  end

  # Every handle and local block a call opened is released by the time it returns; the
  # counts are this process's, or those a child process handed back.
  def assert_nothing_left_open(counts = stand_in_counts)
    assert_equal 0, counts['open_handles'], 'service manager handles left open'
    assert_equal 0, counts['local_allocs'], 'LocalAlloc blocks left unfreed'
    kernel = counts['kernel_handles']
    assert_equal 0, kernel, 'event and thread handles left open' unless kernel.nil?
  end

  def stand_in_counts
    { 'open_handles' => ScmControl.open_handles, 'local_allocs' => ScmControl.local_allocs,
      'kernel_handles' => ScmControl.kernel_handles }
  end

  def close_live_services
    return unless defined?(Win32::Service)

    ObjectSpace.each_object(Win32::Service) do |service|
      service.close
    rescue Win32::ServiceError
      nil
    end
  end

  def calls_named(name)
    ScmControl.calls.select { |call| call[0] == name }
  end
end
