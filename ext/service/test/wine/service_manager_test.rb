# Win32::Service on Wine's real Service Control Manager: every class method and the
# object's create and configure, the records and their texts, and the failures Wine can
# produce. The services that run are service_program.rb under this ruby.exe with the
# daemon module; errors are held against the system's own texts.
require 'socket'
require 'wine_service_helper'

class ServiceManagerTest < Minitest::Test
  include WineServiceHelper

  RECORD_MEMBERS = %i[service_name display_name service_type current_state controls_accepted win32_exit_code
                      service_specific_exit_code check_point wait_hint binary_path_name start_type error_control
                      load_order_group tag_id start_name dependencies description interactive].freeze
  ALL_CONTROLS = ['pause continue', 'shutdown', 'stop'].freeze

  def record_of(name) = Win32::Service.services.find { |r| r.service_name == name }

  def start_program
    service = start_program_service('daemon')
    wait_until_running(service)
    service
  end

  def test_create_with_options_reads_back_through_open_and_services
    name = unique_name
    binary = program_command('daemon', File.join(@work_dir, 'unused.log'))
    create_service(name, binary, display_name: "#{name} display", service_description: 'A service of the suite',
                                 service_type: Win32::Service::WIN32_OWN_PROCESS,
                                 start_type: Win32::Service::DISABLED, error_control: Win32::Service::ERROR_IGNORE,
                                 load_order_group: 'KelvoryGroup')

    service = Win32::Service.open(name)
    assert_equal [Socket.gethostname, 1, name, "#{name} display", 16, 4, 0],
                 [service.machine_name, service.desired_access, service.service_name, service.display_name,
                  service.service_type, service.start_type, service.error_control]
    assert_equal [binary, 'KelvoryGroup', 'A service of the suite', 'LocalSystem'],
                 [service.binary_path_name, service.load_order_group, service.service_description,
                  service.start_name]
    service.close
    assert_nil(Win32::Service.open(name) { |opened| assert_equal name, opened.service_name })

    record = record_of(name)
    assert_equal RECORD_MEMBERS, record.members
    assert_equal [name, "#{name} display", 'own process', 'stopped', nil, ERROR_SERVICE_NEVER_STARTED, 0, 0, 0,
                  binary, 'disabled', 'ignore', 'KelvoryGroup', 0, 'LocalSystem', nil,
                  'A service of the suite', false],
                 record.to_a
  end

  # What create_service fills in itself: the display name, an interactive service of its
  # own process started on demand, no group, dependencies or description.
  def test_create_with_defaults
    name = unique_name
    create_service(name, 'Z:\\nowhere\\service.exe')
    record = record_of(name)
    assert_equal [name, name, 'own process, interactive', 'stopped', nil], record.to_a.first(5)
    assert_equal ['demand start', 'normal', nil, nil, true],
                 record.to_h.values_at(:start_type, :error_control, :load_order_group, :dependencies, :interactive)
    assert_nil record.description
    assert_nil Win32::Service.open(name).service_description
  end

  def test_configure_changes_what_is_set_and_keeps_the_rest
    name = unique_name
    create_service(name, 'Z:\\nowhere\\service.exe', display_name: 'Before', service_description: 'before',
                                                     error_control: 2)
    Win32::Service.new.configure_service do |s|
      s.service_name = name
      s.display_name = 'After'
      s.service_description = 'after'
      s.service_type = nil
      s.error_control = nil
      s.start_type = Win32::Service::AUTO_START
    end
    record = record_of(name)
    assert_equal ['After', 'own process, interactive', 'auto start', 'severe', nil, 'after'],
                 record.to_h.values_at(:display_name, :service_type, :start_type, :error_control, :dependencies,
                                       :description)
  end

  # The manager keeps its database in the registry; the dependency list is read there too.
  def stored_dependencies(name)
    out = IO.popen(['reg', 'query', "HKLM\\System\\CurrentControlSet\\Services\\#{name}", '/v', 'DependOnService'],
                   err: File::NULL, &:read)
    line = out.lines.find { |l| l.include?('DependOnService') }
    line && line.split('REG_MULTI_SZ', 2).last.strip.split('\\0')
  end

  def configure_dependencies(name, deps)
    Win32::Service.new.configure_service do |s|
      s.service_name = name
      s.service_type = s.start_type = s.error_control = nil
      s.dependencies = deps unless deps.nil?
    end
  end

  def test_configure_sets_and_removes_dependencies
    name = unique_name
    create_service(name, 'Z:\\nowhere\\service.exe')
    configure_dependencies(name, %w[RpcSs PlugPlay])
    assert_equal %w[RpcSs PlugPlay], stored_dependencies(name)
    configure_dependencies(name, [])
    assert_includes [nil, []], stored_dependencies(name), 'an empty list removes them all'
  end

  def test_configure_without_dependencies_keeps_them
    name = unique_name
    create_service(name, 'Z:\\nowhere\\service.exe')
    configure_dependencies(name, %w[RpcSs PlugPlay])
    configure_dependencies(name, nil)
    stored = stored_dependencies(name)
    skip "Wine's ChangeServiceConfigA drops the stored dependencies when given none (Windows keeps them)" if stored.nil?
    assert_equal %w[RpcSs PlugPlay], stored
  end

  def test_create_sets_dependencies
    name = unique_name
    create_service(name, 'Z:\\nowhere\\service.exe', dependencies: %w[RpcSs PlugPlay])
    stored = stored_dependencies(name)
    # Wine stores the first name, then whatever memory follows it (nothing more on 64-bit).
    if stored&.first == 'RpcSs' && stored[1] != 'PlugPlay'
      skip "Wine's CreateServiceA keeps only the first name of a dependency list (Windows keeps them all)"
    end
    assert_equal %w[RpcSs PlugPlay], stored
  end

  def test_dependencies_read_back
    name = unique_name
    create_service(name, 'Z:\\nowhere\\service.exe')
    configure_dependencies(name, %w[RpcSs PlugPlay])
    read = Win32::Service.open(name).dependencies
    skip "Wine's QueryServiceConfig gives no dependencies, though it keeps them (Windows gives the list)" if read.nil?
    assert_equal %w[RpcSs PlugPlay], read
    assert_equal %w[RpcSs PlugPlay], record_of(name).dependencies
  end

  def test_name_lookups_and_exists
    name = unique_name
    create_service(name, 'Z:\\nowhere\\service.exe', display_name: "Display of #{name}")
    assert_equal "Display of #{name}", Win32::Service.getdisplayname(name)
    assert_equal name, Win32::Service.getservicename("Display of #{name}")
    assert Win32::Service.exists?(name)
    refute Win32::Service.exists?("#{name}_missing")
    assert_equal 'Plug and Play Service', Win32::Service.getdisplayname('PlugPlay'), "one of Wine's own"
  end

  def test_services_lists_wines_and_ours_with_and_without_a_block
    name = unique_name
    create_service(name, 'Z:\\nowhere\\service.exe', load_order_group: 'KelvoryGroup')
    list = Win32::Service.services
    assert(list.all? { |r| r.is_a?(Struct::Win32Service) })
    names = list.map(&:service_name)
    assert_includes names, name
    assert_includes names, 'PlugPlay'
    assert_equal names.uniq, names
    assert_equal 'KelvoryGroup', list.find { |r| r.service_name == name }.load_order_group
    assert_nil list.find { |r| r.service_name == 'PlugPlay' }.load_order_group

    yielded = []
    assert_nil(Win32::Service.services { |record| yielded << record.service_name })
    assert_equal names.sort, yielded.sort
  end

  def test_start_with_arguments_pause_resume_stop_and_status
    service = create_program_service('daemon')
    assert_same Win32::Service, Win32::Service.start(service.name, nil, 'alpha', 'beta two')
    assert_equal ['alpha', 'beta two'], wait_for_event(service, 'main')[1]
    wait_for_state(service.name, 'running')
    status = Win32::Service.status(service.name)
    assert_instance_of Struct::Win32ServiceStatus, status
    assert_equal ['own process, interactive', 'running', ALL_CONTROLS, 0, 0, 0, 0, true], status.to_a
    assert_equal 'running', record_of(service.name).current_state

    assert_same Win32::Service, Win32::Service.pause(service.name)
    wait_for_state(service.name, 'paused')
    assert_same Win32::Service, Win32::Service.resume(service.name)
    wait_for_state(service.name, 'running')
    assert_same Win32::Service, Win32::Service.stop(service.name)
    wait_for_state(service.name, 'stopped')
    assert_equal 0, Win32::Service.status(service.name).win32_exit_code
    assert_same Win32::Service, Win32::Service.delete(service.name)
    wait_until('the deleted service to go') { !Win32::Service.exists?(service.name) }
  end

  def test_a_service_that_does_not_exist
    name = unique_name('kymissing')
    {
      status: [Win32::ServiceError], start: [Win32::ServiceError], stop: [Win32::ServiceError],
      pause: [Win32::ServiceError], resume: [Win32::ServiceError], delete: [Win32::ServiceError],
      open: [Win32::ServiceError], getdisplayname: [ArgumentError], getservicename: [ArgumentError]
    }.each do |method, (klass)|
      error = assert_raises(klass, method) { Win32::Service.public_send(method, name) }
      assert_equal system_text(ERROR_SERVICE_DOES_NOT_EXIST), error.message, method
    end
    refute Win32::Service.exists?(name)
  end

  # The name is required and converted like any other text, by the interpreter.
  def test_open_refuses_a_name_that_is_no_text
    [[nil, 'nil'], [5, 'Integer'], [:name, 'Symbol']].each do |bad, kind|
      error = assert_raises(TypeError, bad.inspect) { Win32::Service.open(bad) }
      assert_equal "no implicit conversion of #{kind} into String", error.message
    end
  end

  # A binary path and a description larger than the 4,096-byte buffers, as Windows allows:
  # open and services read both in full.
  def test_a_configuration_too_large_for_the_fixed_buffers_reads_in_full
    name = unique_name
    binary = "Z:\\#{'p' * 5000}.exe"
    description = 'd' * 5000
    create_service(name, binary, service_description: description)
    service = Win32::Service.open(name)
    assert_equal [binary, description], [service.binary_path_name, service.service_description]
    service.close
    assert_equal [binary, description], record_of(name).to_h.values_at(:binary_path_name, :description)
  end

  def test_a_second_create_fails
    name = unique_name
    create_service(name, 'Z:\\nowhere\\service.exe')
    assert_system_error(Win32::ServiceError, ERROR_SERVICE_EXISTS) do
      Win32::Service.new { |s| s.service_name = name; s.binary_path_name = 'Z:\\elsewhere.exe'; s.create_service }
    end
  end

  def test_controls_that_do_not_fit_the_state
    name = unique_name
    create_service(name, 'Z:\\nowhere\\service.exe')
    %i[stop pause resume].each do |method|
      assert_system_error(Win32::ServiceError, ERROR_SERVICE_NOT_ACTIVE) { Win32::Service.public_send(method, name) }
    end
    service = start_program
    assert_system_error(Win32::ServiceError, ERROR_SERVICE_ALREADY_RUNNING) { Win32::Service.start(service.name) }
  end

  # A running service is only marked: it stays until it has stopped, and a second delete
  # is refused.
  def test_delete_of_a_running_service
    service = start_program
    Win32::Service.delete(service.name)
    assert Win32::Service.exists?(service.name)
    assert_equal 'running', current_state(service.name)
    assert_system_error(Win32::ServiceError, ERROR_SERVICE_MARKED_FOR_DELETE) { Win32::Service.delete(service.name) }
    Win32::Service.stop(service.name)
    wait_for_event(service, 'returned')
    wait_until('the marked service to go once stopped') { !Win32::Service.exists?(service.name) }
  end

  # The bytes are what the platform gets, so a text whose bytes hold a NUL is refused in
  # any encoding: in UTF-16LE "kx" would name the service "k".
  TEXTS_WITH_NUL = ["k\0x", 'kx'.encode('UTF-16LE')].freeze

  def assert_nul_refused(what, &block)
    error = assert_raises(ArgumentError, what, &block)
    assert_equal 'string contains null byte', error.message, what
  end

  def test_names_with_nul_bytes_are_refused_and_leave_the_service_alone
    service = create_program_service('daemon', service_name: 'k')
    before = record_of('k').to_a
    TEXTS_WITH_NUL.each do |bad|
      calls = %i[delete start stop pause resume status open exists? getdisplayname getservicename].map { [_1, [bad]] }
      (calls + [[:start, ['k', nil, 'ok', bad]]]).each do |method, args|
        assert_nul_refused("#{method}#{args.inspect}") { Win32::Service.public_send(method, *args) }
      end
    end
    assert_equal before, record_of('k').to_a, 'not deleted, started or changed'
    assert_empty service.records, 'the program never ran'
  end

  # Every text of create and configure, and a dependency: nothing created or changed.
  def test_attributes_with_nul_bytes_are_refused_by_create_and_configure
    name = unique_name
    create_service(name, 'Z:\\nowhere\\service.exe')
    before = [record_of(name).to_a, stored_dependencies(name)]
    fresh = unique_name
    wide = ->(text) { text.encode('UTF-16LE') }
    bad_attributes = %i[display_name binary_path_name load_order_group start_name password service_description]
                     .map { |attribute| { attribute => wide.call('qx') } } + [{ dependencies: [wide.call('xy')] }]
    bad_attributes.each do |attributes|
      assert_nul_refused("create #{attributes}") do
        Win32::Service.new do |s|
          s.service_name = fresh
          s.binary_path_name = 'Z:\\nowhere\\service.exe'
          attributes.each { |key, value| s.public_send("#{key}=", value) }
          s.create_service
        end
      end
      assert_nul_refused("configure #{attributes}") do
        Win32::Service.new.configure_service do |s|
          s.service_name = name
          s.service_type = s.start_type = s.error_control = nil
          attributes.each { |key, value| s.public_send("#{key}=", value) }
        end
      end
    end
    assert_nul_refused('create named with a NUL') do
      Win32::Service.new { |s| s.service_name = wide.call('qx'); s.binary_path_name = 'x.exe'; s.create_service }
    end
    %W[#{fresh} q].each { |created| refute Win32::Service.exists?(created), created }
    assert_equal before, [record_of(name).to_a, stored_dependencies(name)]
  end

  def test_another_host
    skip "Wine's service manager ignores the machine name and answers for the local one " \
         '(Windows fails with the RPC server unavailable)'
  end
end
