# Win32::Daemon of the daemon module over the service manager stand-in. Each service run
# happens in a child process (daemon_child.rb); the stand-in records every status report.
require 'minitest/autorun'
require 'pty'
require_relative 'daemon_child'

STOPPED = 1
START_PENDING = 2
STOP_PENDING = 3
RUNNING = 4
PAUSED = 7
ERROR_EXCEPTION_IN_SERVICE = 1064

class DaemonFrameTest < Minitest::Test
  include DaemonChild

  def test_class_frame_and_constants
    value = run_ok(<<~'RUBY', lib: 'daemon')
      d = Win32::Daemon
      report(version: d::VERSION, consts: d.constants.sort.map(&:to_s),
             values: %w[CONTINUE_PENDING PAUSE_PENDING PAUSED RUNNING START_PENDING STOP_PENDING STOPPED IDLE]
                       .map { |c| d.const_get(c) },
             error_super: d::Error.superclass.to_s, arities: %w[mainloop state running?].map { |m| d.instance_method(m).arity },
             class_mainloop: d.method(:mainloop).arity, state: d.new.state, running: d.new.running?)
    RUBY
    assert_equal ENV.fetch('DAEMON_EXPECTED_VERSION'), value['version']
    assert_equal [5, 6, 7, 4, 2, 3, 1, 0], value['values']
    assert_equal %w[CONTINUE_PENDING Error IDLE PAUSED PAUSE_PENDING RUNNING START_PENDING STOPPED STOP_PENDING VERSION],
                 value['consts']
    assert_equal 'StandardError', value['error_super']
    assert_equal [0, 0, 0], value['arities']
    assert_equal 0, value['class_mainloop']
    assert_equal [0, true], [value['state'], value['running']]
  end
end

