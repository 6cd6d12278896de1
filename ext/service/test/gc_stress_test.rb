# The object and enumeration paths with the collector running at every allocation: any
# interpreter value the module fails to keep reachable is freed under it.
require 'scm_test_helper'
require 'service'

class GcStressTest < Minitest::Test
  include ScmTestHelper

  def stressed
    GC.stress = true
    yield
  ensure
    GC.stress = false
  end

  def seed
    12.times do |i|
      ScmControl.add_service("svc#{i}", display_name: "Service #{i}", binary_path: "bin#{i}.exe",
                                        dependencies: %W[dep#{i} +group], description: "about #{i}")
    end
  end

  def test_services_and_open_under_stress
    seed
    list = stressed { Win32::Service.services }
    assert_equal 12, list.size
    list.each do |s|
      i = s.service_name.delete_prefix('svc')
      assert_equal ["Service #{i}", "bin#{i}.exe", ["dep#{i}", '+group'], "about #{i}"],
                   [s.display_name, s.binary_path_name, s.dependencies, s.description]
    end
    names = []
    stressed { Win32::Service.services { |s| names << s.service_name.dup } }
    assert_equal list.map(&:service_name), names
    opened = stressed { Win32::Service.open('svc3') }
    assert_equal ['Service 3', 'bin3.exe', %w[dep3 +group], 'about 3'],
                 [opened.display_name, opened.binary_path_name, opened.dependencies, opened.service_description]
    opened.close
    assert_nothing_left_open
  end

  def test_create_configure_status_and_start_under_stress
    converted = Object.new
    def converted.to_str = "made-#{rand(1000)}".sub(/-\d+/, '-here')
    stressed do
      Win32::Service.new do |s|
        s.service_name = 'fresh'
        s.binary_path_name = 'fresh.exe'
        s.dependencies = ['one', converted, 'three']
        s.service_description = 'new'
        s.create_service
        s.configure_service { |c| c.display_name = 'Fresh'; c.dependencies = [converted] }
      end
      Win32::Service.start('fresh', nil, 'a', converted, 'c')
      status = Win32::Service.status('fresh')
      assert_equal 'running', status.current_state
    end
    assert_equal %w[a made-here c], ScmControl.start_args('fresh')
    Win32::Service.open('fresh') do |s|
      assert_equal ['Fresh', %w[made-here], 'new'], [s.display_name, s.dependencies, s.service_description]
    end
    assert_nothing_left_open
  end
end
