# The Ruby modules at work over the simulated Service Control Manager: Win32::Service
# creates, lists, starts, queries, stops and deletes a service, and Win32::Daemon runs this
# very script as that service (the stand-in hosts the service inside this process).
require 'service'
require 'daemon'
require 'scm_control'

NAME = 'KelvoryDemo'

svc = Win32::Service.new
svc.service_name = NAME
svc.display_name = 'Kelvory demo service'
svc.binary_path_name = 'C:\\Kelvory\\bin\\demo.exe'
svc.service_description = 'Runs the kit demo'
svc.create_service
svc.close
puts "created #{NAME}; display name #{Win32::Service.getdisplayname(NAME).inspect}"
Win32::Service.services { |s| puts "  listed: #{s.service_name} (#{s.display_name}), #{s.current_state}" if s.service_name == NAME }

ScmControl.host_service(NAME)
Win32::Service.start(NAME, nil, 'hello', 'world')

class DemoDaemon < Win32::Daemon
  def service_main(*args)
    puts "service_main received #{args.inspect}; the manager says #{Win32::Service.status(NAME).current_state}"
    Win32::Service.stop(NAME)
    sleep 0.01 while running?
    puts 'service_main ends after the stop request'
  end

  def service_stop
    puts 'service_stop hook ran'
  end
end

DemoDaemon.new.mainloop
puts "after mainloop the manager says #{Win32::Service.status(NAME).current_state}"
Win32::Service.delete(NAME)
puts "deleted; exists? #{Win32::Service.exists?(NAME)}"
