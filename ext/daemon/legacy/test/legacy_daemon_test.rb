# The older Win32::Daemon of the service module over the service manager stand-in. Each
# service run happens in a child process (daemon_child.rb) under an outer time limit.
require 'minitest/autorun'
require 'daemon_child'

STOPPED = 1
START_PENDING = 2
STOP_PENDING = 3
RUNNING = 4
PAUSED = 7

# Child code shared by the scenarios: stops the service from a plain thread once
# service_main has returned (the handler of a stop waits for the hooks, so nobody waits on it).
STOP_LATER = <<~'RUBY'
  def stop_later = Thread.new { ScmControl.send_controls(SVC, [1]) }
  # Until the service runs, or a failed start has stopped it.
  def wait_running = wait_until('RUNNING') { current_state == 4 || state == 1 }
  def stop_once_running = (wait_running; stop_later)
RUBY

class LegacyDaemonFrameTest < Minitest::Test
  include DaemonChild

  def test_class_frame_and_constants
    value = run_ok(<<~'RUBY', lib: 'service')
      d = Win32::Daemon
      report(version: d::VERSION,
             values: %w[CONTINUE_PENDING PAUSE_PENDING PAUSED RUNNING START_PENDING STOP_PENDING STOPPED IDLE]
                       .map { |c| d.const_get(c) },
             error: Win32::DaemonError.superclass.to_s, nested_error: d.const_defined?(:Error, false),
             class_mainloop: d.respond_to?(:mainloop), arities: %w[mainloop state running?].map { |m| d.instance_method(m).arity },
             state: d.new.state, running: d.new.running?)
    RUBY
    assert_equal '0.5.2', value['version']
    assert_equal [5, 6, 7, 4, 2, 3, 1, 0], value['values']
    assert_equal ['StandardError', false, false], value.values_at('error', 'nested_error', 'class_mainloop')
    assert_equal [0, 0, 0], value['arities']
    assert_equal [0, true], value.values_at('state', 'running')
  end
end

