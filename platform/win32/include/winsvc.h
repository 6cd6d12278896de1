/* The Service Control Manager: the manager side (database of services, handles with
 * per-handle access rights, control requests, queries, enumeration, name look-ups) and
 * the service side (dispatcher, control handler, status reports). ANSI forms only.
 * The database is simulated in this process by the win32 library. */
#ifndef KY_STANDIN_WINSVC_H
#define KY_STANDIN_WINSVC_H

#include "minwindef.h"

KY_WIN32_EXTERN_C_BEGIN

KY_DECLARE_HANDLE(SC_HANDLE);
typedef SC_HANDLE *LPSC_HANDLE;
KY_DECLARE_HANDLE(SERVICE_STATUS_HANDLE);

#define SERVICES_ACTIVE_DATABASEA "ServicesActive"
#define SERVICES_FAILED_DATABASEA "ServicesFailed"
#define SC_GROUP_IDENTIFIERA '+'

/* Standard rights that service handles use. */
#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u

/* Manager rights. */
#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_CREATE_SERVICE 0x0002u
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004u
#define SC_MANAGER_LOCK 0x0008u
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010u
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020u
#define SC_MANAGER_ALL_ACCESS 0x000F003Fu

/* Service rights. */
#define SERVICE_QUERY_CONFIG 0x0001u
#define SERVICE_CHANGE_CONFIG 0x0002u
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008u
#define SERVICE_START 0x0010u
#define SERVICE_STOP 0x0020u
#define SERVICE_PAUSE_CONTINUE 0x0040u
#define SERVICE_INTERROGATE 0x0080u
#define SERVICE_USER_DEFINED_CONTROL 0x0100u
#define SERVICE_ALL_ACCESS 0x000F01FFu

/* Service types. */
#define SERVICE_KERNEL_DRIVER 0x00000001u
#define SERVICE_FILE_SYSTEM_DRIVER 0x00000002u
#define SERVICE_ADAPTER 0x00000004u
#define SERVICE_RECOGNIZER_DRIVER 0x00000008u
#define SERVICE_DRIVER 0x0000000Bu
#define SERVICE_WIN32_OWN_PROCESS 0x00000010u
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020u
#define SERVICE_WIN32 0x00000030u
#define SERVICE_INTERACTIVE_PROCESS 0x00000100u
#define SERVICE_TYPE_ALL 0x0000013Fu

/* Start types. */
#define SERVICE_BOOT_START 0x00000000u
#define SERVICE_SYSTEM_START 0x00000001u
#define SERVICE_AUTO_START 0x00000002u
#define SERVICE_DEMAND_START 0x00000003u
#define SERVICE_DISABLED 0x00000004u

/* Error control. */
#define SERVICE_ERROR_IGNORE 0x00000000u
#define SERVICE_ERROR_NORMAL 0x00000001u
#define SERVICE_ERROR_SEVERE 0x00000002u
#define SERVICE_ERROR_CRITICAL 0x00000003u

#define SERVICE_NO_CHANGE 0xFFFFFFFFu

/* Enumeration state filter. */
#define SERVICE_ACTIVE 0x00000001u
#define SERVICE_INACTIVE 0x00000002u
#define SERVICE_STATE_ALL 0x00000003u

/* Current states. */
#define SERVICE_STOPPED 0x00000001u
#define SERVICE_START_PENDING 0x00000002u
#define SERVICE_STOP_PENDING 0x00000003u
#define SERVICE_RUNNING 0x00000004u
#define SERVICE_CONTINUE_PENDING 0x00000005u
#define SERVICE_PAUSE_PENDING 0x00000006u
#define SERVICE_PAUSED 0x00000007u

/* Controls accepted. */
#define SERVICE_ACCEPT_STOP 0x00000001u
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002u
#define SERVICE_ACCEPT_SHUTDOWN 0x00000004u
#define SERVICE_ACCEPT_PARAMCHANGE 0x00000008u
#define SERVICE_ACCEPT_NETBINDCHANGE 0x00000010u

