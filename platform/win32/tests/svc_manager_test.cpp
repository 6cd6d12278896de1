// The simulated Service Control Manager's manager side: rights per handle, deletion,
// fixed-buffer answers, enumeration with resume, machine names and fault injection.
#include <gtest/gtest.h>
#include <standin/scm_control.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each test starts from a reset simulation and ends with a leak check. Handles passed to keep are
// closed in TearDown, after which the open count must be 0, so a test that opens a handle without
// keep has to close it itself.
class SvcManager : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, so no test runs against state left over from
  // another.
  void SetUp() override { ASSERT_EQ(0u, scm_reset()); }
  void TearDown() override {
    // Handles close in the order they were opened, so a manager goes before the services opened
    // through it; the count below must still come down to 0.
    for (SC_HANDLE h : handles_) {
      CloseServiceHandle(h);
    }
    EXPECT_EQ(0, scm_open_handles());
  }
  // Null passes through unrecorded, so callers can assert on a failed open and TearDown does not
  // try to close null.
  SC_HANDLE keep(SC_HANDLE h) {
    if (h != nullptr) {
      handles_.push_back(h);
    }
    return h;
  }
  SC_HANDLE manager(DWORD access = SC_MANAGER_ALL_ACCESS) { return keep(OpenSCManagerA(nullptr, nullptr, access)); }
  // The assertion is fatal only inside this function: if adding fails, add returns but the calling
  // test goes on. Fields not set here stay zero or null from the braces.
  void add(const char *name, const char *display = nullptr) {
    scm_service_spec spec{};
    spec.name = name;
    spec.display_name = display;
    spec.start_type = SERVICE_DEMAND_START;
    ASSERT_EQ(0u, scm_add_service(&spec));
  }
  std::vector<SC_HANDLE> handles_;
};