class LegacyDaemonRunTest < Minitest::Test
  include DaemonChild

  def test_full_run_ignores_start_arguments_and_waits_for_a_stop
    value = run_ok(STOP_LATER + <<~'RUBY', lib: 'service')
      ScmControl.start_service(SVC, *%w[not passed])
      class Svc < Win32::Daemon
        def service_init = $log << ['init', state]
        def service_main(*args)
          wait_running
          $log << ['main', args, running?]
          deliver(2, 'pause');       $log << ['paused', state, running?]
          deliver(3, 'resume')
          deliver(2, 'pause')
          deliver(4, 'interrogate'); $log << ['interrogated', state]
          { 6 => 'paramchange', 7 => 'netbindadd', 8 => 'netbindremove', 9 => 'netbindenable',
            10 => 'netbinddisable' }.each { |code, hook| deliver(code, hook) }
          $log << ['main returns', state]
          stop_later
        end
      end
      logging_hooks(Svc)
      Svc.class_eval { def service_stop = $log << ['stop', Thread.current.group == ThreadGroup::Default, running?] }
      daemon = Svc.new
      returned = daemon.mainloop
      report(log: $log, reports: reports, same: returned.equal?(daemon), state: daemon.state)
    RUBY
    assert_equal [['init', 0], ['main', [], true], 'pause', ['paused', PAUSED, true], 'resume', 'pause',
                  'interrogate', ['interrogated', RUNNING], 'paramchange', 'netbindadd', 'netbindremove',
                  'netbindenable', 'netbinddisable', ['main returns', RUNNING], ['stop', false, false]], value['log']
    reports = value['reports']
    running = reports.drop_while { |r| r[1] == START_PENDING }
    assert_equal [RUNNING, PAUSED, RUNNING, PAUSED, RUNNING, RUNNING, RUNNING, RUNNING, RUNNING, RUNNING, STOP_PENDING],
                 running.first(11).map { |r| r[1] }
    assert(running[11..-2].all? { |r| r[1] == STOP_PENDING && r[5].zero? && r[6].zero? }, running.inspect)
    assert_equal [STOPPED, 0], running.last.values_at(1, 3)
    assert(running.all? { |r| r[0] == 0x10 && r[2] == 7 }, running.inspect)
    assert value['same'], 'mainloop returns the object'
    assert_equal STOPPED, value['state']
  end

  def test_shutdown_runs_its_own_hook_only
    value = run_ok(STOP_LATER + <<~'RUBY', lib: 'service')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_main
          wait_running
          Thread.new { ScmControl.send_controls(SVC, [5]) }
        end
      end
      run_logged(Svc)
    RUBY
    assert_equal ['shutdown'], value['log']
    assert_equal [RUNNING, STOP_PENDING], value['states'].drop_while { |s| s == START_PENDING }.first(2)
    assert_equal STOPPED, value['states'].last
  end

  # The stop stays pending, re-reported every 500 ms, until the hook thread has ended.
  def test_stop_pending_until_hooks_end
    value = run_ok(STOP_LATER + <<~'RUBY', lib: 'service')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_main = stop_once_running
        def service_stop
          wait_until('a re-reported stop') { states.count(3) >= 3 }
          $log << [current_state, running?]
        end
      end
      Svc.new.mainloop
      report(log: $log, states: states)
    RUBY
    assert_equal [[STOP_PENDING, false]], value['log']
    states = value['states']
    assert_equal STOPPED, states.last
    assert_operator states.count(STOP_PENDING), :>=, 3
  end

  # A slow service_init keeps the start pending, one report a second with rising check points.
  def test_slow_init_reports_start_pending
    value = run_ok(STOP_LATER + <<~'RUBY', lib: 'service')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_init = wait_until('two pending reports') { states.count(2) >= 2 }
        def service_main = stop_once_running
      end
      Svc.new.mainloop
      report(reports: reports)
    RUBY
    pending = value['reports'].take_while { |r| r[1] == START_PENDING }
    assert_operator pending.size, :>=, 2
    assert_equal (1..pending.size).to_a, pending.map { |r| r[5] }
    assert(pending.all? { |r| r[2].zero? && r[6] == 1000 }, pending.inspect)
    assert_equal RUNNING, value['reports'][pending.size][1]
  end

  # service_main runs unprotected: its exception leaves mainloop while the service runs on,
  # and no other run may start until that service has stopped.
  def test_exception_in_service_main_leaves_the_service_running
    value = run_ok(STOP_LATER + <<~'RUBY', lib: 'service')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_main
          wait_running
          raise IOError, 'main failed'
        end
        def service_stop = $log << 'stop'
      end
      daemon = Svc.new
      begin
        daemon.mainloop
      rescue IOError => e
        $log << [e.message, current_state]
      end
      # The same object: a new allocation would replace the hook table the service uses.
      begin
        daemon.mainloop
      rescue Win32::DaemonError => e
        $log << e.message
      end
      ScmControl.send_controls(SVC, [1])
      wait_until('the first run to end') { !ScmControl.dispatcher_running? && Thread.list.size == 1 }
      ScmControl.start_service(SVC)
      Svc.class_eval { def service_main = (wait_running; stop_later) }
      Svc.new.mainloop
      report(log: $log, last: states.last)
    RUBY
    assert_equal [['main failed', RUNNING], 'mainloop is already running', 'stop', 'stop'], value['log']
    assert_equal STOPPED, value['last']
  end

  # A stop request comes while a pause hook still runs, and the handler's STOP_PENDING report
  # fails: fail_service reports STOPPED with the failure, and from then on nothing reports
  # for the service. The handler goes on holding the stop until the hook has ended (its
  # 500 ms waits are seen through the interposer's log) without reporting, the service
  # entry's own STOPPED is not made, and mainloop returns, the hook having run meanwhile.
  def test_failed_report_during_stop_ends_the_run_after_one_stopped
    value = run_ok(STOP_LATER + <<~'RUBY', lib: 'service')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_main
          wait_running
          ScmControl.send_controls(SVC, [2], 60_000)
          wait_until('the pause hook') { $log.include?('pause') }
          ScmControl.fail('SetServiceStatus', 6, count: 1)
          stop_later
        end

        def service_pause
          $log << 'pause'
          wait_until('the failure stop') { states.include?(1) }
          # Every wait is logged from here on; none can match the fault.
          ScmControl.fail('WaitForSingleObject', 6, service: 'none')
          ScmControl.clear_calls
          wait_until('two more waits of the handler') do
            ScmControl.calls.count { |call| call[0] == 'WaitForSingleObject' && call[1] == 'other:500' } >= 2
          end
          $late = ScmControl.calls.count { |call| call[0] == 'SetServiceStatus' }
          ScmControl.clear_faults
        end
      end
      returned = Svc.new.mainloop
      report(log: $log, late: $late, reports: reports.map { |r| r.values_at(1, 3) }, returned: returned.class.name,
             state: returned.state, manager: current_state)
    RUBY
    assert_equal [['pause'], 0, 'Svc'], value.values_at('log', 'late', 'returned')
    reports = value['reports']
    assert_equal [[STOPPED, 6]], reports.select { |r| r[0] == STOPPED }
    assert_equal [STOPPED, 6], reports.last, 'nothing reports after STOPPED'
    assert_equal [STOPPED, STOPPED], value.values_at('state', 'manager')
  end
end

