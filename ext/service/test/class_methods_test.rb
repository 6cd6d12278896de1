# Class methods of Win32::Service: acting on services by name, open, services, status,
# exists? and the name look-ups, with every failure path through injected faults.
require 'scm_test_helper'
require 'service'
require 'socket'

class ClassMethodsTest < Minitest::Test
  include ScmTestHelper

  RUNNING = 4
  STOPPED = 1

  def add_running(name, **opts)
    ScmControl.add_service(name, **opts)
    ScmControl.set_status(name, state: RUNNING, accepted: 7)
  end

  def detail_of(call_name)
    calls_named(call_name).last[2]
  end

  # ---- delete, start, stop, pause, resume

  CONTROL_RIGHTS = {
    delete: [0x2, 0x10000], start: [0x1, 0x10], stop: [0x1, 0x20], pause: [0x1, 0x40], resume: [0x1, 0x40]
  }.freeze

  def test_each_control_method_asks_for_its_rights_and_returns_the_class
    CONTROL_RIGHTS.each do |method, (manager_right, service_right)|
      ScmControl.reset
      add_running('svc')
      ScmControl.set_status('svc', state: STOPPED) if method == :start
      ScmControl.set_status('svc', state: 7) if method == :resume
      assert_same Win32::Service, Win32::Service.public_send(method, 'svc'), method
      assert_match(/access=0x#{manager_right.to_s(16)}\z/, detail_of('OpenSCManagerA'), method)
      assert_equal "access=0x#{service_right.to_s(16)}", detail_of('OpenServiceA'), method
      assert_nothing_left_open
    end
  end

  def test_control_methods_change_the_state
    add_running('svc')
    Win32::Service.pause('svc')
    assert_equal 'paused', Win32::Service.status('svc').current_state
    Win32::Service.resume('svc')
    assert_equal 'running', Win32::Service.status('svc').current_state
    Win32::Service.stop('svc')
    assert_equal 'stopped', Win32::Service.status('svc').current_state
    error = assert_raises(Win32::ServiceError) { Win32::Service.stop('svc') }
    assert_equal TEXTS[ERROR_SERVICE_NOT_ACTIVE], error.message
    Win32::Service.start('svc')
    error = assert_raises(Win32::ServiceError) { Win32::Service.start('svc') }
    assert_equal TEXTS[ERROR_SERVICE_ALREADY_RUNNING], error.message
    assert_nothing_left_open
  end

  def test_delete_removes_the_service_once_closed
    ScmControl.add_service('svc')
    sub = Class.new(Win32::Service)
    assert_same sub, sub.delete('svc')
    refute ScmControl.exists?('svc')
    refute Win32::Service.exists?('svc')
  end

  def test_start_arguments
    ScmControl.add_service('svc')
    Win32::Service.start('svc')
    assert_equal 'argc=0;argv=(null)', detail_of('StartServiceA')
    Win32::Service.stop('svc')
    arg = Object.new
    def arg.to_str = 'two'
    Win32::Service.start('svc', nil, 'one', arg)
    assert_equal 'argc=2;argv=one,two', detail_of('StartServiceA')
    assert_equal %w[one two], ScmControl.start_args('svc')
    assert_nothing_left_open
  end

  # Names, hosts and start arguments alike, before any service is opened.
  def test_texts_with_nul_are_refused_before_any_handle
    %w[keep k].each { |name| ScmControl.add_service(name) }
    TEXTS_WITH_NUL.each do |bad|
      [-> { Win32::Service.delete(bad) }, -> { Win32::Service.stop(bad) }, -> { Win32::Service.pause(bad) },
       -> { Win32::Service.start('keep', nil, 'ok', bad) }, -> { Win32::Service.status('keep', bad) },
       -> { Win32::Service.open(bad) }, -> { Win32::Service.open('keep', bad) }, -> { Win32::Service.exists?(bad) },
       -> { Win32::Service.getdisplayname(bad) }, -> { Win32::Service.getservicename(bad) },
       -> { Win32::Service.services(bad) }].each do |call|
        ScmControl.clear_calls
        error = assert_raises(ArgumentError, bad.inspect) { call.call }
        assert_equal 'string contains null byte', error.message
        assert_empty calls_named('OpenServiceA')
        assert_empty calls_named('DeleteService')
      end
    end
    refute ScmControl.marked?('k')
    assert ScmControl.exists?('keep')
    refute ScmControl.marked?('keep')
    assert_equal 'stopped', Win32::Service.status('keep').current_state
    GC.start
    assert_nothing_left_open
  end

  def test_control_failures_raise_the_system_text_and_close_everything
    %w[OpenSCManagerA OpenServiceA ControlService].each do |call|
      ScmControl.reset
      add_running('svc')
      ScmControl.fail(call, ERROR_ACCESS_DENIED)
      error = assert_raises(Win32::ServiceError, call) { Win32::Service.stop('svc') }
      assert_equal TEXTS[ERROR_ACCESS_DENIED], error.message
      assert_nothing_left_open
    end
    %w[StartServiceA DeleteService].each do |call|
      ScmControl.reset
      ScmControl.add_service('svc')
      ScmControl.fail(call, NO_TEXT_CODE)
      method = call == 'DeleteService' ? :delete : :start
      error = assert_raises(StandardError) { Win32::Service.public_send(method, 'svc', nil, *(['a'] if method == :start)) }
      assert_equal 'unable to format error message', error.message
      assert_nothing_left_open
    end
  end

  def test_unknown_service_and_remote_machine
    error = assert_raises(Win32::ServiceError) { Win32::Service.delete('nope') }
    assert_equal TEXTS[ERROR_SERVICE_DOES_NOT_EXIST], error.message
    error = assert_raises(Win32::ServiceError) { Win32::Service.stop('svc', 'faraway') }
    assert_equal TEXTS[RPC_S_SERVER_UNAVAILABLE], error.message
    assert_nothing_left_open
  end

  # ---- status

  def test_status_record
    add_running('svc')
    ScmControl.set_status('svc', type: 272, accepted: 3, exit_code: 5, specific_exit_code: 0x80000001,
                                 check_point: 7, wait_hint: 2000)
    status = Win32::Service.status('svc')
    assert_instance_of Struct::Win32ServiceStatus, status
    assert_equal ['own process, interactive', 'running', ['pause continue', 'stop'], 5, 2_147_483_649, 7, 2000,
                  true], status.to_a
    assert_equal 'access=0x4', detail_of('OpenServiceA')
    assert_match(/access=0x4\z/, detail_of('OpenSCManagerA'))
    assert_nothing_left_open
  end

  def test_status_texts_for_unlisted_values
    ScmControl.add_service('svc')
    [[{ type: 16, state: 8, accepted: 0 }, ['own process', nil, nil, false]],
     [{ type: 0x13F, state: 2, accepted: 0x1F }, ['all', 'start pending',
                                                  ['netbind change', 'param change', 'pause continue', 'shutdown', 'stop'],
                                                  true]],
     [{ type: 3, state: 6, accepted: 0x40 }, [nil, 'pause pending', nil, false]]].each do |set, expected|
      ScmControl.set_status('svc', **set)
      s = Win32::Service.status('svc')
      assert_equal expected, [s.service_type, s.current_state, s.controls_accepted, s.interactive], set.inspect
    end
  end

  def test_status_failures
    %w[OpenSCManagerA OpenServiceA QueryServiceStatus].each do |call|
      ScmControl.reset
      ScmControl.add_service('svc')
      ScmControl.fail(call, ERROR_ACCESS_DENIED)
      error = assert_raises(Win32::ServiceError, call) { Win32::Service.status('svc') }
      assert_equal TEXTS[ERROR_ACCESS_DENIED], error.message
      assert_nothing_left_open
    end
  end

  # ---- exists?

  def test_exists
    ScmControl.add_service('svc')
    ScmControl.add_service('locked')
    ScmControl.set_service_grant('locked', 0x1)
    assert_equal true, Win32::Service.exists?('svc')
    assert_equal true, Win32::Service.exists?('SVC')
    assert_equal false, Win32::Service.exists?('nope')
    assert_equal false, Win32::Service.exists?('locked')
    ScmControl.fail('OpenSCManagerA', ERROR_ACCESS_DENIED)
    error = assert_raises(Win32::ServiceError) { Win32::Service.exists?('svc') }
    assert_equal TEXTS[ERROR_ACCESS_DENIED], error.message
    assert_nothing_left_open
  end

  # ---- name look-ups

  def test_name_lookups
    ScmControl.add_service('svc', display_name: 'Nice Name')
    assert_equal 'Nice Name', Win32::Service.getdisplayname('svc')
    assert_equal 'svc', Win32::Service.getservicename('nice name')
    [-> { Win32::Service.getdisplayname('nope') }, -> { Win32::Service.getservicename('nope') }].each do |call|
      error = assert_raises(ArgumentError) { call.call }
      assert_equal TEXTS[ERROR_SERVICE_DOES_NOT_EXIST], error.message
    end
    [%w[OpenSCManagerA getdisplayname], %w[GetServiceDisplayNameA getdisplayname],
     %w[GetServiceKeyNameA getservicename]].each do |call, method|
      ScmControl.fail(call, ERROR_INSUFFICIENT_BUFFER, count: 1)
      error = assert_raises(ArgumentError, call) { Win32::Service.public_send(method, 'x') }
      assert_equal TEXTS[ERROR_INSUFFICIENT_BUFFER], error.message
    end
    assert_nothing_left_open
  end

  # ---- open

  def test_open_fills_the_object_from_the_configuration
    ScmControl.add_service('svc', display_name: 'Display', type: 272, start_type: 2, error_control: 2,
                                  binary_path: 'C:\\x.exe', group: 'grp', dependencies: %w[a +g],
                                  start_name: 'LocalSystem', description: 'about')
    service = Win32::Service.open('svc')
    assert_instance_of Win32::Service, service
    assert_equal Socket.gethostname, service.machine_name
    assert_match(/\Amachine=\(null\);database=\(null\);access=0x1\z/, detail_of('OpenSCManagerA'))
    assert_equal 'access=0x1', detail_of('OpenServiceA')
    expected = { desired_access: 1, service_name: 'svc', display_name: 'Display', service_type: 272,
                 start_type: 2, binary_path_name: 'C:\\x.exe', tag_id: 0, start_name: 'LocalSystem',
                 service_description: 'about', error_control: 2, load_order_group: 'grp',
                 dependencies: ['a', '+g'] }
    expected.each { |attr, value| assert_equal value, service.public_send(attr), attr }
    assert_equal 1, ScmControl.open_handles
    assert_equal 0, ScmControl.local_allocs
    service.close
    assert_nothing_left_open
  end

  def test_open_with_host_access_and_block
    ScmControl.add_service('svc')
    sub = Class.new(Win32::Service) { def initialize(*) = raise('initialize must not run') }
    seen = nil
    assert_nil(sub.open('svc', 'localhost', 5) { |s| seen = s; assert_equal 1, ScmControl.open_handles })
    assert_instance_of sub, seen
    assert_equal 'localhost', seen.machine_name
    assert_equal 5, seen.desired_access
    assert_nil seen.service_description
    assert_equal '', seen.load_order_group
    assert_nil seen.dependencies
    assert_equal '', seen.binary_path_name
    assert_nothing_left_open
    assert_raises(RuntimeError) { Win32::Service.open('svc') { raise 'inside' } }
    assert_nothing_left_open
  end

  def test_open_failures
    ScmControl.add_service('svc')
    ScmControl.fail('GetComputerNameA', ERROR_ACCESS_DENIED, count: 1)
    error = assert_raises(Win32::ServiceError) { Win32::Service.open('svc') }
    assert_equal 'gethostname() failed', error.message

    cases = [['OpenSCManagerA', TEXTS[ERROR_ACCESS_DENIED], 0],
             ['LocalAlloc', TEXTS[ERROR_ACCESS_DENIED], nil],
             ['OpenServiceA', TEXTS[ERROR_ACCESS_DENIED], nil],
             ['QueryServiceConfigA', "QueryServiceConfig() call failed: #{TEXTS[ERROR_ACCESS_DENIED]}", 0],
             ['QueryServiceConfig2A', "QueryServiceConfig2() call failed: #{TEXTS[ERROR_ACCESS_DENIED]}", 0]]
    cases.each do |call, message, handles|
      [0, 1].each do |skip|
        next if skip == 1 && call != 'LocalAlloc'
        ScmControl.clear_faults
        ScmControl.fail(call, ERROR_ACCESS_DENIED, skip: skip, count: 1)
        before = ScmControl.open_handles
        error = assert_raises(Win32::ServiceError, call) { Win32::Service.open('svc') }
        assert_equal message, error.message, call
        assert_equal 0, ScmControl.local_allocs, call
        # Only a failed manager open or a failed query leaves no handle at all; otherwise
        # the manager handle stays with the discarded object until it is freed.
        assert_equal before + (handles || 1), ScmControl.open_handles, call if handles
      end
    end
  end

  # A configuration or description too large for the fixed buffers (Windows allows 8 KiB
  # and more) is asked for once more, in a block of the size the platform reported.
  LONG_PATH = "C:\\#{'p' * 5000}.exe"
  LONG_DESCRIPTION = 'd' * 5000
  MANY_DEPENDENCIES = Array.new(600) { |i| format('dependency-%04d', i) }

  def seed_oversized
    ScmControl.add_service('long', binary_path: LONG_PATH, dependencies: MANY_DEPENDENCIES)
    ScmControl.add_service('plain', binary_path: 'p.exe', description: 'short')
    ScmControl.add_service('wordy', description: LONG_DESCRIPTION)
  end

  # Sizes each query of the service was made with.
  def query_sizes(call, service)
    calls_named(call).select { |c| c[1] == service }.map { |c| c[2][/size=(\d+)/, 1].to_i }
  end

  def test_open_reads_a_configuration_too_large_for_its_buffer
    seed_oversized
    long = Win32::Service.open('long')
    assert_equal [LONG_PATH, MANY_DEPENDENCIES], [long.binary_path_name, long.dependencies]
    long.close
    wordy = Win32::Service.open('wordy')
    assert_equal LONG_DESCRIPTION, wordy.service_description
    wordy.close
    assert_equal 2, query_sizes('QueryServiceConfigA', 'long').size
    assert_equal 4096, query_sizes('QueryServiceConfigA', 'long').first
    assert_operator query_sizes('QueryServiceConfigA', 'long').last, :>, 4096
    assert_equal [4096], query_sizes('QueryServiceConfig2A', 'long')
    assert_equal [4096], query_sizes('QueryServiceConfigA', 'wordy').uniq
    assert_operator query_sizes('QueryServiceConfig2A', 'wordy').last, :>, LONG_DESCRIPTION.size
    assert_nothing_left_open
  end

  def test_oversized_query_failing_the_second_time
    cases = [['QueryServiceConfigA', 'long', ERROR_ACCESS_DENIED, 1, 'QueryServiceConfig() call failed: '],
             ['QueryServiceConfigA', 'long', ERROR_INSUFFICIENT_BUFFER, 1, 'QueryServiceConfig() call failed: '],
             ['QueryServiceConfig2A', 'wordy', ERROR_ACCESS_DENIED, 1, 'QueryServiceConfig2() call failed: '],
             ['LocalAlloc', nil, ERROR_NOT_ENOUGH_MEMORY, 2, '']]
    cases.each do |call, service, code, skip, prefix|
      [-> { Win32::Service.open(service || 'long') }, -> { Win32::Service.services { |_| nil } }].each do |run|
        ScmControl.reset
        seed_oversized
        ScmControl.fail(call, code, skip: skip, count: 1, service: service)
        error = assert_raises(Win32::ServiceError, call) { run.call }
        assert_equal prefix + TEXTS[code], error.message, call
        assert_equal 0, ScmControl.local_allocs, call
        assert_equal 0, ScmControl.open_handles, call
      end
    end
  end

  # The name is required and converted like any other text, by the interpreter, once the
  # manager is open.
  def test_open_refuses_a_name_that_is_no_text
    ScmControl.add_service('svc')
    [[nil, 'nil'], [5, 'Integer'], [:svc, 'Symbol'], [['svc'], 'Array']].each do |bad, kind|
      ScmControl.clear_calls
      error = assert_raises(TypeError, bad.inspect) { Win32::Service.open(bad) }
      assert_equal "no implicit conversion of #{kind} into String", error.message
      assert_equal 1, ScmControl.call_count('OpenSCManagerA'), bad.inspect
      assert_equal 0, ScmControl.call_count('OpenServiceA'), bad.inspect
      assert_equal 0, ScmControl.local_allocs
    end
  end

  def test_open_unknown_service
    error = assert_raises(Win32::ServiceError) { Win32::Service.open('nope') }
    assert_equal TEXTS[ERROR_SERVICE_DOES_NOT_EXIST], error.message
    assert_equal 0, ScmControl.local_allocs
  end

  # ---- services

  def seed_listing
    ScmControl.add_service('beta', display_name: 'Beta Service', type: 272, binary_path: 'b.exe',
                                   start_type: 2, error_control: 0, dependencies: %w[alpha],
                                   start_name: 'LocalSystem', description: '')
    ScmControl.add_service('Alpha', type: 16, description: 'first')
    ScmControl.add_service('drv', type: 1, start_type: 0, error_control: 3, group: 'Boot Bus')
    ScmControl.set_status('beta', state: RUNNING, accepted: 5, wait_hint: 9, specific_exit_code: 0xFFFFFFFF)
  end

  def test_services_lists_every_service_sorted
    seed_listing
    list = Win32::Service.services
    assert_equal %w[Alpha beta drv], list.map(&:service_name)
    alpha, beta, drv = list
    assert_instance_of Struct::Win32Service, beta
    assert_equal ['beta', 'Beta Service', 'own process, interactive', 'running', %w[shutdown stop], 0,
                  0xFFFFFFFF, 0, 9, 'b.exe', 'auto start', 'ignore', nil, 0, 'LocalSystem', %w[alpha], '', true],
                 beta.to_a
    assert_equal ['Alpha', 'Alpha', 'own process', 'stopped', nil], alpha.to_a[0, 5]
    assert_nil alpha.binary_path_name
    assert_nil alpha.start_name
    assert_nil alpha.dependencies
    assert_equal 'first', alpha.description
    assert_equal false, alpha.interactive
    assert_equal ['kernel driver', 'boot start', 'critical', 'Boot Bus', nil],
                 [drv.service_type, drv.start_type, drv.error_control, drv.load_order_group, drv.description]
    assert_match(/\Atype=0x3b;state=3;size=36000;resume=0\z/, detail_of('EnumServicesStatusA'))
    assert_nothing_left_open
  end

  # A list that fits takes one enumeration call; one pair of buffers serves it all.
  def test_services_reuses_its_buffers_for_every_entry
    seed_listing
    ScmControl.clear_calls
    Win32::Service.services
    assert_equal [1, 2, 3, 3, 3], %w[EnumServicesStatusA LocalAlloc OpenServiceA QueryServiceConfigA
                                     QueryServiceConfig2A].map { |c| calls_named(c).size }
    assert_equal ['size=4096'] * 3, calls_named('QueryServiceConfigA').map { |c| c[2] }
  end

  def test_services_with_a_block_yields_and_returns_nil
    seed_listing
    names = []
    assert_nil(Win32::Service.services(nil) { |s| names << s.service_name; assert_equal 1, ScmControl.open_handles })
    assert_equal %w[Alpha beta drv], names
    assert_nothing_left_open
  end

  def test_services_releases_everything_when_the_block_leaves_early
    seed_listing
    assert_nil(Win32::Service.services { break })
    assert_nothing_left_open
    catch(:out) { Win32::Service.services { throw :out } }
    assert_nothing_left_open
    assert_raises(IndexError) { Win32::Service.services { raise IndexError } }
    assert_nothing_left_open
  end

  def test_services_failures
    cases = [['OpenSCManagerA', 'OpenSCManager() call failed: ', nil],
             ['LocalAlloc', '', nil],
             ['EnumServicesStatusA', 'EnumServiceStatus() call failed: ', nil],
             ['OpenServiceA', 'OpenService() call failed: ', 'beta'],
             ['QueryServiceConfigA', 'QueryServiceConfig() call failed: ', 'beta'],
             ['QueryServiceConfig2A', 'QueryServiceConfig2() call failed: ', 'beta']]
    cases.each do |call, prefix, service|
      ScmControl.reset
      seed_listing
      ScmControl.fail(call, ERROR_ACCESS_DENIED, service: service)
      yielded = []
      error = assert_raises(Win32::ServiceError, call) { Win32::Service.services { |s| yielded << s.service_name } }
      assert_equal prefix + TEXTS[ERROR_ACCESS_DENIED], error.message, call
      assert_equal(service ? %w[Alpha] : [], yielded, call)
      assert_nothing_left_open
    end
  end

  # Some 500 entries of about 90 bytes, as on an ordinary Windows machine, do not fit the
  # 36,000-byte buffer: the listing takes several calls.
  def seed_many(count = 500)
    names = Array.new(count) { |i| format('service-with-a-long-name-%04d', i) }
    names.each_with_index { |name, i| ScmControl.add_service(name, display_name: "Display #{i}") }
    names
  end

  def test_services_lists_every_entry_of_a_list_that_takes_several_calls
    names = seed_many
    ScmControl.add_service('zz-oversized', binary_path: LONG_PATH, description: LONG_DESCRIPTION)
    ScmControl.clear_calls
    list = Win32::Service.services
    assert_equal names + ['zz-oversized'], list.map(&:service_name)
    assert_equal Array.new(names.size) { |i| "Display #{i}" }, list.first(names.size).map(&:display_name)
    assert_equal [LONG_PATH, LONG_DESCRIPTION], [list.last.binary_path_name, list.last.description]
    enums = calls_named('EnumServicesStatusA')
    assert_operator enums.size, :>, 1
    assert_equal [ERROR_MORE_DATA] * (enums.size - 1) + [0], enums.map(&:last)
    resumes = enums.map { |c| c[2][/;resume=(\d+)\z/, 1].to_i }
    assert_equal 0, resumes.first
    assert_equal resumes.uniq.sort, resumes, 'each call goes on where the last one ended'
    assert(enums.all? { |c| c[2].include?(';size=36000;') }, enums.inspect)
    # The fixed buffers serve every entry; only the oversized one takes blocks of its own.
    assert_equal 4, ScmControl.call_count('LocalAlloc')
    assert_nothing_left_open
  end

  # Records come as their call returns them: all of one call's before the next call.
  def test_services_with_a_block_yields_each_call_s_records_before_the_next_call
    names = seed_many
    ScmControl.clear_calls
    seen = []
    assert_nil(Win32::Service.services { |s| seen << [s.service_name, ScmControl.call_count('EnumServicesStatusA')] })
    assert_equal names, seen.map(&:first)
    calls = seen.map(&:last)
    assert_equal 1, calls.first
    assert_equal ScmControl.call_count('EnumServicesStatusA'), calls.last
    assert(calls.each_cons(2).all? { |a, b| b == a || b == a + 1 }, calls.uniq.inspect)
    assert_operator calls.uniq.size, :>, 1
    assert_nothing_left_open
  end

  # A later call that fails, or that answers "more data" without handing anything over or
  # moving on, ends the listing; what was yielded stays yielded.
  def test_services_continued_enumeration_failing
    [[ERROR_ACCESS_DENIED, 1], [ERROR_MORE_DATA, 1], [ERROR_MORE_DATA, 0]].each do |code, skip|
      ScmControl.reset
      seed_many
      ScmControl.fail('EnumServicesStatusA', code, skip: skip, count: 1)
      yielded = []
      error = assert_raises(Win32::ServiceError) { Win32::Service.services { |s| yielded << s.service_name } }
      assert_equal "EnumServiceStatus() call failed: #{TEXTS[code]}", error.message
      assert_equal skip + 1, ScmControl.call_count('EnumServicesStatusA')
      assert_equal skip.zero?, yielded.empty?, [code, skip].inspect
      assert_operator yielded.size, :<, 500
      assert_nothing_left_open
    end
  end

  # The text is formatted only after everything is released, so a code without text
  # leaks nothing either.
  def test_unformattable_failures_release_everything
    [['QueryServiceConfigA', -> { Win32::Service.services }], ['OpenServiceA', -> { Win32::Service.services }],
     ['QueryServiceConfig2A', -> { Win32::Service.open('beta') }], ['LocalAlloc', -> { Win32::Service.open('beta') }],
     ['EnumServicesStatusA', -> { Win32::Service.services { flunk 'nothing to yield' } }]].each do |call, run|
      ScmControl.reset
      seed_listing
      ScmControl.fail(call, NO_TEXT_CODE, skip: call == 'LocalAlloc' ? 1 : 0)
      error = assert_raises(StandardError, call) { run.call }
      assert_equal StandardError, error.class, call
      assert_equal 'unable to format error message', error.message
      assert_equal 0, ScmControl.local_allocs, call
      assert_equal 0, ScmControl.open_handles, call unless call == 'LocalAlloc'
    end
  end

  def test_services_on_another_machine
    error = assert_raises(Win32::ServiceError) { Win32::Service.services('faraway') }
    assert_equal "OpenSCManager() call failed: #{TEXTS[RPC_S_SERVER_UNAVAILABLE]}", error.message
  end
end
