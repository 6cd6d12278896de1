# Runs one daemon scenario in a child Ruby process under an outer time limit, so a run
# that hangs fails its test instead of hanging the suite. The child loads the module under
# test and the DaemonProbe steering extension, and hands its findings back as JSON.
require 'json'
require 'rbconfig'
require 'tmpdir'

module DaemonChild
  TIME_LIMIT = 120

  PRELUDE = <<~'RUBY'
    require 'json'
    ENV.fetch('DAEMON_LIB').split(',').each { |lib| require lib }
    require 'daemon_probe'
    SVC = 'ruby_svc'
    $log = []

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

    def reports(name = SVC) = DaemonProbe.reports(name)
    def states(name = SVC) = reports(name).map { |r| r[1] }
    def current_state(name = SVC) = DaemonProbe.status(name)[1]

    # Hands the codes to the handler in one call (no interpreter thread runs meanwhile) and
    # waits until the handler has taken them all.
    def send_controls(*codes)
      error = DaemonProbe.send_controls(SVC, codes, 60_000)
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
  RUBY

  Result = Struct.new(:status, :value, :stdout, :stderr)

  # Runs body after the prelude with the libraries (comma-separated) loaded; spawn options
  # may redirect the child's standard streams. With wait_faults the wait interposer is
  # preloaded (after any sanitizer runtime, which must come first).
  def run_child(body, lib:, spawn_options: {}, limit: TIME_LIMIT, wait_faults: false)
    Dir.mktmpdir('daemon-child') do |dir|
      paths = %w[child.rb result.json stdout stderr].map { |name| File.join(dir, name) }
      script, result, out, err = paths
      File.write(script, PRELUDE + body)
      env = { 'RUBYLIB' => $LOAD_PATH.join(File::PATH_SEPARATOR), 'DAEMON_LIB' => lib,
              'DAEMON_RESULT' => result }
      if wait_faults
        env['LD_PRELOAD'] = [ENV['LD_PRELOAD'], ENV.fetch('DAEMON_WAIT_FAULT_LIB')].compact.join(':')
      end
      options = { in: File::NULL, out: out, err: err, pgroup: true }.merge(spawn_options)
      pid = Process.spawn(env, RbConfig.ruby, script, **options)
      status = wait_child(pid, limit)
      value = File.exist?(result) ? JSON.parse(File.read(result)) : nil
      Result.new(status, value, read_if_there(out), read_if_there(err))
    end
  end

  # Runs the scenario, asserts the child ended well and returns what it reported.
  def run_ok(body, lib:, **options)
    result = run_child(body, lib: lib, **options)
    assert result.status.success?, "child failed (#{result.status}):\n#{result.stderr}#{result.stdout}"
    refute_nil result.value, "child reported nothing:\n#{result.stderr}"
    result.value
  end

  private

  def read_if_there(path) = File.exist?(path) ? File.read(path) : ''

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
