# A service program for the Wine suites: run by Wine's Service Control Manager under the
# Windows ruby.exe, it runs a Win32::Daemon subclass and appends what happens (hook calls
# with what they saw, the states service_main observes, mainloop's return) as JSON lines
# to a log that the driving test reads.
#   ruby.exe -I<module dir> service_program.rb <library> <log> [<mode> <release file>]
# Modes: init and stop make that hook wait until the release file exists, so a test can
# hold the service in its start or its stop; brief makes service_main return at once;
# crash makes service_main raise IOError at once, logging how mainloop ended; raise holds
# service_stop as stop does, and raises IOError on the main thread from another thread
# once <release file>.raise exists, logging how mainloop ended.
require 'json'

library, LOG, MODE, RELEASE = ARGV
LOG_LOCK = Mutex.new
HELD = { 'init' => 'init', 'stop' => 'stop', 'raise' => 'stop' }.freeze

def log(*record)
  LOG_LOCK.synchronize { File.open(LOG, 'a') { |f| f.puts(JSON.generate(record)) } }
end

def hold(phase)
  return unless HELD[MODE] == phase

  sleep 0.05 until File.exist?(RELEASE)
end

begin
  require library

  class ProgramService < Win32::Daemon
    def service_init
      log('init', state, Win32::Daemon::VERSION)
      hold('init')
    end

    # Runs while running? holds, logging every state change it observes.
    def service_main(*args)
      log('main', args, state, running?)
      return log('main_end', state, running?) if MODE == 'brief'
      raise IOError, 'main failed' if MODE == 'crash'

      seen = state
      while running?
        sleep 0.05
        next if state == seen

        seen = state
        log('state', seen, running?)
      end
      log('main_end', state, running?)
    end

    def service_stop
      log('stop', state, running?)
      hold('stop')
    end

    def service_pause = log('pause')
    def service_resume = log('resume')
  end

  # The raise mode's raiser; a release without the request (a test that failed) lets the
  # run end as usual.
  raiser = MODE == 'raise' && Thread.new {
    sleep 0.05 until File.exist?("#{RELEASE}.raise") || File.exist?(RELEASE)
    Thread.main.raise(IOError, 'from outside') if File.exist?("#{RELEASE}.raise")
  }

  daemon = ProgramService.new
  begin
    returned = daemon.mainloop
    log('returned', returned.equal?(daemon), daemon.state, daemon.running?)
  rescue IOError => e
    raise unless raiser || MODE == 'crash'

    log('raised', e.class.name, e.message, daemon.state, daemon.running?)
  end
  # The program ends once its other threads (a held hook) have, and says so: a test can
  # tell it still ran after mainloop had raised.
  if raiser
    sleep 0.05 until Thread.list.size == 1
    log('exit')
  end
rescue Exception => e # rubocop:disable Lint/RescueException
  log('error', e.class.name, e.message, e.backtrace&.first(5))
  raise
end
