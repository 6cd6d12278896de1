# The service module's older Win32::Daemon as a real service under Wine: service_program.rb
# runs it in a process of its own started by Wine's Service Control Manager, and this
# process controls it with Win32::Service and reads what the hooks logged.
require 'wine_service_helper'

class LegacyDaemonServiceTest < Minitest::Test
  include WineServiceHelper

  # Start arguments reach the service, yet this class calls service_main without them.
  def test_run_with_arguments_pause_resume_and_stop
    service = start_program_service('service', 'alpha', 'beta')
    assert_equal ['init', IDLE, '0.5.2'], wait_for_event(service, 'init')
    main = wait_for_event(service, 'main')
    assert_equal [], main[1], 'service_main is called without the start arguments'
    wait_for_state(service.name, 'running')
    assert_equal ['pause continue', 'shutdown', 'stop'], Win32::Service.status(service.name).controls_accepted

    Win32::Service.pause(service.name)
    wait_for_event(service, 'pause')
    wait_for_state(service.name, 'paused')
    # service_main may first see the start's own change of state.
    paused = wait_until('service_main to see PAUSED') { service.events('state').find { |r| r[1] == PAUSED } }
    assert_equal ['state', PAUSED, true], paused

    Win32::Service.resume(service.name)
    wait_for_event(service, 'resume')
    wait_for_state(service.name, 'running')

    Win32::Service.stop(service.name)
    assert_run_ended(service)
    assert_equal [['stop', STOP_PENDING, false]], service.events('stop'), 'service_stop runs once'
    assert_equal 0, Win32::Service.status(service.name).win32_exit_code
    order = service.records.map(&:first) & %w[init main pause resume stop returned]
    assert_equal %w[init main pause resume stop returned], order
  end

  # While service_init runs the manager sees START_PENDING, one report a second with
  # rising check points, a 1000 ms hint and no control accepted; RUNNING once it ends.
  def test_start_stays_pending_while_service_init_runs
    service = start_program_service('service', mode: 'init')
    wait_for_event(service, 'init')
    pending = wait_until('a second START_PENDING report') do
      s = Win32::Service.status(service.name)
      s.current_state == 'start pending' && s.check_point >= 2 && s
    end
    assert_equal [1000, nil], [pending.wait_hint, pending.controls_accepted]
    assert_empty service.events('main')
    FileUtils.touch(service.release)
    wait_until_running(service)
  end

  # Waits for the service's stop hook, notes the state the manager reports meanwhile and
  # releases the hook: a process of its own, since this one is held in the stop call.
  RELEASER = <<~'RUBY'
    require 'service'
    name, log, release, seen = ARGV
    File.write("#{seen}.ready", '')
    deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + 120
    until File.exist?(log) && File.read(log).include?('["stop"')
      exit 1 if Process.clock_gettime(Process::CLOCK_MONOTONIC) > deadline
      sleep 0.05
    end
    File.write(seen, Win32::Service.status(name).current_state)
    File.write(release, '')
  RUBY

  # The control handler holds the stop pending until every hook thread has ended, and the
  # manager's stop call returns only once the handler has.
  def test_stop_stays_pending_while_the_stop_hook_runs
    service = start_program_service('service', mode: 'stop')
    wait_until_running(service)
    releaser = File.join(@work_dir, 'releaser.rb')
    seen = File.join(@work_dir, 'seen')
    File.write(releaser, RELEASER)
    pid = spawn(RbConfig.ruby, "-I#{module_dir('service')}", releaser, service.name, service.log, service.release, seen)
    # Ready before the stop: the manager waits for the handler only so long.
    wait_until('the releaser to be ready') { File.exist?("#{seen}.ready") }
    Win32::Service.stop(service.name)
    assert File.exist?(service.release), 'the stop call returned before the stop hook had ended'
    Process.wait(pid)
    assert $?.success?, 'the releaser did not see the stop hook'
    assert_equal 'stop pending', File.read(seen)
    assert_run_ended(service)
  end

  # A service_main that returns does not end the service: it goes on taking controls
  # until a stop request.
  def test_service_main_returning_leaves_the_service_running
    service = start_program_service('service', mode: 'brief')
    wait_for_event(service, 'main_end')
    wait_for_state(service.name, 'running')
    Win32::Service.pause(service.name)
    wait_for_event(service, 'pause')
    wait_for_state(service.name, 'paused')
    assert_empty service.events('returned')
    Win32::Service.stop(service.name)
    assert_run_ended(service)
    assert_equal 1, service.events('stop').size
  end
end