TEST_F(SvcManager, OperationsNeedTheRightsTheHandleWasOpenedWith) {
  add("svc");
  SC_HANDLE m = manager(SC_MANAGER_CONNECT);
  ASSERT_NE(nullptr, m);
  // Each case pairs one right with an operation that right does not cover. The lambdas capture
  // nothing, which is what lets them convert to plain function pointers.
  struct Case {
    DWORD access;
    bool (*op)(SC_HANDLE);
  };
  const Case cases[] = {
      {SERVICE_QUERY_CONFIG, [](SC_HANDLE h) {
         SERVICE_STATUS st;
         return QueryServiceStatus(h, &st) != 0;
       }},
      {SERVICE_QUERY_STATUS, [](SC_HANDLE h) { return DeleteService(h) != 0; }},
      {SERVICE_QUERY_STATUS, [](SC_HANDLE h) { return StartServiceA(h, 0, nullptr) != 0; }},
      {SERVICE_START, [](SC_HANDLE h) {
         DWORD needed;
         // The 64 elements only provide room for one structure and its strings, so a short buffer
         // cannot be the reason for the refusal.
         QUERY_SERVICE_CONFIGA config[64];
         return QueryServiceConfigA(h, config, sizeof config, &needed) != 0;
       }},
      {SERVICE_QUERY_CONFIG, [](SC_HANDLE h) {
         // A request that changes nothing is still refused, because the right is checked whatever
         // the arguments ask for.
         return ChangeServiceConfigA(h, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr) != 0;
       }},
  };
  for (const Case &c : cases) {
    // The same service serves all cases. This works because the delete in the second case is
    // refused and leaves it in place.
    SC_HANDLE s = keep(OpenServiceA(m, "svc", c.access));
    ASSERT_NE(nullptr, s);
    // Clearing the error first proves that each refusal sets its own code; otherwise the value
    // from the previous case would satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(c.op(s));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  }
  // Creating needs the manager's create right.
  EXPECT_EQ(nullptr, CreateServiceA(m, "new", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "x.exe", nullptr, nullptr, nullptr,
                                    nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}

TEST_F(SvcManager, GrantsLimitWhatOpeningMayAskFor) {
  add("svc");
  // The grant caps what an open may request on this service, even through a manager handle that
  // holds full access. The right inside the grant opens; the one outside it fails at the open, not
  // at a later call.
  ASSERT_EQ(0u, scm_set_service_grant("svc", SERVICE_QUERY_CONFIG));
  SC_HANDLE m = manager();
  EXPECT_NE(nullptr, keep(OpenServiceA(m, "svc", SERVICE_QUERY_CONFIG)));
  EXPECT_EQ(nullptr, OpenServiceA(m, "svc", SERVICE_QUERY_STATUS));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  // This has to follow the opening of m, since m asks for full manager access and the narrower
  // grant covers connecting only.
  scm_set_manager_grant(SC_MANAGER_CONNECT);
  EXPECT_EQ(nullptr, OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}

// Both handles carry full access, so the failures come from the kind of handle and not from
// missing rights: a manager where a service is expected, a service where a manager is expected,
// and null.
TEST_F(SvcManager, ForeignAndWrongKindHandlesAreInvalid) {
  add("svc");
  SC_HANDLE m = manager();
  SC_HANDLE s = keep(OpenServiceA(m, "svc", SERVICE_ALL_ACCESS));
  SERVICE_STATUS st;
  EXPECT_FALSE(QueryServiceStatus(m, &st));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  EXPECT_EQ(nullptr, OpenServiceA(s, "svc", SERVICE_ALL_ACCESS));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  EXPECT_FALSE(CloseServiceHandle(nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST_F(SvcManager, MachineNames) {
  char host[256] = {};
  // The size goes in as the buffer's capacity and comes back as the length of the name.
  DWORD size = sizeof host;
  ASSERT_TRUE(GetComputerNameA(host, &size));
  // All these spellings must reach the local machine: empty, loopback by name in either case,
  // loopback by address, and the computer name bare or after two backslashes, so a host called PC
  // is also tried as \\PC.
  const std::string local[] = {"", "localhost", "LOCALHOST", "127.0.0.1", host, std::string("\\\\") + host};
  for (const std::string &name : local) {
    EXPECT_NE(nullptr, keep(OpenSCManagerA(name.c_str(), nullptr, SC_MANAGER_CONNECT))) << name;
  }
  EXPECT_EQ(nullptr, OpenSCManagerA("elsewhere", nullptr, SC_MANAGER_CONNECT));
  EXPECT_EQ(static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE), GetLastError());
  // The machine is valid here and only the database name is wrong, so the error differs from that
  // of an unreachable machine.
  EXPECT_EQ(nullptr, OpenSCManagerA(nullptr, "Other", SC_MANAGER_CONNECT));
  EXPECT_EQ(static_cast<DWORD>(ERROR_DATABASE_DOES_NOT_EXIST), GetLastError());
}

// A missing name is refused before the manager looks at it; an empty one is a bad name.
TEST_F(SvcManager, OpenServiceRefusesAMissingOrEmptyName) {
  add("svc");
  SC_HANDLE m = manager();
  const struct {
    const char *name;
    DWORD error;
  } cases[] = {{nullptr, ERROR_INVALID_ADDRESS}, {"", ERROR_INVALID_NAME}, {"nope", ERROR_SERVICE_DOES_NOT_EXIST}};
  for (const auto &c : cases) {
    SetLastError(0);
    EXPECT_EQ(nullptr, OpenServiceA(m, c.name, SERVICE_QUERY_STATUS)) << (c.name ? c.name : "(null)");
    EXPECT_EQ(c.error, GetLastError()) << (c.name ? c.name : "(null)");
  }
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  char *text = nullptr;
  ASSERT_NE(0u, FormatMessageA(flags, nullptr, ERROR_INVALID_ADDRESS, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text),
                               0, nullptr));
  EXPECT_STREQ("Attempt to access invalid address.\r\n", text);
  LocalFree(text);
}

TEST_F(SvcManager, SuccessLeavesTheLastErrorAlone) {
  // An arbitrary marker value: a successful open must neither clear it to 0 nor replace it.
  SetLastError(1234);
  ASSERT_NE(nullptr, manager());
  EXPECT_EQ(1234u, GetLastError());
}

TEST_F(SvcManager, DeletionWaitsForTheLastHandleAndBlocksTheName) {
  add("svc");
  SC_HANDLE m = manager();
  // These two handles bypass keep because the test closes them by hand at chosen moments;
  // recording them would close them a second time in TearDown.
  SC_HANDLE a = OpenServiceA(m, "svc", SERVICE_ALL_ACCESS);
  SC_HANDLE b = OpenServiceA(m, "svc", DELETE);
  ASSERT_TRUE(DeleteService(a));
  // The second handle does have the DELETE right, so it is the existing mark that refuses the
  // call.
  EXPECT_FALSE(DeleteService(b));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE), GetLastError());
  // The manager handle may create services, so this failure shows that a marked service still
  // occupies its name while handles to it are open.
  EXPECT_EQ(nullptr, CreateServiceA(m, "svc", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "x.exe", nullptr, nullptr, nullptr,
                                    nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE), GetLastError());
  // Two handles are open at this point. Closing the first leaves one, and the service still
  // exists; closing the second leaves none, and it disappears.
  CloseServiceHandle(a);
  EXPECT_EQ(1, scm_service_exists("svc"));
  CloseServiceHandle(b);
  EXPECT_EQ(0, scm_service_exists("svc"));
}

TEST_F(SvcManager, ConfigQueryReportsTheSizeItNeeds) {
  scm_service_spec spec{};
  spec.name = "svc";
  spec.binary_path = "C:\\path\\to\\svc.exe";
  // The literal holds a, NUL, b, c, NUL, and the compiler adds a final NUL. That makes a list of
  // two names ended by an empty one, six bytes in all.
  spec.dependencies = "a\0bc\0";
  spec.start_type = SERVICE_AUTO_START;
  ASSERT_EQ(0u, scm_add_service(&spec));
  SC_HANDLE s = keep(OpenServiceA(manager(), "svc", SERVICE_QUERY_CONFIG));
  DWORD needed = 0;
  // A null buffer of size 0 is the measuring call: it fails, but fills in the number of bytes
  // required.
  EXPECT_FALSE(QueryServiceConfigA(s, nullptr, 0, &needed));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  // The structure alone is not enough, because the strings it points to are stored in the same
  // buffer.
  ASSERT_GT(needed, sizeof(QUERY_SERVICE_CONFIGA));
  std::vector<char> buf(needed);
  auto *config = reinterpret_cast<QUERY_SERVICE_CONFIGA *>(buf.data());
  // One byte too few must fail, which shows the reported size is exact. The failed call writes the
  // size to needed again, and the next call relies on that value.
  EXPECT_FALSE(QueryServiceConfigA(s, config, needed - 1, &needed));
  ASSERT_TRUE(QueryServiceConfigA(s, config, needed, &needed));
  EXPECT_STREQ("C:\\path\\to\\svc.exe", config->lpBinaryPathName);
  // A string comparison would stop after the first name, so all six bytes are compared, including
  // both closing NULs.
  EXPECT_EQ(0, std::memcmp(config->lpDependencies, "a\0bc\0\0", 6));
  // No display name was given when the service was added, so the service name is reported in its
  // place.
  EXPECT_STREQ("svc", config->lpDisplayName);
  EXPECT_EQ(SERVICE_AUTO_START, config->dwStartType);
  EXPECT_LT(config->lpDisplayName, buf.data() + buf.size());

  DWORD desc_needed = 0;
  // With no description set there is no text to store, so the bare structure is large enough and
  // its pointer comes back null.
  SERVICE_DESCRIPTIONA desc;
  ASSERT_TRUE(QueryServiceConfig2A(s, SERVICE_CONFIG_DESCRIPTION, reinterpret_cast<LPBYTE>(&desc), sizeof desc,
                                   &desc_needed));
  EXPECT_EQ(nullptr, desc.lpDescription);
  EXPECT_FALSE(QueryServiceConfig2A(s, 2, reinterpret_cast<LPBYTE>(&desc), sizeof desc, &desc_needed));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_LEVEL), GetLastError());
}

// A description longer than the caller's buffer: refused with the size it needs, then
// given whole in a buffer of that size.
TEST_F(SvcManager, DescriptionQueryReportsTheSizeItNeeds) {
  const std::string text(5000, 'd');
  scm_service_spec spec{};
  spec.name = "wordy";
  spec.start_type = SERVICE_DEMAND_START;
  spec.description = text.c_str();
  ASSERT_EQ(0u, scm_add_service(&spec));
  SC_HANDLE s = keep(OpenServiceA(manager(), "wordy", SERVICE_QUERY_CONFIG));
  std::vector<BYTE> small(4096);
  DWORD needed = 0;
  EXPECT_FALSE(QueryServiceConfig2A(s, SERVICE_CONFIG_DESCRIPTION, small.data(), 4096, &needed));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  ASSERT_GT(needed, text.size());
  std::vector<BYTE> big(needed);
  ASSERT_TRUE(QueryServiceConfig2A(s, SERVICE_CONFIG_DESCRIPTION, big.data(), needed, &needed));
  const auto *description = reinterpret_cast<const SERVICE_DESCRIPTIONA *>(big.data());
  EXPECT_EQ(text, description->lpDescription);
  EXPECT_LT(description->lpDescription + text.size(), reinterpret_cast<const char *>(big.data()) + big.size());
}

TEST_F(SvcManager, EnumerationResumesWhereTheBufferRanOut) {
  const char *names[] = {"delta", "Alpha", "charlie", "bravo"};
  for (const char *n : names) {
    add(n);
  }
  SC_HANDLE m = manager(SC_MANAGER_ENUMERATE_SERVICE);
  // Room for two entries and their texts, not for three.
  DWORD room = 2 * sizeof(ENUM_SERVICE_STATUSA) + 2 * 16;
  // Display names default to the service names, so each name is stored twice. Alpha and bravo use
  // 2 * (6 + 6) = 24 of the 32 text bytes, charlie and delta 16 + 12 = 28, and the four services
  // therefore arrive in two calls.
  std::vector<char> buf(room);
  auto *entries = reinterpret_cast<ENUM_SERVICE_STATUSA *>(buf.data());
  DWORD needed = 0, count = 0, resume = 0;
  std::vector<std::string> seen;
  BOOL done = FALSE;
  // The limit of four rounds keeps a resume position that fails to advance from looping forever.
  for (int round = 0; round < 4 && !done; ++round) {
    // The resume value is both input and output: each call continues from the position the
    // previous one stored.
    done = EnumServicesStatusA(m, SERVICE_WIN32, SERVICE_STATE_ALL, entries, room, &needed, &count, &resume);
    if (!done) {
      EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), GetLastError());
      EXPECT_GT(needed, 0u);
    }
    // Entries are read after a failed call too, because ERROR_MORE_DATA still delivers those that
    // fitted.
    for (DWORD i = 0; i < count; ++i) {
      // The name is copied into a string at once, since the next call overwrites the buffer that
      // the entry points into.
      seen.emplace_back(entries[i].lpServiceName);
      EXPECT_GE(entries[i].lpServiceName, buf.data());
      EXPECT_LT(entries[i].lpDisplayName, buf.data() + room);
    }
  }
  EXPECT_TRUE(done);
  // A finished enumeration sets the position back to 0, so the same variable would start again
  // from the beginning.
  EXPECT_EQ(0u, resume);
  // The services were added in a different order, so the answer is sorted by name and has no gap
  // or repeat at the point where the buffer ran out.
  EXPECT_EQ((std::vector<std::string>{"Alpha", "bravo", "charlie", "delta"}), seen);

  // The state filter: only the running one is active.
  SERVICE_STATUS running{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  ASSERT_EQ(0u, scm_set_status("charlie", &running));
  std::vector<char> big(4096);
  entries = reinterpret_cast<ENUM_SERVICE_STATUSA *>(big.data());
  resume = 0;
  ASSERT_TRUE(EnumServicesStatusA(m, SERVICE_WIN32, SERVICE_ACTIVE, entries, 4096, &needed, &count, &resume));
  ASSERT_EQ(1u, count);
  EXPECT_STREQ("charlie", entries[0].lpServiceName);
  // A filter that matches nothing is a success with a count of 0, not an error.
  ASSERT_TRUE(EnumServicesStatusA(m, SERVICE_DRIVER, SERVICE_STATE_ALL, entries, 4096, &needed, &count, &resume));
  EXPECT_EQ(0u, count);
}