class DaemonRunTest < Minitest::Test
  include DaemonChild

  # One run through every control code: hook order, states seen by service_main and the
  # status reports in the order the stand-in recorded them.
  def test_full_run_with_start_arguments
    value = run_ok(<<~'RUBY', lib: 'daemon')
      ScmControl.start_service(SVC, *%w[alpha beta])
      class Svc < Win32::Daemon
        def service_init = $log << ['init', state]
        def service_main(*args)
          $log << ['main', args, state, running?]
          deliver(2, 'pause');       $log << ['paused', state, running?]
          deliver(3, 'resume');      $log << ['resumed', state]
          deliver(2, 'pause')
          deliver(4, 'interrogate'); $log << ['interrogated', state]
          { 6 => 'paramchange', 7 => 'netbindadd', 8 => 'netbindremove', 9 => 'netbindenable',
            10 => 'netbinddisable' }.each { |code, hook| deliver(code, hook) }
          send_controls(1)
          $log << ['stopping', state, running?]
          wait_until('the stop hook') { $log.include?('stop') }
        end
      end
      logging_hooks(Svc)
      daemon = Svc.new
      returned = daemon.mainloop
      report(log: $log, reports: reports, same: returned.equal?(daemon), state: daemon.state,
             running: Win32::Daemon.new.running?, threads: Thread.list.size)
    RUBY
    log = value['log']
    assert_equal [['init', 0], ['main', %w[alpha beta], RUNNING, true], 'pause', ['paused', PAUSED, true],
                  'resume', ['resumed', RUNNING], 'pause', 'interrogate', ['interrogated', RUNNING],
                  'paramchange', 'netbindadd', 'netbindremove', 'netbindenable', 'netbinddisable'], log.first(14)
    # The stop hook's thread may run before service_main logs again.
    assert_equal [['stopping', STOP_PENDING, false], 'stop'].sort_by(&:to_s), log.drop(14).sort_by(&:to_s)
    reports = value['reports']
    assert_equal [RUNNING, PAUSED, RUNNING, PAUSED, RUNNING, RUNNING, RUNNING, RUNNING, RUNNING, RUNNING, STOP_PENDING],
                 reports.first(11).map { |r| r[1] }
    assert(reports.all? { |r| r[0] == 0x10 && r[2] == 7 && r[4] == 0 }, reports.inspect)
    cleanup = reports[11..-2]
    assert_equal (1..cleanup.size).to_a, cleanup.map { |r| r[5] }, 'clean-up check points rise from 1'
    assert(cleanup.all? { |r| r[1] == STOP_PENDING && r[6] == 1000 }, cleanup.inspect)
    assert_equal [STOPPED, 0, 0, 0], reports.last.values_at(1, 3, 5, 6)
    assert value['same'], 'mainloop returns the object'
    assert_equal [STOPPED, false, 1], value.values_at('state', 'running', 'threads')
  end

  def test_newer_code_overwrites_one_not_yet_taken
    value = run_ok(<<~'RUBY', lib: 'daemon')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_main
          send_controls(2, 3)
          wait_until('resume') { $log.include?('resume') }
          deliver(4, 'interrogate')
          send_controls(1)
        end
      end
      run_logged(Svc)
    RUBY
    assert_equal %w[resume interrogate stop], value['log']
    assert_equal [RUNNING, PAUSED, RUNNING, RUNNING, STOP_PENDING], value['states'].first(5)
  end

  def test_shutdown_stops_and_runs_the_stop_hook_once
    value = run_ok(<<~'RUBY', lib: 'daemon')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_main
          send_controls(5)
          $log << ['after', state, running?]
          wait_until('not running') { !running? }
        end
      end
      run_logged(Svc)
    RUBY
    assert_includes value['log'], ['after', STOP_PENDING, false]
    assert_equal 1, value['log'].count('stop')
    assert_operator value['log'].count('shutdown'), :<=, 1
    assert_equal [RUNNING, STOP_PENDING], value['states'].first(2)
    assert_equal STOPPED, value['states'].last
  end

  # Without service_main the service stops as soon as it runs; the class method hands back
  # the instance it made, after the stop.
  def test_class_mainloop_without_service_main
    value = run_ok(<<~'RUBY', lib: 'daemon')
      ScmControl.start_service(SVC, *%w[ignored])
      class Svc < Win32::Daemon
        def initialize = $log << 'initialize'
        def service_stop = $log << 'stop'
      end
      returned = Svc.mainloop
      report(log: $log, klass: returned.class.name, states: states, state: returned.state)
    RUBY
    assert_equal %w[initialize stop], value['log']
    assert_equal 'Svc', value['klass']
    assert_equal [RUNNING, STOP_PENDING], value['states'].first(2)
    assert_equal STOPPED, value['states'].last
    assert_equal STOPPED, value['state']
  end

  # An exception (or an argument error from start arguments service_main does not take)
  # reaches the caller only after the service reported STOPPED, and that report tells the
  # service manager the service failed; an end that is no failure (a return, a clean exit,
  # a throw to an outer catch) reports exit code 0.
  def test_how_service_main_ends_is_the_final_exit_code
    crash = ERROR_EXCEPTION_IN_SERVICE
    [['def service_main = raise(IOError, "main failed")', [], 'IOError', 'main failed', crash],
     ['def service_main = nil', %w[unwanted], 'ArgumentError', 'wrong number of arguments (given 1, expected 0)', crash],
     ['def service_main = exit(3)', [], 'SystemExit', 'exit', crash],
     ['def service_main = raise(NoMemoryError, "heavy")', [], 'NoMemoryError', 'heavy', crash],
     ['def service_main = exit', [], 'SystemExit', 'exit', 0],
     ['def service_main = throw(:leave)', [], nil, nil, 0],
     ['def service_main = nil', [], nil, nil, 0]]
      .each do |main, args, klass, message, exit_code|
      value = run_ok(<<~RUBY, lib: 'daemon')
        ScmControl.start_service(SVC, *#{args.inspect})
        class Svc < Win32::Daemon
          #{main}
          def service_stop = $log << 'stop'
        end
        begin
          catch(:leave) { Svc.new.mainloop }
          report(raised: nil, state_then: current_state, last_report: reports.last, log: $log)
        rescue Exception => e
          report(raised: e.class.name, message: e.message, state_then: current_state,
                 last_report: reports.last, log: $log)
        end
      RUBY
      assert_equal [klass, message], value.values_at('raised', 'message'), main
      assert_equal [STOPPED, STOPPED], [value['state_then'], value['last_report'][1]], main
      assert_equal exit_code, value['last_report'][3], main
      assert_equal 0, value['last_report'][4], main
      assert_equal ['stop'], value['log'], main
    end
  end

  # A requested stop, then a normal end: exit code 0, as for any run that did not fail.
  def test_stop_request_then_return_reports_exit_code_zero
    value = run_ok(<<~'RUBY', lib: 'daemon')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_main
          send_controls(1)
          wait_until('not running') { !running? }
        end
      end
      Svc.new.mainloop
      report(last: reports.last)
    RUBY
    assert_equal [STOPPED, 0], value['last'].values_at(1, 3)
  end

  def test_standard_streams_that_are_terminals_go_to_the_null_device
    PTY.open do |master, slave|
      reader, writer = IO.pipe
      value = run_ok(<<~'RUBY', lib: 'daemon', spawn_options: { in: slave, out: writer, err: slave })
        ScmControl.start_service(SVC)
        before = [$stdin, $stdout, $stderr].map(&:tty?)
        Win32::Daemon.new.mainloop
        report(before: before, targets: (0..2).map { |fd| File.readlink("/proc/self/fd/#{fd}") })
      RUBY
      writer.close
      master.close
      assert_equal [true, false, true], value['before']
      assert_equal '/dev/null', value['targets'][0]
      assert_match(/\Apipe:/, value['targets'][1], 'a stream that is no terminal stays as it was')
      assert_equal '/dev/null', value['targets'][2]
      reader.close
    end
  end
end

class DaemonFailureTest < Minitest::Test
  include DaemonChild

  def test_not_started_as_a_service
    value = run_ok(<<~'RUBY', lib: 'daemon')
      class Svc < Win32::Daemon
        def service_init = $log << 'init'
        def service_main = $log << 'main'
        def service_stop = $log << 'stop'
      end
      begin
        Svc.new.mainloop
      rescue Win32::Daemon::Error => e
        report(message: e.message, log: $log, threads: Thread.list.size)
      end
    RUBY
    assert_equal ['Service_Main thread exited abnormally', ['init'], 1], value.values_at('message', 'log', 'threads')
  end

  def test_handler_registration_failing
    value = run_ok(<<~'RUBY', lib: 'daemon')
      ScmControl.start_service(SVC)
      ScmControl.fail('RegisterServiceCtrlHandlerA', 5, count: 1)
      class Svc < Win32::Daemon
        def service_init = $log << 'init'
        def service_main = $log << 'main'
      end
      begin
        Svc.new.mainloop
      rescue Win32::Daemon::Error => e
        report(message: e.message, log: $log, reports: reports)
      end
    RUBY
    assert_equal ['Service_Main thread exited abnormally', ['init'], []], value.values_at('message', 'log', 'reports')
  end

  # The dispatcher thread cannot be started: the system text of the failure, and nothing
  # of the failed run stands in the way of the next one.
  def test_dispatcher_thread_failing_then_a_good_run
    value = run_ok(<<~'RUBY', lib: 'daemon')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_init = $log << 'init'
        def service_main = send_controls(1)
        def service_stop = $log << 'stop'
      end
      ScmControl.fail('CreateThread', 8)
      begin
        Svc.new.mainloop
      rescue Win32::Daemon::Error => e
        $log << [e.message, Thread.list.size]
      end
      ScmControl.clear_faults
      Svc.new.mainloop
      report(log: $log, states: states)
    RUBY
    assert_equal ['init', ['Not enough memory resources are available to process this command.', 1], 'init', 'stop'],
                 value['log']
    assert_equal [RUNNING, STOP_PENDING], value['states'].first(2)
  end

  def test_failure_without_a_system_text_raises_standard_error
    assert_failure_without_system_text("ScmControl.start_service(SVC); ScmControl.fail('CreateThread', 8)",
                                       lib: 'daemon')
  end

  # Any of the three events failing: the system text, the events made before it closed,
  # and nothing started.
  def test_event_creation_failing
    3.times do |made_before|
      value = run_with_failing_call('CreateEventA', ERROR_NOT_ENOUGH_MEMORY, skip: made_before, lib: 'daemon')
      assert_equal ['Win32::Daemon::Error', TEXTS[ERROR_NOT_ENOUGH_MEMORY], ['init'], 0, 1, false],
                   value.values_at('klass', 'message', 'log', 'state', 'threads', 'dispatcher'),
                   "after #{made_before} events"
    end
  end

  # The handler cannot signal the stop: it reports STOPPED with the failure as exit code;
  # the run still ends through the clean-up, and nothing reports after that STOPPED.
  def test_failed_stop_signal_reports_stopped
    value = run_ok(<<~'RUBY', lib: 'daemon')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_main
          ScmControl.fail('SetEvent', 6, count: 1, service: 'other')
          send_controls(1)
          $log << ['after', state, running?]
        end
        def service_stop = $log << 'stop'
      end
      Svc.new.mainloop
      report(log: $log, reports: reports.map { |r| r.values_at(1, 3) })
    RUBY
    assert_equal [['after', STOPPED, false], 'stop'], value['log']
    assert_equal [[RUNNING, 0], [STOP_PENDING, 0], [STOPPED, 6]], value['reports']
  end

  # A signal that cannot be given: the running event on the service entry's thread, the
  # stop or the done event in the clean-up. The run ends all the same, with the module's
  # error and the system text, the service stopped with the failure as its exit code, and
  # nothing left waiting.
  def test_failed_signal_ends_the_run
    [['the running event', { service: 'other' }, %w[init], [[RUNNING, 0], [STOPPED, 6]]],
     ['the stop event', { service: 'main' }, %w[init main stop], nil],
     ['the done event', { service: 'main', skip: 1 }, %w[init main stop], nil]].each do |what, fault, log, all|
      value = run_with_failing_call('SetEvent', ERROR_INVALID_HANDLE, lib: 'daemon', **fault)
      assert_equal ['Win32::Daemon::Error', TEXTS[ERROR_INVALID_HANDLE], log, STOPPED, 1, false],
                   value.values_at('klass', 'message', 'log', 'state', 'threads', 'dispatcher'), what
      reports = value['reports']
      assert_equal all, reports, what if all
      assert_equal [[STOPPED, ERROR_INVALID_HANDLE]], reports.select { |r| r[0] == STOPPED }, what
    end
  end

  # The service entry's STOPPED report is refused: the platform keeps the dispatcher, and
  # mainloop ends with the module's error and the system text instead of waiting for it.
  def test_refused_final_report_ends_the_run
    result = run_child(<<~RUBY, lib: 'daemon')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        # From here on every report is refused: the clean-up's too, then the entry's STOPPED.
        def service_stop = ScmControl.fail('SetServiceStatus', #{ERROR_ACCESS_DENIED})
      end
      begin
        Svc.new.mainloop
        report(raised: nil)
      rescue Win32::Daemon::Error => e
        report(raised: e.message, manager: current_state, threads: Thread.list.size,
               dispatcher: ScmControl.dispatcher_running?)
      end
    RUBY
    assert result.status.success?, result.stderr
    assert_equal [TEXTS[ERROR_ACCESS_DENIED], 1, true], result.value.values_at('raised', 'threads', 'dispatcher')
    assert_includes [RUNNING, STOP_PENDING], result.value['manager']
    assert_equal [0, 0], result.counts.values_at('open_handles', 'local_allocs')
  end

  def test_second_mainloop_while_running_is_refused
    value = run_ok(<<~'RUBY', lib: 'daemon')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_main
          [self, Svc.new].each do |other|
            other.mainloop
          rescue Win32::Daemon::Error => e
            $log << e.message
          end
          $log << ['still', state]
          send_controls(1)
        end
      end
      Svc.new.mainloop
      report(log: $log, states: states)
    RUBY
    assert_equal ['mainloop is already running', 'mainloop is already running', ['still', RUNNING]], value['log']
    assert_equal [RUNNING, STOP_PENDING], value['states'].first(2)
    assert_equal STOPPED, value['states'].last
  end

  # Ruby code may put anything into @event_hooks; the watcher skips what it cannot use.
  def test_malformed_hook_entries_are_ignored
    value = run_ok(<<~'RUBY', lib: 'daemon')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_main
          good = @event_hooks[9]
          @event_hooks = { 2 => 'junk', 3 => [self], 4 => [self, 'service_stop'], 6 => [self, 2**70],
                           7 => [self, -5], 8 => [self, 987_654_321_987], 10 => [self, good[1], :extra], 9 => good }
          [2, 3, 4, 6, 7, 8, 10].each { |code| send_controls(code) }
          deliver(9, 'netbindenable')
          @event_hooks = 'not a table'
          send_controls(1)
        end
      end
      run_logged(Svc)
    RUBY
    assert_equal ['netbindenable'], value['log']
    assert_equal STOPPED, value['states'].last
  end
end

# Waits that fail (through the preloaded kernel interposer) are failures, never "not yet".
class DaemonWaitFailureTest < Minitest::Test
  include DaemonChild

  def test_failed_start_wait_raises_and_leaves_nothing_behind
    value = run_ok(<<~'RUBY', lib: 'daemon')
      class Svc < Win32::Daemon
        def service_init
          $log << 'init'
          ScmControl.fail('WaitForMultipleObjects', 6, count: 1, service: 'main:1000') if $arm
        end
        def service_main = send_controls(1)
        def service_stop = $log << 'stop'
      end
      $arm = true
      ScmControl.start_service(SVC)
      begin
        Svc.new.mainloop
      rescue Win32::Daemon::Error => e
        $log << [e.message, Thread.list.size, current_state]
      end
      $arm = false
      ScmControl.start_service(SVC)
      Svc.new.mainloop
      report(log: $log, last: states.last)
    RUBY
    assert_equal ['init', ['The handle is invalid.', 1, STOPPED], 'init', 'stop'], value['log']
    assert_equal STOPPED, value['last']
  end

  # The watcher's own test of the stop fails: the watcher ends with the module's error and
  # the system text; the run still ends through the clean-up.
  def test_failed_wait_in_the_watcher_raises_there
    value = run_ok(<<~'RUBY', lib: 'daemon')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_main
          watcher = (Thread.list - [Thread.current]).first
          watcher.report_on_exception = false
          ScmControl.fail('WaitForSingleObject', 6, count: 1, service: 'other:0')
          watcher.join
        rescue Win32::Daemon::Error => e
          $log << e.message
        end
        def service_stop = $log << 'stop'
      end
      Svc.new.mainloop
      report(log: $log, last: states.last)
    RUBY
    assert_equal ['The handle is invalid.'], value['log']
    assert_equal STOPPED, value['last']
  end

  # The service entry's wait for the stop fails: the service stops, after the clean-up,
  # with the failure as its exit code.
  def test_failed_wait_in_service_entry_stops_the_service
    value = run_ok(<<~'RUBY', lib: 'daemon')
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_main
          ScmControl.fail('WaitForSingleObject', 6, count: 1, service: 'other:1000')
          wait_until('the stop hook') { $log.include?('stop') }
        end
        def service_stop = $log << 'stop'
      end
      returned = Svc.new.mainloop
      report(log: $log, reports: reports, returned: returned.class.name)
    RUBY
    assert_equal [['stop'], 'Svc'], value.values_at('log', 'returned')
    assert_equal [STOPPED, 6], value['reports'].last.values_at(1, 3)
    assert_equal [RUNNING], value['reports'][0..-2].map { |r| r[1] }.uniq - [STOP_PENDING]
  end
end

# An exception that reaches the main thread while the clean-up waits for a hook thread (a
# signal, Thread#raise): the clean-up runs to its end, the service reported stopped and the
# dispatcher returned, before mainloop raises it in place of the run's own; a later run runs.
class DaemonCleanupInterruptTest < Minitest::Test
  include DaemonChild

  def test_exception_during_the_clean_up_is_raised_after_it
    [['Thread.main.raise(IOError, "from outside")', 'nil', 'IOError', nil],
     ["Process.kill('INT', Process.pid)", 'nil', 'Interrupt', nil],
     ["Process.kill('TERM', Process.pid)", 'nil', 'SignalException', nil],
     ["Process.kill('INT', Process.pid)", 'raise(ArgumentError)', 'Interrupt', 'ArgumentError']]
      .each do |deliver, main, klass, cause|
      value = run_ok(<<~RUBY, lib: 'daemon')
        ScmControl.start_service(SVC)
        class Svc < Win32::Daemon
          def service_main = #{main}
          def service_stop
            $log << 'stop'
            wait_until('the release') { $release }
          end
        end
        Thread.new do
          wait_until('the clean-up') { $log.include?('stop') && reports.any? { |r| r[1] == 3 && r[6] == 1000 } }
          #{deliver}
        end
        begin
          Svc.new.mainloop
          report(raised: nil)
        rescue Exception => e
          outcome = { raised: e.class.name, cause: e.cause&.class&.name, manager: current_state,
                      last: states.last, state: Svc.new.state, dispatcher: ScmControl.dispatcher_running?,
                      exit_code: reports.last[3] }
          $release = true
          wait_until('the hook thread') { Thread.list.size == 1 }
          ScmControl.start_service(SVC)
          Class.new(Win32::Daemon) { def service_main = $log << 'again' }.new.mainloop
          report(outcome.merge(log: $log, after: states.last, after_exit_code: reports.last[3]))
        end
      RUBY
      assert_equal [klass, cause], value.values_at('raised', 'cause'), deliver
      # Only service_main's own exception makes the run a failure; the next run starts afresh.
      assert_equal [cause ? ERROR_EXCEPTION_IN_SERVICE : 0, 0], value.values_at('exit_code', 'after_exit_code'),
                   deliver
      assert_equal [STOPPED, STOPPED, STOPPED, false], value.values_at('manager', 'last', 'state', 'dispatcher'),
                   deliver
      assert_equal [%w[stop again], STOPPED], value.values_at('log', 'after'), deliver
    end
  end
end

class DaemonRepeatTest < Minitest::Test
  include DaemonChild

  # Nothing of the first run (its stop code still pending, its start arguments, its state)
  # leaks into the second.
  def test_two_runs_in_one_process
    value = run_ok(<<~'RUBY', lib: 'daemon')
      class Svc < Win32::Daemon
        def service_init = $log << ['init', state]
        def service_main(*args)
          $log << ['main', args]
          # A stop code left over from the first run would end the watcher at its first pass.
          watcher = (Thread.list - [Thread.current]).first
          wait_until('a watcher pass') { !watcher.alive? || watcher.status == 'sleep' }
          $log << ['watcher', watcher.alive?, $log.count('stop')]
          deliver(2, 'pause')
          send_controls(1)
        end
      end
      logging_hooks(Svc)
      ScmControl.start_service(SVC, *%w[first])
      Svc.new.mainloop
      first = states
      ScmControl.start_service(SVC)
      Svc.new.mainloop
      report(log: $log, first: first, all: states)
    RUBY
    assert_equal [['init', 0], ['main', ['first']], ['watcher', true, 0], 'pause', 'stop',
                  ['init', 0], ['main', []], ['watcher', true, 1], 'pause', 'stop'], value['log']
    second = value['all'][value['first'].size..]
    assert_equal [RUNNING, PAUSED, STOP_PENDING], second.first(3)
    assert_equal STOPPED, second.last
  end
end

class DaemonServiceIntegrationTest < Minitest::Test
  include DaemonChild

  # Win32::Service starts and stops the daemon that runs in the same process.
  def test_service_module_starts_and_stops_the_daemon
    value = run_ok(<<~'RUBY', lib: 'service,daemon')
      ScmControl.host_service(SVC)
      Win32::Service.start(SVC, nil, 'from', 'service')
      class Svc < Win32::Daemon
        def service_main(*args)
          $log << ['main', args, Win32::Service.status(SVC).current_state]
          Win32::Service.stop(SVC)
          wait_until('stop requested') { !running? }
        end
        def service_stop = $log << 'stop'
      end
      Svc.new.mainloop
      report(log: $log, after: Win32::Service.status(SVC).current_state)
    RUBY
    assert_equal [['main', %w[from service], 'running'], 'stop'], value['log']
    assert_equal 'stopped', value['after']
  end
end

# The paths that allocate (the hook table, the start arguments turned into strings, the
# hook threads and the clean-up's thread list) with the collector running at every
# allocation: a value the module fails to keep reachable is freed under it.
class DaemonGcStressTest < Minitest::Test
  include DaemonChild

  def test_run_with_start_arguments_and_hooks_under_stress
    value = run_ok(<<~'RUBY', lib: 'daemon')
      ScmControl.start_service(SVC, *%w[alpha beta gamma])
      class Svc < Win32::Daemon
        def service_main(*args)
          $log << ['main', args.map(&:dup)]
          deliver(2, 'pause')
          deliver(4, 'interrogate')
          send_controls(1)
          wait_until('the stop hook') { $log.include?('stop') }
        end
      end
      logging_hooks(Svc)
      GC.stress = true
      returned = Svc.new.mainloop
      GC.stress = false
      report(log: $log, klass: returned.class.name, last: states.last)
    RUBY
    assert_equal [['main', %w[alpha beta gamma]], 'pause', 'interrogate', 'stop'], value['log']
    assert_equal ['Svc', STOPPED], value.values_at('klass', 'last')
  end
end
