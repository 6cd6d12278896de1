# Shared set-up of the suites that run under Wine against its real Service Control
# Manager: Windows paths of the tree's files, services whose program is service_program.rb
# under this same ruby.exe, the log such a program writes, the system's own error texts,
# and waits on conditions. Every service a test creates is stopped and deleted after it.
require 'minitest/autorun'
require 'fileutils'
require 'json'
require 'rbconfig'
require 'tmpdir'
require 'service'

module WineServiceHelper
  ERROR_SERVICE_ALREADY_RUNNING = 1056
  ERROR_SERVICE_DOES_NOT_EXIST = 1060
  ERROR_SERVICE_NOT_ACTIVE = 1062
  ERROR_EXCEPTION_IN_SERVICE = 1064
  ERROR_SERVICE_MARKED_FOR_DELETE = 1072
  ERROR_SERVICE_EXISTS = 1073
  ERROR_SERVICE_NEVER_STARTED = 1077

  STOPPED = 1
  START_PENDING = 2
  STOP_PENDING = 3
  RUNNING = 4
  PAUSED = 7
  IDLE = 0

  # Generous: a loaded machine must not fail a test; nothing waits this long when it works.
  WAIT_SECONDS = 120
  PROGRAM = File.join(__dir__, 'service_program.rb')

  # A service whose program is service_program.rb: its name, its log and the file that
  # releases a held hook.
  ProgramService = Struct.new(:name, :log, :release) do
    # The complete records written so far (a line still being written is left out).
    def records
      return [] unless File.exist?(log)

      File.read(log).lines.select { |line| line.end_with?("\n") }.map { |line| JSON.parse(line) }
    end

    def events(name) = records.select { |record| record[0] == name }

    # The file that makes a program in the raise mode raise on its main thread.
    def raise_request = "#{release}.raise"
  end

  def setup
    super
    @work_dir = Dir.mktmpdir('wine-suite')
    @created = []
  end

  def teardown
    @created.each { |service| remove_service(service) }
    FileUtils.rm_rf(@work_dir)
    super
  end

  # Wine maps the Unix file system to drive Z:.
  def windows_path(path)
    full = File.expand_path(path)
    full = "Z:#{full}" if full.start_with?('/')
    full.tr('/', '\\')
  end

  def monotonic = Process.clock_gettime(Process::CLOCK_MONOTONIC)

  # Waits, with a generous bound, until the block answers a true value; returns it.
  def wait_until(what, limit = WAIT_SECONDS)
    deadline = monotonic + limit
    loop do
      value = yield
      return value if value
      flunk "timed out after #{limit} s waiting for #{what}" if monotonic > deadline
      sleep 0.05
    end
  end

  # The load-path directory that holds the extension.
  def module_dir(library)
    dir = $LOAD_PATH.find { |path| File.exist?(File.join(path, "#{library}.so")) }
    dir or raise "#{library}.so is not on the load path"
  end

  def unique_name(stem = 'kysvc')
    @@serial = defined?(@@serial) ? @@serial + 1 : 1
    "#{stem}#{@@serial}"
  end

  # The command line of a service that runs service_program.rb with the library under
  # this ruby.exe, in one of the program's modes (see there).
  def program_command(library, log, mode: nil, release: nil)
    words = [windows_path(RbConfig.ruby), "-I#{windows_path(module_dir(library))}", windows_path(PROGRAM),
             library, windows_path(log)]
    words += [mode, windows_path(release)] if mode
    words.map { |word| %("#{word}") }.join(' ')
  end

  # Creates a service that runs service_program.rb with the library (attributes are set
  # on the Win32::Service object before create_service) and returns its ProgramService.
  def create_program_service(library, mode: nil, **attributes)
    name = attributes.delete(:service_name) || unique_name
    log, release = program_files(name)
    create_service(name, program_command(library, log, mode: mode, release: release), **attributes)
  end

  # Creates a program service and starts it with the arguments.
  def start_program_service(library, *args, mode: nil)
    service = create_program_service(library, mode: mode)
    Win32::Service.start(service.name, nil, *args)
    service
  end

  # Creates a service with the attributes, removed after the test; returns its
  # ProgramService.
  def create_service(name, binary, **attributes)
    Win32::Service.new do |s|
      s.service_name = name
      s.binary_path_name = binary
      attributes.each { |key, value| s.public_send("#{key}=", value) }
      s.create_service
    end
    service = ProgramService.new(name, *program_files(name))
    @created << service
    service
  end

  def program_files(name) = [File.join(@work_dir, "#{name}.log"), File.join(@work_dir, "#{name}.release")]

  def current_state(name) = Win32::Service.status(name).current_state

  def wait_for_state(name, text)
    wait_until("#{name} to be #{text}") { current_state(name) == text }
  end

  # The first record of the event the service's program logs; a program that failed
  # fails the test at once with what it reported.
  def wait_for_event(service, event, count: 1)
    wait_until("#{service.name} to log #{event}") do
      error = service.events('error').first
      flunk "the service program failed: #{error.inspect}" if error
      found = service.events(event)
      found.size >= count && found[count - 1]
    end
  end

  # The program's service_main has begun and the manager reports the service running;
  # returns service_main's record.
  def wait_until_running(service)
    main = wait_for_event(service, 'main')
    wait_for_state(service.name, 'running')
    main
  end

  # The program's mainloop has returned its daemon, STOPPED and no longer running?, and
  # the manager reports the service stopped.
  def assert_run_ended(service)
    assert_equal ['returned', true, STOPPED, false], wait_for_event(service, 'returned')
    wait_for_state(service.name, 'stopped')
  end

  # Releases a held hook, stops the service when it runs, deletes it, and waits until the
  # manager has dropped it.
  def remove_service(service)
    FileUtils.touch(service.release) if File.directory?(@work_dir)
    return unless Win32::Service.exists?(service.name)

    wait_until("#{service.name} to leave its start") { current_state(service.name) != 'start pending' }
    begin
      Win32::Service.stop(service.name) unless current_state(service.name) == 'stopped'
    rescue Win32::ServiceError
      nil
    end
    begin
      Win32::Service.delete(service.name)
    rescue Win32::ServiceError
      nil
    end
    wait_until("#{service.name} to be deleted") { !Win32::Service.exists?(service.name) }
  end

  # The system's message text for the code, less its final line break, as the modules
  # raise it; asked of the system by a helper program, not copied from a table.
  def system_text(code)
    helper = ENV.fetch('KY_SYSTEM_TEXT') { skip 'KY_SYSTEM_TEXT names no helper program' }
    text = IO.popen([windows_path(helper), code.to_s], 'rb', &:read)
    assert $?.success?, "the system has no text for #{code}"
    text[0...-2]
  end

  # The block raises the class with the system's text for the code.
  def assert_system_error(klass, code, &block)
    error = assert_raises(klass, &block)
    assert_equal system_text(code), error.message
    error
  end
end