TEST_F(SvcManager, NameLookupsAnswerTheLengthWhenTheBufferIsShort) {
  add("svc", "A Longer Display Name");
  SC_HANDLE m = manager(SC_MANAGER_CONNECT);
  char buf[8];
  DWORD size = sizeof buf;
  EXPECT_FALSE(GetServiceDisplayNameA(m, "svc", buf, &size));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  // The answer is the length without the NUL: the display name has 21 characters, so a retry would
  // need 22 bytes.
  EXPECT_EQ(21u, size);
  char name[260];
  size = sizeof name;
  // The lookup by display name ignores case. On success the size again becomes the length without
  // the NUL, 3 for svc.
  ASSERT_TRUE(GetServiceKeyNameA(m, "a longer display name", name, &size));
  EXPECT_STREQ("svc", name);
  EXPECT_EQ(3u, size);
}

TEST_F(SvcManager, ControlsFollowStateAndAcceptedControls) {
  add("svc");
  SC_HANDLE s = keep(OpenServiceA(manager(), "svc", SERVICE_ALL_ACCESS));
  SERVICE_STATUS st;
  struct Case {
    DWORD state;
    DWORD accepted;
    DWORD code;
    DWORD error;
  };
  // State is judged before the accepted mask: a stopped service is not active, and one still
  // starting refuses even an interrogate. When running, stop and pause need their own accept bit,
  // while interrogate and the user-defined code 200 need none. Shutdown and 50 are invalid
  // parameters even with the five bits of 0x1F set.
  const Case cases[] = {
      {SERVICE_STOPPED, 0, SERVICE_CONTROL_STOP, ERROR_SERVICE_NOT_ACTIVE},
      {SERVICE_START_PENDING, 0, SERVICE_CONTROL_INTERROGATE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_RUNNING, 0, SERVICE_CONTROL_STOP, ERROR_INVALID_SERVICE_CONTROL},
      {SERVICE_RUNNING, SERVICE_ACCEPT_STOP, SERVICE_CONTROL_PAUSE, ERROR_INVALID_SERVICE_CONTROL},
      {SERVICE_RUNNING, 0x1F, SERVICE_CONTROL_SHUTDOWN, ERROR_INVALID_PARAMETER},
      {SERVICE_RUNNING, 0x1F, 50, ERROR_INVALID_PARAMETER},
      {SERVICE_RUNNING, 0, SERVICE_CONTROL_INTERROGATE, 0},
      {SERVICE_RUNNING, 0, 200, 0},
      {SERVICE_RUNNING, SERVICE_ACCEPT_PAUSE_CONTINUE, SERVICE_CONTROL_PAUSE, 0},
  };
  for (const Case &c : cases) {
    SERVICE_STATUS set{SERVICE_WIN32_OWN_PROCESS, c.state, c.accepted, 0, 0, 0, 0};
    // The state is set anew for each row, so a row does not depend on what the one before it did.
    ASSERT_EQ(0u, scm_set_status("svc", &set));
    SetLastError(0);
    BOOL ok = ControlService(s, c.code, &st);
    EXPECT_EQ(c.error == 0, ok != 0) << c.code;
    if (c.error != 0) {
      EXPECT_EQ(c.error, GetLastError()) << c.code;
    }
  }
  // This reads the status filled in by the last row, so the successful pause has to stay at the
  // end of the table.
  EXPECT_EQ(SERVICE_PAUSED, st.dwCurrentState);
}

