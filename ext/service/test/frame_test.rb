# What loading the service module defines, and the system error texts its exceptions carry.
require 'scm_test_helper'
require 'service'

class FrameTest < Minitest::Test
  include ScmTestHelper

  CONSTANTS = [
    ['MANAGER_ALL_ACCESS', 0xF003F], ['MANAGER_CREATE_SERVICE', 2], ['MANAGER_CONNECT', 1],
    ['MANAGER_ENUMERATE_SERVICE', 4], ['MANAGER_LOCK', 8], ['MANAGER_QUERY_LOCK_STATUS', 16],
    ['ALL_ACCESS', 0xF01FF], ['CHANGE_CONFIG', 2], ['ENUMERATE_DEPENDENTS', 8], ['INTERROGATE', 128],
    ['PAUSE_CONTINUE', 64], ['QUERY_CONFIG', 1], ['QUERY_STATUS', 4], ['STOP', 32], ['START', 16],
    ['USER_DEFINED_CONTROL', 256], ['FILE_SYSTEM_DRIVER', 2], ['KERNEL_DRIVER', 1],
    ['WIN32_OWN_PROCESS', 16], ['WIN32_SHARE_PROCESS', 32], ['INTERACTIVE_PROCESS', 256],
    ['AUTO_START', 2], ['BOOT_START', 0], ['DEMAND_START', 3], ['DISABLED', 4], ['SYSTEM_START', 1],
    ['ERROR_IGNORE', 0], ['ERROR_NORMAL', 1], ['ERROR_SEVERE', 2], ['ERROR_CRITICAL', 3],
    ['CONTINUE_PENDING', 5], ['PAUSE_PENDING', 6], ['PAUSED', 7], ['RUNNING', 4], ['START_PENDING', 2],
    ['STOP_PENDING', 3], ['STOPPED', 1], ['CONTROL_STOP', 1], ['CONTROL_PAUSE', 2], ['CONTROL_CONTINUE', 3],
    ['CONTROL_INTERROGATE', 4], ['CONTROL_SHUTDOWN', 5], ['CONTROL_PARAMCHANGE', 6],
    ['CONTROL_NETBINDADD', 7], ['CONTROL_NETBINDREMOVE', 8], ['CONTROL_NETBINDENABLE', 9],
    ['CONTROL_NETBINDDISABLE', 10]
  ].freeze

  SERVICE_MEMBERS = %i[service_name display_name service_type current_state controls_accepted
                       win32_exit_code service_specific_exit_code check_point wait_hint binary_path_name
                       start_type error_control load_order_group tag_id start_name dependencies
                       description interactive].freeze
  STATUS_MEMBERS = %i[service_type current_state controls_accepted win32_exit_code
                      service_specific_exit_code check_point wait_hint interactive].freeze
  ATTRIBUTES = %i[machine_name desired_access service_name display_name service_type start_type
                  error_control tag_id binary_path_name load_order_group start_name password
                  service_description].freeze

  def test_classes_and_superclasses
    assert_instance_of Module, Win32
    assert_equal Object, Win32::Service.superclass
    assert_equal Object, Win32::Daemon.superclass
    assert_equal StandardError, Win32::ServiceError.superclass
    assert_equal StandardError, Win32::DaemonError.superclass
  end

  def test_constants_in_order_with_their_values
    names = Win32::Service.constants(false).map(&:to_s)
    assert_equal ['VERSION'] + CONSTANTS.map(&:first), names
    CONSTANTS.each do |name, value|
      assert_equal value, Win32::Service.const_get(name), name
    end
  end

  def test_versions_equal_but_distinct
    assert_equal '0.5.2', Win32::Service::VERSION
    assert_equal '0.5.2', Win32::Daemon::VERSION
    refute_same Win32::Service::VERSION, Win32::Daemon::VERSION
  end

  def test_record_types
    assert_equal SERVICE_MEMBERS, Struct::Win32Service.members
    assert_equal STATUS_MEMBERS, Struct::Win32ServiceStatus.members
    assert_equal Struct, Struct::Win32Service.superclass
  end

  def test_methods_and_arity
    instance = { initialize: -1, close: 0, create_service: 0, configure_service: 0,
                 'dependencies=': 1, dependencies: 0 }
    instance.each do |name, arity|
      assert_equal arity, Win32::Service.instance_method(name).arity, name
    end
    %i[open delete start stop pause resume services status exists? getdisplayname getservicename].each do |name|
      assert_equal(-1, Win32::Service.method(name).arity, name)
    end
    %i[mainloop state running?].each do |name|
      assert Win32::Daemon.method_defined?(name), name
    end
  end

  def test_attributes_read_and_write_their_variables
    service = Win32::Service.allocate
    ATTRIBUTES.each do |name|
      service.public_send("#{name}=", "v-#{name}")
      assert_equal "v-#{name}", service.instance_variable_get("@#{name}"), name
      assert_equal "v-#{name}", service.public_send(name), name
    end
  end

  # The system text of a failed call, without its line break, as the exception message.
  def test_error_text_is_the_system_text_without_line_break
    ScmControl.add_service('svc')
    ScmControl.fail('OpenServiceA', ERROR_ACCESS_DENIED)
    error = assert_raises(Win32::ServiceError) { Win32::Service.stop('svc') }
    assert_equal 'Access is denied.', error.message
  end

  # A code with no text, and one whose text is empty (formatting it yields nothing): no
  # buffer of the failed formatting is left behind.
  def test_code_without_text_raises_standard_error
    ScmControl.add_service('svc')
    ScmControl.set_message_text(70_005, '')
    [NO_TEXT_CODE, 70_005].each do |code|
      ScmControl.fail('OpenServiceA', code, count: 1)
      error = assert_raises(StandardError) { Win32::Service.stop('svc') }
      assert_equal StandardError, error.class
      assert_equal 'unable to format error message', error.message
      assert_nothing_left_open
    end
  end

  def test_formatting_failure_itself_raises_standard_error
    ScmControl.add_service('svc')
    ScmControl.fail('OpenServiceA', ERROR_ACCESS_DENIED)
    ScmControl.fail('FormatMessageA', ERROR_NOT_ENOUGH_MEMORY)
    error = assert_raises(StandardError) { Win32::Service.status('svc') }
    assert_equal 'unable to format error message', error.message
    assert_nothing_left_open
  end

  def test_long_texts_are_cut_to_1023_characters
    long = ('a'..'z').cycle.take(1100).join
    ScmControl.set_message_text(70_000, "#{long}\r\n")
    ScmControl.add_service('svc')
    ScmControl.fail('OpenServiceA', 70_000, count: 1)
    error = assert_raises(Win32::ServiceError) { Win32::Service.stop('svc') }
    assert_equal long[0, 1023], error.message

    # A text of 1025 characters plus CR LF keeps 1023; one of exactly 1023 keeps all.
    [[1025, 1023], [1023, 1023], [1, 1], [0, 0]].each do |length, kept|
      ScmControl.set_message_text(70_001, "#{'b' * length}\r\n")
      ScmControl.fail('OpenServiceA', 70_001, count: 1)
      error = assert_raises(Win32::ServiceError) { Win32::Service.stop('svc') }
      assert_equal kept, error.message.size, "text of #{length}"
    end
  end

  def test_text_shorter_than_its_line_break_gives_empty_message
    ScmControl.set_message_text(70_002, 'x')
    ScmControl.add_service('svc')
    ScmControl.fail('OpenServiceA', 70_002)
    error = assert_raises(Win32::ServiceError) { Win32::Service.stop('svc') }
    assert_equal '', error.message
  end

  def test_prefixed_message_is_cut_to_1023_characters
    long = 'q' * 1100
    ScmControl.set_message_text(70_003, "#{long}\r\n")
    ScmControl.add_service('svc')
    ScmControl.fail('QueryServiceConfigA', 70_003)
    error = assert_raises(Win32::ServiceError) { Win32::Service.services }
    prefix = 'QueryServiceConfig() call failed: '
    assert_equal 1023, error.message.size
    assert_equal prefix + long[0, 1023 - prefix.size], error.message
  end

  def test_percent_signs_and_inserts_stay_as_given
    ScmControl.set_message_text(70_004, "Insert %1 into %s drive %d.\r\n")
    ScmControl.add_service('svc')
    ScmControl.fail('OpenServiceA', 70_004, count: 1)
    error = assert_raises(Win32::ServiceError) { Win32::Service.stop('svc') }
    assert_equal 'Insert %1 into %s drive %d.', error.message
    ScmControl.fail('QueryServiceConfig2A', 70_004)
    error = assert_raises(Win32::ServiceError) { Win32::Service.services }
    assert_equal 'QueryServiceConfig2() call failed: Insert %1 into %s drive %d.', error.message
  end

  def test_only_the_module_entry_is_exported
    path = $LOADED_FEATURES.find { |f| f.end_with?('/service.so') }
    refute_nil path
    symbols = `nm -D --defined-only #{path}`.lines.map { |l| l.split.last }
    skip 'nm not available' if symbols.empty?
    assert_equal ['Init_service'], symbols
  end
end
