# Win32::Service objects: the manager handle they own, create_service, configure_service
# and the dependency list, checked against what the simulated manager received.
require 'scm_test_helper'
require 'service'

class ObjectTest < Minitest::Test
  include ScmTestHelper

  def last_call(name)
    calls_named(name).last
  end

  def detail_of(name)
    call = last_call(name)
    refute_nil call, "no #{name} call"
    call[2]
  end

  def new_service(**attrs)
    service = Win32::Service.new
    attrs.each { |k, v| service.public_send("#{k}=", v) }
    service
  end

  def test_new_opens_the_local_manager_with_create_right
    service = Win32::Service.new
    assert_match(/\Amachine=\(null\);database=\(null\);access=0x2\z/, detail_of('OpenSCManagerA'))
    assert_nil service.machine_name
    assert_nil service.desired_access
    assert_equal [272, 3, 1], [service.service_type, service.start_type, service.error_control]
    assert_equal 1, ScmControl.open_handles
    service.close
    assert_nothing_left_open
  end

  def test_new_with_machine_and_access
    service = Win32::Service.new('localhost', Win32::Service::MANAGER_ALL_ACCESS)
    assert_match(/machine=localhost;.*access=0xf003f/, detail_of('OpenSCManagerA'))
    assert_equal 'localhost', service.machine_name
    assert_equal 0xF003F, service.desired_access
    service.close
  end

  def test_new_on_another_machine_fails_with_nothing_set
    service = Win32::Service.allocate
    error = assert_raises(Win32::ServiceError) { service.send(:initialize, 'elsewhere') }
    assert_equal TEXTS[RPC_S_SERVER_UNAVAILABLE], error.message
    assert_nil service.instance_variable_get(:@service_type)
    assert_nothing_left_open
  end

  def test_conversion_errors_come_before_any_handle
    [[[1234], TypeError], [["local\0host"], ArgumentError], [['local'.encode('UTF-16LE')], ArgumentError],
     [[nil, 'x'], TypeError], [[nil, 2**40], RangeError]].each do |args, error_class|
      ScmControl.clear_calls
      assert_raises(error_class, args.inspect) { Win32::Service.new(*args) }
      assert_empty calls_named('OpenSCManagerA'), args.inspect
    end
  end

  def test_block_closes_the_handle_when_it_ends
    yielded = nil
    result = Win32::Service.new { |s| yielded = s; assert_equal 1, ScmControl.open_handles }
    assert_same yielded, result
    assert_nothing_left_open
    result.close # a second close does nothing
    assert_raises(RuntimeError) { Win32::Service.new { raise 'inside' } }
    assert_nothing_left_open
  end

  def test_initialize_twice_closes_the_first_handle
    service = Win32::Service.new
    service.send(:initialize)
    assert_equal 1, ScmControl.open_handles
    service.close
    assert_nothing_left_open
  end

  def test_close_twice_and_failing_close
    service = Win32::Service.new
    assert_same service, service.close
    assert_same service, service.close
    assert_equal 1, calls_named('CloseServiceHandle').size

    other = Win32::Service.new
    ScmControl.fail('CloseServiceHandle', ERROR_INVALID_HANDLE, count: 1)
    error = assert_raises(Win32::ServiceError) { other.close }
    assert_equal TEXTS[ERROR_INVALID_HANDLE], error.message
    other.close # the cell was cleared: nothing is closed twice
    assert_equal 2, calls_named('CloseServiceHandle').size
    # The handle whose close failed stays open in the manager; no object holds it any more.
    assert_equal 1, ScmControl.open_handles
    ScmControl.reset
  end

  def test_freeing_the_object_closes_its_handle
    make = -> { 20.times { Win32::Service.new } }
    make.call
    GC.start(full_mark: true, immediate_sweep: true)
    assert_operator ScmControl.open_handles, :<, 20
  end

  def test_create_service_passes_every_attribute
    service = new_service(service_name: 'svc', display_name: 'The Service', binary_path_name: 'C:\\svc.exe',
                          load_order_group: 'grp', start_name: '.\\user', password: 's3cret',
                          service_type: 16, start_type: 2, error_control: 3, desired_access: 0x12,
                          service_description: 'does things')
    service.dependencies = %w[a bc]
    assert_same service, service.create_service
    detail = detail_of('CreateServiceA')
    assert_equal 'display=The Service;access=0x12;type=16;start=2;error=3;binary=C:\\svc.exe;group=grp;' \
                 'dependencies=a\\0bc\\0\\0;start_name=.\\user;password=s3cret', detail
    assert_equal 'svc', last_call('CreateServiceA')[1]
    assert_equal 'level=1;description=does things', detail_of('ChangeServiceConfig2A')
    assert_equal 's3cret', ScmControl.password('svc')
    service.close
    assert_nothing_left_open
  end

  def test_create_service_defaults
    service = new_service(service_name: 'svc', binary_path_name: 'x.exe')
    service.service_type = service.start_type = service.error_control = nil
    service.create_service { |s| assert_same service, s }
    assert_equal 'display=svc;access=0xf01ff;type=272;start=3;error=1;binary=x.exe;group=(null);' \
                 'dependencies=(null);start_name=(null);password=(null)', detail_of('CreateServiceA')
    assert_equal 'svc', service.display_name
    assert_empty calls_named('ChangeServiceConfig2A')
    service.close
  end

  def test_empty_dependency_array_is_one_nul
    service = new_service(service_name: 'svc', binary_path_name: 'x.exe')
    service.dependencies = []
    service.create_service
    assert_match(/dependencies=\\0;/, detail_of('CreateServiceA'))
    service.close
  end

  def test_missing_attributes_are_checked_after_the_block_in_order
    service = Win32::Service.new
    error = assert_raises(Win32::ServiceError) { service.create_service }
    assert_equal 'Service Name must be defined', error.message
    error = assert_raises(Win32::ServiceError) { service.create_service { |s| s.service_name = 'svc' } }
    assert_equal 'Executable Name must be defined', error.message
    service.create_service { |s| s.binary_path_name = 'x.exe' }
    assert ScmControl.exists?('svc')
    assert_empty calls_named('CreateServiceA').select { |c| c[3] != 0 }
    service.close
  end

  def test_create_service_failures
    service = new_service(service_name: 'svc', binary_path_name: 'x.exe')
    service.create_service
    error = assert_raises(Win32::ServiceError) { service.create_service }
    assert_equal TEXTS[ERROR_SERVICE_EXISTS], error.message
    assert_equal 1, ScmControl.open_handles

    handleless = Win32::Service.allocate
    handleless.service_name = 'other'
    handleless.binary_path_name = 'x.exe'
    error = assert_raises(Win32::ServiceError) { handleless.create_service }
    assert_equal TEXTS[ERROR_INVALID_HANDLE], error.message
    service.close
  end

  def test_description_failure_raises_but_the_service_exists
    service = new_service(service_name: 'svc', binary_path_name: 'x.exe', service_description: 'd')
    ScmControl.fail('ChangeServiceConfig2A', ERROR_ACCESS_DENIED)
    error = assert_raises(Win32::ServiceError) { service.create_service }
    assert_equal TEXTS[ERROR_ACCESS_DENIED], error.message
    assert ScmControl.exists?('svc')
    assert_equal 1, ScmControl.open_handles # only the object's manager handle
    service.close
  end

  # Every attribute text and dependency, for create_service and configure_service alike.
  def test_texts_with_nul_inside_are_refused_before_the_platform
    ScmControl.add_service('svc')
    TEXTS_WITH_NUL.product(%i[create_service configure_service]).each do |bad, method|
      attrs = %i[service_name display_name binary_path_name load_order_group start_name password
                 service_description].map { |attr| { attr => bad } }
      (attrs + [{ dependencies: ['ok', bad] }]).each do |bad_attr|
        service = new_service(service_name: 'svc', binary_path_name: 'x.exe', **bad_attr)
        error = assert_raises(ArgumentError, "#{method} #{bad_attr.inspect}") { service.public_send(method) {} }
        assert_equal 'string contains null byte', error.message
        service.close
      end
    end
    assert_empty calls_named('CreateServiceA')
    assert_empty calls_named('OpenServiceA')
    %w[keep k].each { |name| refute ScmControl.exists?(name), name }
    assert_nothing_left_open
  end

  # An element whose conversion answers differently the second time must not overflow.
  class Shifty
    def initialize
      @calls = 0
    end

    def to_str
      @calls += 1
      @calls == 1 ? 'x' : 'y' * 100_000
    end
  end

  def test_dependency_elements_are_converted_once
    service = new_service(service_name: 'svc', binary_path_name: 'x.exe')
    service.dependencies = [Shifty.new, 'z']
    service.create_service
    assert_match(/dependencies=x\\0z\\0\\0;/, detail_of('CreateServiceA'))
    service.close
  end

  # A later conversion's Ruby code may change a text converted before it; the platform
  # still gets the text as it was converted, never freed memory.
  def test_later_conversions_cannot_pull_an_earlier_text_away
    name = +'svc'
    grower = Object.new
    grower.define_singleton_method(:to_str) { name.replace('n' * 100_000); 'x.exe' }
    service = new_service(service_name: name, binary_path_name: grower)
    service.create_service
    assert_equal 'svc', calls_named('CreateServiceA').last[1]
    assert_match(/binary=x\.exe;/, detail_of('CreateServiceA'))

    host = Object.new
    host.define_singleton_method(:to_str) { name.replace('m' * 100_000); 'localhost' }
    name.replace('svc')
    Win32::Service.start(name, host)
    assert_equal 'svc', calls_named('OpenServiceA').last[1]
    service.close
    opened = Win32::Service.open(+'svc', +'localhost')
    refute opened.service_name.frozen?
    refute opened.machine_name.frozen?
    refute Win32::Service.new(+'localhost') { }.machine_name.frozen?
    opened.close
  end

  def test_dependencies_writer_checks_the_type
    service = Win32::Service.allocate
    list = %w[a]
    assert_same service, service.send(:dependencies=, list)
    assert_same list, service.dependencies
    assert_equal list, (service.dependencies = list)
    assert_raises(TypeError) { service.dependencies = nil }
    assert_raises(TypeError) { service.dependencies = 'a' }
    assert_same list, service.dependencies
  end

  def test_non_array_dependencies_are_refused_before_the_platform
    service = new_service(service_name: 'svc', binary_path_name: 'x.exe')
    service.instance_variable_set(:@dependencies, 'a')
    assert_raises(TypeError) { service.create_service }
    assert_empty calls_named('CreateServiceA')
    service.close
  end

  def make_existing
    ScmControl.add_service('svc', display_name: 'Old', binary_path: 'old.exe', dependencies: %w[dep1])
  end

  def test_configure_service_applies_what_is_set
    make_existing
    service = Win32::Service.new
    assert_same service, service.configure_service { |s|
      s.service_name = 'svc'
      s.display_name = 'New'
      s.password = 'pw'
      s.service_description = 'desc'
    }
    assert_equal 'type=0x110;start=0x3;error=0x1;binary=(null);group=(null);dependencies=(null);' \
                 'start_name=(null);password=pw;display=New', detail_of('ChangeServiceConfigA')
    assert_equal 'access=0x2', detail_of('OpenServiceA')
    assert_equal 'level=1;description=desc', detail_of('ChangeServiceConfig2A')
    assert_equal 1, ScmControl.open_handles
    Win32::Service.open('svc') do |s|
      assert_equal 'New', s.display_name
      assert_equal %w[dep1], s.dependencies
      assert_equal 272, s.service_type
      assert_equal 'desc', s.service_description
    end
    service.close
  end

  def test_configure_service_nil_numbers_change_nothing
    make_existing
    Win32::Service.new do |service|
      service.configure_service do |s|
        s.service_name = 'svc'
        s.service_type = s.start_type = s.error_control = nil
      end
    end
    assert_match(/\Atype=0xffffffff;start=0xffffffff;error=0xffffffff;/, detail_of('ChangeServiceConfigA'))
    Win32::Service.open('svc') { |s| assert_equal [16, 3, 1], [s.service_type, s.start_type, s.error_control] }
  end

  def test_configure_service_empty_dependencies_remove_all
    make_existing
    Win32::Service.new do |service|
      service.configure_service { |s| s.service_name = 'svc'; s.dependencies = [] }
    end
    assert_match(/dependencies=\\0;/, detail_of('ChangeServiceConfigA'))
    Win32::Service.open('svc') { |s| assert_nil s.dependencies }
  end

  def test_configure_service_without_block_or_name
    Win32::Service.new do |service|
      ScmControl.clear_calls
      assert_raises(LocalJumpError) { service.configure_service }
      assert_empty ScmControl.calls
      error = assert_raises(Win32::ServiceError) { service.configure_service {} }
      assert_equal 'No service name specified', error.message
      assert_empty calls_named('OpenServiceA')
    end
  end

  def test_configure_service_failures_leave_no_service_handle
    make_existing
    service = Win32::Service.new
    error = assert_raises(Win32::ServiceError) { service.configure_service { |s| s.service_name = 'nope' } }
    assert_equal TEXTS[ERROR_SERVICE_DOES_NOT_EXIST], error.message

    ScmControl.fail('ChangeServiceConfigA', ERROR_ACCESS_DENIED, count: 1)
    error = assert_raises(Win32::ServiceError) { service.configure_service { |s| s.service_name = 'svc' } }
    assert_equal TEXTS[ERROR_ACCESS_DENIED], error.message
    assert_equal 1, ScmControl.open_handles

    ScmControl.fail('ChangeServiceConfig2A', ERROR_ACCESS_DENIED, count: 1)
    assert_raises(Win32::ServiceError) do
      service.configure_service { |s| s.display_name = 'Kept'; s.service_description = 'lost' }
    end
    assert_equal 1, ScmControl.open_handles
    Win32::Service.open('svc') { |s| assert_equal 'Kept', s.display_name }

    service.service_type = 2**40
    ScmControl.clear_calls
    assert_raises(RangeError) { service.configure_service {} }
    assert_empty calls_named('OpenServiceA')
    service.close
    assert_nothing_left_open
  end
end