TEST_F(SvcManager, FaultsHonourSkipCountAndService) {
  add("one");
  add("two");
  SC_HANDLE m = manager();
  // The rule skips one matching call and then fails two. Only opens of "two" use it up, in either
  // case of letters: the first passes, the next two fail and the fourth passes, while opens of
  // "one" in between do not count.
  scm_fail("OpenServiceA", ERROR_ACCESS_DENIED, 1, 2, "two");
  auto opens = [&](const char *name) {
    SC_HANDLE h = OpenServiceA(m, name, SERVICE_QUERY_STATUS);
    // The error is read straight after the open, before any other call could change it.
    DWORD error = h ? 0 : GetLastError();
    keep(h);
    return error;
  };
  EXPECT_EQ(0u, opens("one"));
  EXPECT_EQ(0u, opens("two"));  // skipped
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), opens("TWO"));
  EXPECT_EQ(0u, opens("one"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), opens("two"));
  EXPECT_EQ(0u, opens("two"));  // count used up
  EXPECT_EQ(6u, scm_calls_named("OpenServiceA"));
  scm_call_record record;
  // Records are indexed from 0, so count - 1 is the final successful open and count - 2 the failed
  // one before it.
  ASSERT_EQ(0u, scm_call_at(scm_call_count() - 2, &record));
  EXPECT_STREQ("OpenServiceA", record.call);
  EXPECT_STREQ("two", record.service);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), record.error);
}