class LegacyDaemonFailureTest < Minitest::Test
  include DaemonChild

  # A dispatcher left behind by a failed registration is not awaited; once it has ended, the
  # next run closes the failed run's handles (the clean run at the end shows nothing stays).
  def test_start_up_failures
    [['not started as a service', '', 'The service process could not connect to the service controller.', ''],
     ['handler registration failing',
      "ScmControl.start_service(SVC); ScmControl.fail('RegisterServiceCtrlHandlerA', 5, count: 1)",
      'RegisterServiceCtrlHandler failed', <<~'CLEAN']].each do |what, setup, message, clean_run|
        wait_until('the dispatcher to end') { !ScmControl.dispatcher_running? }
        ScmControl.start_service(SVC)
        Svc.class_eval do
          def service_init = nil
          def service_main = (wait_until('RUNNING') { current_state == 4 }; Thread.new { ScmControl.send_controls(SVC, [1]) })
        end
        Svc.new.mainloop
      CLEAN
      value = run_ok(<<~RUBY, lib: 'service')
        #{setup}
        class Svc < Win32::Daemon
          def service_init
            wait_until('the native failure') { state == 1 }
            $log << 'init'
          end
          def service_main = $log << ['main', running?]
        end
        begin
          Svc.new.mainloop
          report(raised: nil)
        rescue Win32::DaemonError => e
          report(raised: e.message, log: $log, state: Svc.new.state)
        end
        #{clean_run}
      RUBY
      assert_equal [message, ['init', ['main', false]], STOPPED], value.values_at('raised', 'log', 'state'), what
    end
  end

  # Not started as a service: the dispatcher's failure has no text to raise with.
  def test_failure_without_a_system_text_raises_standard_error
    assert_failure_without_system_text('', lib: 'service')
  end

  # The dispatcher thread cannot be started: fail_service, the system text, and the watcher
  # already started has ended before mainloop raises; with a code the system has no text
  # for, the service is stopped all the same before StandardError is raised.
  def test_dispatcher_thread_failing
    [[ERROR_NOT_ENOUGH_MEMORY, 'Win32::DaemonError', TEXTS[ERROR_NOT_ENOUGH_MEMORY]],
     [NO_TEXT_CODE, 'StandardError', 'unable to format error message']].each do |code, klass, message|
      value = run_with_failing_call('CreateThread', code, lib: 'service')
      assert_equal [klass, message, [], STOPPED, 1, false],
                   value.values_at('klass', 'message', 'log', 'state', 'threads', 'dispatcher')
    end
  end

  # The init-done event cannot be set while the start is reported pending: fail_service and
  # the system text, and the service entry, still waiting for the end of service_init, ends
  # at the stop instead of reporting a pending start for good.
  def test_failed_init_done_signal_stops_the_service
    value = run_ok(<<~'RUBY', lib: 'service')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_init = wait_until('a pending start') { states.include?(2) }
        def service_main = $log << 'main'
      end
      ScmControl.fail('SetEvent', 6, count: 1, service: 'main')
      begin
        Svc.new.mainloop
        report(raised: nil)
      rescue Win32::DaemonError => e
        report(raised: e.message, log: $log, reports: reports.map { |r| r.values_at(1, 3) }, state: Svc.new.state,
               threads: Thread.list.size, dispatcher: ScmControl.dispatcher_running?)
      end
    RUBY
    assert_equal [TEXTS[ERROR_INVALID_HANDLE], [], STOPPED, 1, false],
                 value.values_at('raised', 'log', 'state', 'threads', 'dispatcher')
    reports = value['reports']
    assert_equal [STOPPED, ERROR_INVALID_HANDLE], reports.last
    assert(reports[0..-2].all? { |r| r[0] == START_PENDING }, reports.inspect)
  end

  # Any of the three events failing: fail_service, the system text, nothing started.
  def test_event_creation_failing
    3.times do |made_before|
      value = run_with_failing_call('CreateEventA', ERROR_NOT_ENOUGH_MEMORY, skip: made_before, lib: 'service')
      assert_equal ['Win32::DaemonError', TEXTS[ERROR_NOT_ENOUGH_MEMORY], [], STOPPED, 1, false],
                   value.values_at('klass', 'message', 'log', 'state', 'threads', 'dispatcher'),
                   "after #{made_before} events"
    end
  end

  # Closing the stop event at the end of a run fails: DaemonError with the system text; the
  # service has already stopped, so fail_service reports nothing more. The event whose close
  # failed is the one handle left.
  def test_failed_close_of_the_stop_event
    result = run_child(STOP_LATER + <<~'RUBY', lib: 'service')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_main
          wait_running
          ScmControl.fail('CloseHandle', 6, count: 1, service: 'main')
          stop_later
        end
      end
      begin
        Svc.new.mainloop
      rescue Win32::DaemonError => e
        report(message: e.message, state: Svc.new.state, stopped: reports.select { |r| r[1] == 1 }.map { |r| r[3] })
      end
    RUBY
    assert result.status.success?, result.stderr
    assert_equal ['The handle is invalid.', STOPPED, [0]], result.value.values_at('message', 'state', 'stopped')
    assert_equal [0, 0, 1], result.counts.values_at('open_handles', 'local_allocs', 'kernel_handles')
  end

  # The watcher's own test of the stop fails: fail_service stops the service and the
  # watcher ends with DaemonError and the system text; mainloop returns once it stopped.
  def test_failed_wait_in_the_watcher_stops_the_service
    value = run_ok(<<~'RUBY', lib: 'service')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_main
          wait_until('RUNNING') { current_state == 4 }
          watcher = (Thread.list - [Thread.current]).first
          watcher.report_on_exception = false
          ScmControl.fail('WaitForSingleObject', 6, count: 1, service: 'other:0')
          watcher.join
        rescue Win32::DaemonError => e
          $log << [e.message, running?]
        end
      end
      returned = Svc.new.mainloop
      report(log: $log, returned: returned.class.name, stopped: reports.select { |r| r[1] == 1 }.map { |r| r[3] })
    RUBY
    assert_equal [[['The handle is invalid.', false]], 'Svc'], value.values_at('log', 'returned')
    assert_equal [6], value['stopped'], "the failure's STOPPED, and the entry's own not after it"
  end

  # Waits that fail (through the preloaded kernel interposer) are failures: on the handler's
  # native thread the service stops, on mainloop's thread DaemonError is raised.
  def test_failed_waits
    handler = run_ok(STOP_LATER + <<~'RUBY', lib: 'service')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_main
          wait_running
          ScmControl.fail('WaitForSingleObject', 6, count: 1, service: 'other:500')
          stop_later
        end
        def service_stop = $log << 'stop'
      end
      returned = Svc.new.mainloop
      report(log: $log, reports: reports, returned: returned.class.name)
    RUBY
    # The stop is set before the watcher takes the code, so the hook may not run at all.
    assert_equal 'Svc', handler['returned']
    assert_includes handler['reports'].map { |r| r.values_at(1, 3) }, [STOPPED, 6]

    main = run_ok(STOP_LATER + <<~'RUBY', lib: 'service')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_main
          wait_running
          ScmControl.fail('WaitForSingleObject', 6, count: 1, service: 'main:0')
        end
      end
      begin
        Svc.new.mainloop
      rescue Win32::DaemonError => e
        report(message: e.message, state: Svc.new.state, reports: reports, threads: Thread.list.size)
      end
    RUBY
    assert_equal ['The handle is invalid.', STOPPED, 1], main.values_at('message', 'state', 'threads')
    assert_includes main['reports'].map { |r| r.values_at(1, 3) }, [STOPPED, 6]
  end

  # A failure of one run (its record, its status handle) never reaches the next.
  def test_failures_do_not_leak_into_later_runs
    value = run_ok(STOP_LATER + <<~'RUBY', lib: 'service')
      class Svc < Win32::Daemon
        def service_main
          wait_running
          stop_later if running?
        end
        def service_stop = $log << 'stop'
      end
      outcome = lambda do
        Svc.new.mainloop
        $log << 'returned'
      rescue Win32::DaemonError => e
        $log << e.message
      end
      ScmControl.start_service(SVC)
      ScmControl.fail('RegisterServiceCtrlHandlerA', 5, count: 1)
      outcome.call
      wait_until('the dispatcher to end') { !ScmControl.dispatcher_running? }
      ScmControl.start_service(SVC)
      outcome.call
      count = reports.size
      ScmControl.fail('StartServiceCtrlDispatcherA', 1063, count: 1)
      outcome.call
      report(log: $log, reports_before: count, reports_after: reports.size)
    RUBY
    assert_equal ['RegisterServiceCtrlHandler failed', 'stop', 'returned',
                  'The service process could not connect to the service controller.'], value['log']
    assert_equal value['reports_before'], value['reports_after'], 'a later run reported through an old handle'
  end
end

# The module-level hook table and thread group, replaced at every allocation, and the hook
# threads, with the collector running at every allocation.
class LegacyDaemonGcStressTest < Minitest::Test
  include DaemonChild

  def test_run_with_hooks_under_stress
    value = run_ok(STOP_LATER + <<~'RUBY', lib: 'service')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_main
          wait_running
          deliver(2, 'pause')
          deliver(3, 'resume')
          stop_later
        end
      end
      logging_hooks(Svc)
      GC.stress = true
      daemon = Svc.new
      Svc.new # its allocation's table is the one mainloop fills; the first one is garbage
      returned = daemon.mainloop
      GC.stress = false
      report(log: $log, same: returned.equal?(daemon), last: states.last)
    RUBY
    assert_equal %w[pause resume stop], value['log']
    assert_equal [true, STOPPED], value.values_at('same', 'last')
  end
end