/* Control codes; 128 to 255 are the service's own. */
#define SERVICE_CONTROL_STOP 0x00000001u
#define SERVICE_CONTROL_PAUSE 0x00000002u
#define SERVICE_CONTROL_CONTINUE 0x00000003u
#define SERVICE_CONTROL_INTERROGATE 0x00000004u
#define SERVICE_CONTROL_SHUTDOWN 0x00000005u
#define SERVICE_CONTROL_PARAMCHANGE 0x00000006u
#define SERVICE_CONTROL_NETBINDADD 0x00000007u
#define SERVICE_CONTROL_NETBINDREMOVE 0x00000008u
#define SERVICE_CONTROL_NETBINDENABLE 0x00000009u
#define SERVICE_CONTROL_NETBINDDISABLE 0x0000000Au

/* Information levels of ChangeServiceConfig2A / QueryServiceConfig2A. */
#define SERVICE_CONFIG_DESCRIPTION 1u

typedef struct _SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

typedef struct _ENUM_SERVICE_STATUSA {
  LPSTR lpServiceName;
  LPSTR lpDisplayName;
  SERVICE_STATUS ServiceStatus;
} ENUM_SERVICE_STATUSA, *LPENUM_SERVICE_STATUSA;

typedef struct _QUERY_SERVICE_CONFIGA {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPSTR lpBinaryPathName;
  LPSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPSTR lpDependencies;
  LPSTR lpServiceStartName;
  LPSTR lpDisplayName;
} QUERY_SERVICE_CONFIGA, *LPQUERY_SERVICE_CONFIGA;

typedef struct _SERVICE_DESCRIPTIONA {
  LPSTR lpDescription;
} SERVICE_DESCRIPTIONA, *LPSERVICE_DESCRIPTIONA;

typedef VOID(WINAPI *LPSERVICE_MAIN_FUNCTIONA)(DWORD dwNumServicesArgs, LPSTR *lpServiceArgVectors);
typedef VOID(WINAPI *LPHANDLER_FUNCTION)(DWORD dwControl);

typedef struct _SERVICE_TABLE_ENTRYA {
  LPSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
} SERVICE_TABLE_ENTRYA, *LPSERVICE_TABLE_ENTRYA;

/* ---- Manager side. Every call sets the last error when it fails and leaves it as it
 * was when it succeeds. A null or foreign handle fails with ERROR_INVALID_HANDLE, a right
 * the handle was not opened with fails with ERROR_ACCESS_DENIED. */

/* Opens the manager of a machine: null, "" and this host's names ("localhost", the host
 * name, with or without a leading "\\\\") are the local machine; any other machine fails
 * with RPC_S_SERVER_UNAVAILABLE. The database is null or SERVICES_ACTIVE_DATABASEA. */
SC_HANDLE WINAPI OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess);
/* Names are matched without regard to case. An unknown name fails with
 * ERROR_SERVICE_DOES_NOT_EXIST. */
SC_HANDLE WINAPI OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess);
/* Needs SC_MANAGER_CREATE_SERVICE. A null display name takes the service name; a null
 * start name of a Win32 service gives "LocalSystem". lpDependencies is a double-NUL list.
 * The new service is stopped with the exit code ERROR_SERVICE_NEVER_STARTED. */
SC_HANDLE WINAPI CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName,
                                DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                                DWORD dwErrorControl, LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup,
                                LPDWORD lpdwTagId, LPCSTR lpDependencies, LPCSTR lpServiceStartName,
                                LPCSTR lpPassword);
/* SERVICE_NO_CHANGE and null pointers keep the matching setting. */
BOOL WINAPI ChangeServiceConfigA(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType,
                                 DWORD dwErrorControl, LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup,
                                 LPDWORD lpdwTagId, LPCSTR lpDependencies, LPCSTR lpServiceStartName,
                                 LPCSTR lpPassword, LPCSTR lpDisplayName);