// The check other modules make for their own calls: a qualifier in the service slot, a
// logged check only when asked, and the armed test that a frequent call makes first.
TEST_F(SvcManager, FaultTakeMatchesQualifiersAndArmedLogsNothing) {
  EXPECT_EQ(0, scm_fault_armed("WaitForSingleObject"));
  scm_fail("WaitForSingleObject", ERROR_INVALID_HANDLE, 0, 1, "main:0");
  // The count is taken after the fault is set, so any later difference comes from the armed and
  // take calls alone.
  size_t logged = scm_call_count();
  EXPECT_EQ(1, scm_fault_armed("waitforsingleobject"));
  EXPECT_EQ(0, scm_fault_armed("SetEvent"));
  EXPECT_EQ(logged, scm_call_count());

  DWORD error = 0;
  // A take whose qualifier differs returns 0 and does not use up the single failure, which is
  // still there for main:0 below.
  EXPECT_EQ(0, scm_fault_take("WaitForSingleObject", "other:0", &error));
  EXPECT_EQ(0, scm_fault_take("WaitForSingleObject", "main:1000", &error));
  EXPECT_EQ(1, scm_fault_take("WaitForSingleObject", "main:0", &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), error);
  EXPECT_EQ(0, scm_fault_take("WaitForSingleObject", "main:0", &error));  // count used up
  // Armed only says that a rule exists for the call name. It stays 1 after the count is spent, so
  // the caller still has to ask take whether to fail.
  EXPECT_EQ(1, scm_fault_armed("WaitForSingleObject"));
  // All four takes were logged, including the three that did not fire. A null name counts the
  // calls of every name.
  EXPECT_EQ(logged + 4, scm_calls_named(nullptr));
  scm_clear_faults();
  EXPECT_EQ(0, scm_fault_armed("WaitForSingleObject"));
}

