# Win32::Daemon of the daemon module as a real service under Wine: service_program.rb runs
# it in a process of its own started by Wine's Service Control Manager, and this process
# controls it with Win32::Service and reads what the hooks logged.
require 'wine_service_helper'

class DaemonServiceTest < Minitest::Test
  include WineServiceHelper

  # One run through the manager: start with arguments, pause, resume, stop; the hooks in
  # order with what they saw, the manager's states and mainloop's return.
  def test_run_with_arguments_pause_resume_and_stop
    service = start_program_service('daemon', 'alpha', 'beta two')
    assert_equal ['init', IDLE, ENV.fetch('DAEMON_EXPECTED_VERSION')], wait_for_event(service, 'init')
    assert_equal ['main', ['alpha', 'beta two'], RUNNING, true], wait_until_running(service)
    assert_equal ['pause continue', 'shutdown', 'stop'], Win32::Service.status(service.name).controls_accepted

    Win32::Service.pause(service.name)
    wait_for_event(service, 'pause')
    assert_equal ['state', PAUSED, true], wait_for_event(service, 'state')
    wait_for_state(service.name, 'paused')

    Win32::Service.resume(service.name)
    wait_for_event(service, 'resume')
    assert_equal ['state', RUNNING, true], wait_for_event(service, 'state', count: 2)
    wait_for_state(service.name, 'running')

    Win32::Service.stop(service.name)
    assert_run_ended(service)
    assert_equal ['main_end', STOP_PENDING, false], service.events('main_end').first
    assert_equal [['stop', STOP_PENDING, false]], service.events('stop'), 'service_stop runs once'
    status = Win32::Service.status(service.name)
    assert_equal [0, 0], [status.win32_exit_code, status.service_specific_exit_code]
    order = service.records.map(&:first) & %w[init main pause resume stop returned]
    assert_equal %w[init main pause resume stop returned], order
  end

  def test_start_without_arguments_calls_service_main_with_none
    service = start_program_service('daemon')
    assert_equal ['main', [], RUNNING, true], wait_for_event(service, 'main')
    Win32::Service.stop(service.name)
    assert_run_ended(service)
  end

  # The manager sees STOP_PENDING, with check points rising from 1 and a 1000 ms hint,
  # for as long as a hook thread still runs; STOPPED only once it has ended.
  def test_stop_stays_pending_while_a_hook_thread_runs
    service = start_program_service('daemon', mode: 'stop')
    wait_until_running(service)
    Win32::Service.stop(service.name)
    wait_for_event(service, 'stop')
    pending = wait_until('a clean-up report') do
      s = Win32::Service.status(service.name)
      s.current_state == 'stop pending' && s.check_point >= 2 && s
    end
    assert_equal 1000, pending.wait_hint
    assert_empty service.events('returned')
    FileUtils.touch(service.release)
    assert_run_ended(service)
  end

  # An exception delivered on the main thread while the clean-up waits for a hook still
  # running ends that wait only: the clean-up goes on to its end (STOPPED reported, the
  # dispatcher awaited) and only then does mainloop raise it, the hook and so the program
  # still running.
  def test_an_exception_during_the_clean_up_is_raised_once_the_service_has_stopped
    service = start_program_service('daemon', mode: 'raise')
    wait_until_running(service)
    Win32::Service.stop(service.name)
    wait_for_event(service, 'stop')
    # Only the clean-up's wait reports check points (the stop request's report has none):
    # the main thread is then in that wait, where an exception raised on it is taken.
    wait_until('the clean-up to wait for the hook') do
      s = Win32::Service.status(service.name)
      s.current_state == 'stop pending' && s.check_point >= 1
    end
    FileUtils.touch(service.raise_request)
    assert_equal ['raised', 'IOError', 'from outside', STOPPED, false], wait_for_event(service, 'raised')
    status = Win32::Service.status(service.name)
    assert_equal ['stopped', 0], [status.current_state, status.win32_exit_code]
    assert_empty service.events('exit'), 'the program still runs its hook'
    FileUtils.touch(service.release)
    wait_for_event(service, 'exit')
    assert_equal [['stop', STOP_PENDING, false]], service.events('stop'), 'service_stop runs once'
  end

  # A service_main that returns ends the service by itself: service_stop still runs once,
  # and the manager sees STOPPED without a stop request.
  def test_service_main_returning_stops_the_service
    service = start_program_service('daemon', mode: 'brief')
    assert_equal ['main_end', RUNNING, true], wait_for_event(service, 'main_end')
    assert_run_ended(service)
    # The hook may run before or after the clean-up's first STOP_PENDING report.
    assert_equal 1, service.events('stop').size, 'service_stop runs once'
    assert_equal 0, Win32::Service.status(service.name).win32_exit_code
  end

  # A service_main that raises has failed: the manager (and so its recovery actions) sees
  # STOPPED with ERROR_EXCEPTION_IN_SERVICE, and mainloop then raises the exception.
  def test_service_main_raising_stops_the_service_as_failed
    service = start_program_service('daemon', mode: 'crash')
    assert_equal ['raised', 'IOError', 'main failed', STOPPED, false], wait_for_event(service, 'raised')
    wait_for_state(service.name, 'stopped')
    status = Win32::Service.status(service.name)
    assert_equal [ERROR_EXCEPTION_IN_SERVICE, 0], [status.win32_exit_code, status.service_specific_exit_code]
    assert_equal 1, service.events('stop').size, 'service_stop runs once'
  end
end