/* Level SERVICE_CONFIG_DESCRIPTION only; a null lpDescription keeps the description, "" is
 * kept as an empty description. */
BOOL WINAPI ChangeServiceConfig2A(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo);
/* Marks the service for deletion; it leaves the database once it is stopped and its last
 * handle is closed. A second call fails with ERROR_SERVICE_MARKED_FOR_DELETE. */
BOOL WINAPI DeleteService(SC_HANDLE hService);
/* Accepts the start and returns at once: the service receives its own name followed by
 * the arguments. A service that is not stopped fails with ERROR_SERVICE_ALREADY_RUNNING. */
BOOL WINAPI StartServiceA(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR *lpServiceArgVectors);
/* Checks the code against the handle's rights and the controls the service accepts and
 * hands it to the service's handler; returns once the handler has, with the status it
 * left, or fails with ERROR_SERVICE_REQUEST_TIMEOUT when the handler has not returned
 * within 30 seconds. A stopped service fails with ERROR_SERVICE_NOT_ACTIVE. */
BOOL WINAPI ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus);
BOOL WINAPI QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus);
/* A buffer smaller than the record and its texts fails with ERROR_INSUFFICIENT_BUFFER and
 * stores the size needed. */
BOOL WINAPI QueryServiceConfigA(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGA lpServiceConfig,
                                DWORD cbBufSize, LPDWORD pcbBytesNeeded);
/* lpDescription is null when the service has no description. */
BOOL WINAPI QueryServiceConfig2A(SC_HANDLE hService, DWORD dwInfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                                 LPDWORD pcbBytesNeeded);
/* Entries sorted by key name, texts packed at the end of the buffer. When not all fit it
 * fails with ERROR_MORE_DATA, returns those that fit, the bytes the rest need and the
 * resume index of the first left out. */
BOOL WINAPI EnumServicesStatusA(SC_HANDLE hSCManager, DWORD dwServiceType, DWORD dwServiceState,
                                LPENUM_SERVICE_STATUSA lpServices, DWORD cbBufSize, LPDWORD pcbBytesNeeded,
                                LPDWORD lpServicesReturned, LPDWORD lpResumeHandle);
/* *lpcchBuffer is the buffer's size in characters; a name that does not fit fails with
 * ERROR_INSUFFICIENT_BUFFER and stores its length. */
BOOL WINAPI GetServiceDisplayNameA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPSTR lpDisplayName,
                                   LPDWORD lpcchBuffer);
BOOL WINAPI GetServiceKeyNameA(SC_HANDLE hSCManager, LPCSTR lpDisplayName, LPSTR lpServiceName,
                               LPDWORD lpcchBuffer);
BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject);

/* ---- Service side. */

/* Connects the process to the manager and runs the dispatcher on the calling thread:
 * each start runs the table's entry on a thread of its own (an entry named "" serves a
 * service of its own process under whatever name it was started), each control request
 * calls the service's handler on this thread. Returns nonzero once every service it ran
 * has reported SERVICE_STOPPED and its entry has returned. In a process that was not
 * started as a service it fails at once with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT; a
 * second dispatcher in the process fails with ERROR_SERVICE_ALREADY_RUNNING. */
BOOL WINAPI StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA *lpServiceStartTable);
/* Called from a service entry: registers the handler of the service that entry runs. A
 * name the dispatcher does not run fails with ERROR_SERVICE_NOT_IN_EXE. */
SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerA(LPCSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc);
/* Records the report and makes it the service's status, but for the service type, which
 * stays the configured one. A null or unknown handle fails with
 * ERROR_INVALID_HANDLE, a state outside 1 to 7 with ERROR_INVALID_DATA. Once a report of
 * SERVICE_STOPPED is taken the handle is no longer valid, as on Windows: a later report
 * fails with ERROR_INVALID_HANDLE and the service stays stopped. */
BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus);

KY_WIN32_EXTERN_C_END

#endif