TEST(SvcMessages, SystemTextsEndInLineBreakAndAreLocalMemory) {
  // This test does not use the fixture, so it resets the simulation itself.
  ASSERT_EQ(0u, scm_reset());
  char *text = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // With the allocate flag the buffer argument is really the address of a pointer that receives
  // the new block, hence the cast and the size of 0. The caller owns the block and must release it
  // with LocalFree.
  DWORD length = FormatMessageA(flags, nullptr, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, LANG_USER_DEFAULT,
                                reinterpret_cast<LPSTR>(&text), 0, nullptr);
  ASSERT_NE(0u, length);
  EXPECT_STREQ("The service process could not connect to the service controller.\r\n", text);
  EXPECT_EQ(std::strlen(text), length);
  EXPECT_EQ(1, scm_local_allocs());
  EXPECT_EQ(nullptr, LocalFree(text));
  EXPECT_EQ(0, scm_local_allocs());

  EXPECT_EQ(0u, FormatMessageA(flags, nullptr, 0x2BAD, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0,
                               nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND), GetLastError());
  // Message 5 does exist, as the calls below show, so here it is the language that cannot be
  // found.
  EXPECT_EQ(0u, FormatMessageA(flags, nullptr, 5, MAKELANGID(0x07, 1), reinterpret_cast<LPSTR>(&text), 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND), GetLastError());
  char small[8];
  EXPECT_EQ(0u, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 0, small,
                               sizeof small, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  char fits[64];
  // The 17 visible characters plus carriage return and line feed give 19; the NUL is not counted.
  // The 8-byte buffer above was too short for this same text.
  EXPECT_EQ(19u, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 0, fits,
                                sizeof fits, nullptr));
  EXPECT_STREQ("Access is denied.\r\n", fits);
  // LocalFree returns null on success and the handle itself on failure, so getting the pointer
  // back means nothing was freed.
  EXPECT_EQ(static_cast<HLOCAL>(fits), LocalFree(fits));  // not local memory
}

