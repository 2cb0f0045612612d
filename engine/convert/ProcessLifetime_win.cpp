#include "convert/ProcessLifetime.h"

#include <windows.h>

#include <vector>

namespace {

// The user this process runs as and the owner it gives new files (an
// elevated administrator's files belong to the Administrators group).
bool is_this_users_sid(PSID owner)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    bool same = false;
    for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
        DWORD size = 0;
        // Without a buffer this call only reports the size needed.
        GetTokenInformation(token, kind, nullptr, 0, &size);
        if (size == 0)
            continue;
        std::vector<BYTE> buffer(size);
        if (!GetTokenInformation(token, kind, buffer.data(), size, &size))
            continue;
        // The SID lies inside buffer, so it must be compared before this pass of the loop ends.
        const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                           : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
        if (EqualSid(owner, sid)) {
            same = true;
            break;
        }
    }
    CloseHandle(token);
    return same;
}

// A job whose processes all end when its last handle closes.
HANDLE make_kill_on_close_job()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

} // namespace

int usable_processors()
{
    DWORD_PTR allowed = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &allowed, &system) && allowed != 0) {
        int count = 0;
        for (; allowed != 0; allowed &= allowed - 1)
            ++count;
        return count;
    }
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

ChildJob::~ChildJob()
{
    // Ends whatever still runs in it.
    if (m_job)
        CloseHandle(m_job);
}

unsigned long ChildJob::creation_flags()
{
    return CREATE_SUSPENDED;
}

bool ChildJob::adopt(void* process_information)
{
    const auto* child = static_cast<const PROCESS_INFORMATION*>(process_information);
    if (!m_job)
        m_job = make_kill_on_close_job();
    if (m_job)
        AssignProcessToJobObject(m_job, child->hProcess);
    if (ResumeThread(child->hThread) == static_cast<DWORD>(-1)) {
        TerminateProcess(child->hProcess, 1);
        return false;
    }
    return true;
}

void ChildJob::end_all(int wait_ms)
{
    if (!m_job)
        return;
    if (TerminateJobObject(m_job, 1)) {
        const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(wait_ms > 0 ? wait_ms : 0);
        for (;;) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting {};
            if (!QueryInformationJobObject(
                    m_job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr)
                || accounting.ActiveProcesses == 0 || GetTickCount64() >= until)
                break;
            Sleep(10);
        }
    }
    CloseHandle(m_job);
    m_job = nullptr;
}

long long this_process_id()
{
    return static_cast<long long>(GetCurrentProcessId());
}

bool process_has_ended(long long pid)
{
    if (pid <= 0)
        return false;
    // SYNCHRONIZE is the right the wait below needs. A zero timeout makes that wait a mere poll.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return GetLastError() == ERROR_INVALID_PARAMETER; // no such process; access denied means it runs
    // Someone may still hold a handle to a process that has ended.
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

bool is_own_real_folder(const NativePath& folder)
{
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)
        || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    // Opening a directory takes FILE_FLAG_BACKUP_SEMANTICS. FILE_FLAG_OPEN_REPARSE_POINT opens a
    // link itself, should one have replaced the folder since its attributes were read.
    HANDLE handle = CreateFileW(folder.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD size = 0;
    GetKernelObjectSecurity(handle, OWNER_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<BYTE> descriptor(size);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    // The order matters: owner points into descriptor, which must be filled first, and a size of 0
    // stops the chain at once.
    const bool own = size > 0
        && GetKernelObjectSecurity(handle, OWNER_SECURITY_INFORMATION, descriptor.data(), size, &size)
        && GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted) && owner && is_this_users_sid(owner);
    CloseHandle(handle);
    return own;
}
