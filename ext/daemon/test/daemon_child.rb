# Runs one daemon scenario in a child Ruby process under an outer time limit, so a run
# that hangs fails its test instead of hanging the suite. The child loads the module under
# test and the ScmControl steering module, runs with the kernel-call interposer preloaded,
# and hands its findings back as JSON, with what the stand-in still held open at its exit.
require 'json'
require 'rbconfig'
require 'tmpdir'
require 'scm_test_helper'

module DaemonChild
  include ScmTestHelper

  TIME_LIMIT = 120

  PRELUDE = <<~'RUBY'
    require 'json'
    ENV.fetch('DAEMON_LIB').split(',').each { |lib| require lib }
    require 'scm_control'
    SVC = 'ruby_svc'
    $log = []

    # Registered first, so it runs last: what the run left open once everything has ended.
    at_exit do
      File.write(ENV.fetch('DAEMON_COUNTS'),
                 JSON.generate(open_handles: ScmControl.open_handles, local_allocs: ScmControl.local_allocs,
                               kernel_handles: ScmControl.kernel_handles))
    end

    def report(value)
      File.write(ENV.fetch('DAEMON_RESULT'), JSON.generate(value))
    end

    # Waits on a condition with a generous bound, never a fixed sleep.
    def wait_until(what, limit = 60)
      deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + limit
      until yield
        raise "timed out waiting for #{what}" if Process.clock_gettime(Process::CLOCK_MONOTONIC) > deadline
        sleep 0.005
      end
    end

    def reports(name = SVC) = ScmControl.status_reports(name)
    def states(name = SVC) = reports(name).map { |r| r[1] }
    def current_state(name = SVC) = ScmControl.status(name)[1]

    # Hands the codes to the handler in one call (no interpreter thread runs meanwhile) and
    # waits until the handler has taken them all.
    def send_controls(*codes)
      error = ScmControl.send_controls(SVC, codes, 60_000)
      raise "send_controls(#{codes}) failed: #{error}" unless error.zero?
    end

    # Delivers one control and waits until its hook has logged itself once more.
    def deliver(code, hook)
      before = $log.count(hook)
      send_controls(code)
      wait_until(hook) { $log.count(hook) > before }
    end

    # A class whose ten control hooks log their names.
    def logging_hooks(klass)
      %w[stop pause resume interrogate shutdown paramchange netbindadd netbindremove
         netbindenable netbinddisable].each do |name|
        klass.define_method("service_#{name}") { $log << name }
      end
      klass
    end

    # Runs an instance of the class with logging hooks, then reports the log and the states.
    def run_logged(klass)
      logging_hooks(klass).new.mainloop
      report(log: $log, states: states)
    end
  RUBY

  Result = Struct.new(:status, :value, :counts, :stdout, :stderr)

  # Runs body after the prelude with the libraries (comma-separated) loaded; spawn options
  # may redirect the child's standard streams. The interposer is preloaded after any
  # sanitizer runtime, which must come first.
  def run_child(body, lib:, spawn_options: {}, limit: TIME_LIMIT)
    Dir.mktmpdir('daemon-child') do |dir|
      paths = %w[child.rb result.json counts.json stdout stderr].map { |name| File.join(dir, name) }
      script, result, counts, out, err = paths
      File.write(script, PRELUDE + body)
      env = { 'RUBYLIB' => $LOAD_PATH.join(File::PATH_SEPARATOR), 'DAEMON_LIB' => lib,
              'DAEMON_RESULT' => result, 'DAEMON_COUNTS' => counts,
              'LD_PRELOAD' => [ENV['LD_PRELOAD'], ENV.fetch('DAEMON_KERNEL_FAULT_LIB')].compact.join(':') }
      options = { in: File::NULL, out: out, err: err, pgroup: true }.merge(spawn_options)
      pid = Process.spawn(env, RbConfig.ruby, script, **options)
      status = wait_child(pid, limit)
      Result.new(status, read_json(result), read_json(counts), read_if_there(out), read_if_there(err))
    end
  end

  # Runs the scenario, asserts the child ended well, leaving nothing open, and returns
  # what it reported.
  def run_ok(body, lib:, **options)
    result = run_child(body, lib: lib, **options)
    assert result.status.success?, "child failed (#{result.status}):\n#{result.stderr}#{result.stdout}"
    refute_nil result.value, "child reported nothing:\n#{result.stderr}"
    refute_nil result.counts, "child left no counts:\n#{result.stderr}"
    assert_nothing_left_open(result.counts)
    result.value
  end

  # A run of a class whose service_init, service_main and service_stop log themselves, with
  # `call` failing once (with `code`) after `skip` good calls (on `service`, when given);
  # returns the class and message of the error mainloop raised, the log, the state, the
  # live threads, whether a dispatcher runs and the status reports (state and exit code).
  def run_with_failing_call(call, code, lib:, skip: 0, service: nil)
    run_ok(<<~RUBY, lib: lib)
      ScmControl.start_service(SVC)
      class Svc < Win32::Daemon
        def service_init = $log << 'init'
        def service_main = $log << 'main'
        def service_stop = $log << 'stop'
      end
      ScmControl.fail('#{call}', #{code}, skip: #{skip}, count: 1, service: #{service.inspect})
      begin
        Svc.new.mainloop
        report(klass: nil)
      rescue StandardError => e
        report(klass: e.class.name, message: e.message, log: $log, state: Svc.new.state,
               threads: Thread.list.size, dispatcher: ScmControl.dispatcher_running?,
               reports: reports.map { |r| r.values_at(1, 3) })
      end
    RUBY
  end

  # After setup, a failure whose code has no system text raises StandardError with
  # "unable to format error message", not the module's own error.
  def assert_failure_without_system_text(setup, lib:)
    value = run_ok(<<~RUBY, lib: lib)
      #{setup}
      ScmControl.fail('FormatMessageA', 317)
      begin
        Win32::Daemon.new.mainloop
      rescue StandardError => e
        report(klass: e.class.name, message: e.message)
      end
    RUBY
    assert_equal ['StandardError', 'unable to format error message'], value.values_at('klass', 'message')
  end

  private

  def read_if_there(path) = File.exist?(path) ? File.read(path) : ''

  def read_json(path) = File.exist?(path) ? JSON.parse(File.read(path)) : nil

  def monotonic = Process.clock_gettime(Process::CLOCK_MONOTONIC)

  def wait_child(pid, limit)
    deadline = monotonic + limit
    loop do
      _, status = Process.wait2(pid, Process::WNOHANG)
      return status if status
      if monotonic > deadline
        Process.kill('KILL', -pid)
        Process.wait(pid)
        flunk "child did not finish within #{limit} s"
      end
      sleep 0.02
    end
  end
end