// A formatting that fails allocates nothing and leaves the caller's pointer null, an
// empty text (whose length 0 reads as a failure) included.
TEST(SvcMessages, FailedFormattingAllocatesNothing) {
  ASSERT_EQ(0u, scm_reset());
  scm_set_message_text(70005, "");
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const struct {
    DWORD code;
    DWORD language;
    DWORD error;
  } cases[] = {{70005, LANG_USER_DEFAULT, 235},  // ERROR_NO_WORK_DONE
               {0x2BAD, LANG_USER_DEFAULT, ERROR_MR_MID_NOT_FOUND},
               {5, MAKELANGID(0x07, 1), ERROR_RESOURCE_LANG_NOT_FOUND}};
  for (const auto &c : cases) {
    char sentinel = 0;
    char *text = &sentinel;
    EXPECT_EQ(0u, FormatMessageA(flags, nullptr, c.code, c.language, reinterpret_cast<LPSTR>(&text), 0, nullptr))
        << c.code;
    EXPECT_EQ(c.error, GetLastError()) << c.code;
    EXPECT_EQ(nullptr, text) << c.code;
    EXPECT_EQ(0, scm_local_allocs()) << c.code;
  }
  scm_set_message_text(70005, nullptr);
}

// A service that has not run since it was made reports so in its exit code, as Windows'
// manager does, until a run of it reports its own.
TEST_F(SvcManager, ACreatedServiceHasNeverStarted) {
  SC_HANDLE m = manager();
  SC_HANDLE s = keep(CreateServiceA(m, "fresh", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "fresh.exe", nullptr, nullptr,
                                    nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, s);
  SERVICE_STATUS st;
  ASSERT_TRUE(QueryServiceStatus(s, &st));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), st.dwCurrentState);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NEVER_STARTED), st.dwWin32ExitCode);
}

}  // namespace
