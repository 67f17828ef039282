/*
 * Runs a child program on Windows with its output captured, and lists or ends processes and loads
 * the tunnel library. The working order is OutputPipe::Create, Job::Create and Configure,
 * ChildProcess::Start with the pipe, Job::Assign, then CloseWriteEnd in the host so that Read can
 * see the end of output. Read blocks on one thread while Wake ends it from another, through state
 * shared under a mutex. Functions that take a std::error_code fill it from the Win32 error or a
 * std::errc value. Process records, group access and the elevated runner are stubs here.
 */
#include "host/vpn_manager/process_backend.h"

// tlhelp32.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <atomic>
#include <mutex>
#include <thread>

#include "host/platform/scoped_handle_win.h"
#include "host/platform/wide_text_win.h"

namespace norvi::vpn {

using platform::ScopedHandle;
using platform::ScopedModule;

namespace {

// Access the host's own token is opened with: TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE |
// TOKEN_QUERY | TOKEN_ADJUST_DEFAULT.
constexpr DWORD kOwnTokenAccess = TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT;
// The four rights are 0x1, 0x2, 0x8 and 0x80, which add up to 0x8B.
static_assert(kOwnTokenAccess == 0x8B);

// Quotes one argument so that the C runtime's command-line parser gives it back unchanged.
std::wstring QuoteArgument(const std::wstring& argument) {
    // An empty argument must still be quoted, as "", or the child would not see it at all.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    // Counts a run of backslashes that is not written yet, since how many to write depends on the
    // character after the run.
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

// Call this straight after the failing call, because a later Win32 call may overwrite the thread's
// last error.
std::error_code LastError() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

}  // namespace

// Asks for the native system, so a 32-bit build on x64 Windows gets "x64" and not "x86". A
// processor outside the three cases is also reported as "x64".
std::string SystemArchitecture() {
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
        case PROCESSOR_ARCHITECTURE_AMD64: return "x64";
        case PROCESSOR_ARCHITECTURE_ARM64: return "arm64";
        default: return "x64";
    }
}

std::string ExecutableSuffix() {
    return ".exe";
}

// Tests for valid UTF-8 by asking only for the converted length, which is 0 on failure; a lone
// byte 0xFF therefore gives false. Empty text is accepted first because a zero length makes the
// call fail too.
bool IsUsablePathText(const std::string& text) {
    return text.empty() || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                                 static_cast<int>(text.size()), nullptr, 0) > 0;
}

// ---------------------------------------------------------------------------------------------
// OutputPipe

struct OutputPipe::Impl {
    ScopedHandle read_end;
    ScopedHandle write_end;

    // A Read blocked in ReadFile is ended with CancelSynchronousIo on its thread. The reading
    // thread's handle is taken once per thread (not per read: sing-box may write line by line).
    std::mutex reader_mutex;
    ScopedHandle reader_thread;
    DWORD reader_thread_id = 0;
    // True from just before ReadFile until just after it returns; tells Wake whether there is a
    // read to cancel.
    bool reading = false;
    // Stays set after Wake, so later reads fail at once until Create clears it.
    bool woken = false;
};

OutputPipe::OutputPipe() : impl_(std::make_unique<Impl>()) {}
OutputPipe::~OutputPipe() = default;
// Moving leaves impl_ null in the source object, which is why the methods test it before use.
OutputPipe::OutputPipe(OutputPipe&&) noexcept = default;
OutputPipe& OutputPipe::operator=(OutputPipe&&) noexcept = default;

bool OutputPipe::Create(std::error_code& ec) {
    if (!impl_) impl_ = std::make_unique<Impl>();  // a moved-from pipe is usable again
    // Both ends inheritable: the child gets the write end as its standard output and error.
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &attributes, 0)) {
        ec = LastError();
        return false;
    }
    impl_->read_end.reset(read_end);
    impl_->write_end.reset(write_end);
    std::lock_guard lock(impl_->reader_mutex);
    impl_->woken = false;
    ec.clear();
    return true;
}

bool OutputPipe::has_read_end() const {
    return impl_ && impl_->read_end.valid();
}

bool OutputPipe::has_write_end() const {
    return impl_ && impl_->write_end.valid();
}

// The host must drop its own copy once the child has started. While any write handle is open,
// ReadFile keeps waiting and Read does not return 0 even after the child has exited.
void OutputPipe::CloseWriteEnd() {
    if (impl_) impl_->write_end.reset();
}

void OutputPipe::CloseReadEnd() {
    if (impl_) impl_->read_end.reset();
}

// Blocks until output arrives and returns the byte count, 0 once the write end is closed
// everywhere, or -1 when woken, without a read end or on another error.
std::ptrdiff_t OutputPipe::Read(char* buffer, std::size_t size) {
    if (!impl_ || !impl_->read_end.valid()) return -1;
    {
        std::lock_guard lock(impl_->reader_mutex);
        if (impl_->woken) return -1;
        const DWORD self_id = ::GetCurrentThreadId();
        if (impl_->reader_thread_id != self_id || !impl_->reader_thread.valid()) {
            HANDLE self = nullptr;
            // GetCurrentThread gives a pseudo handle that means whichever thread uses it. Wake
            // runs on another thread, so it needs a real handle to this one.
            if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self,
                                   0, FALSE, DUPLICATE_SAME_ACCESS))
                return -1;  // a read that could not be cancelled must not start
            impl_->reader_thread.reset(self);
            impl_->reader_thread_id = self_id;
        }
        // Set under the same lock as the woken test, so no wake is lost: either Wake ran first and
        // this read has already returned, or Wake sees reading and cancels.
        impl_->reading = true;
    }
    DWORD count = 0;
    const BOOL ok = ::ReadFile(impl_->read_end.get(), buffer, static_cast<DWORD>(size), &count, nullptr);
    // Taken before the lock below, since locking could change the thread's last error.
    const DWORD error = ::GetLastError();
    {
        std::lock_guard lock(impl_->reader_mutex);
        impl_->reading = false;
    }
    if (ok) return static_cast<std::ptrdiff_t>(count);
    // The child and every other holder of the write end are gone.
    if (error == ERROR_BROKEN_PIPE) return 0;
    // A read cancelled by Wake also ends here.
    return -1;
}

void OutputPipe::Wake() {
    if (!impl_) return;
    // Repeat until the reader has left: a cancel that comes before the reader has entered
    // ReadFile finds nothing to cancel (ERROR_NOT_FOUND); the reader sees `woken` or the next
    // cancel instead.
    for (;;) {
        {
            std::lock_guard lock(impl_->reader_mutex);
            impl_->woken = true;
            if (!impl_->reading) return;
            // Done with the lock held, so the reader cannot clear reading and go on to other
            // blocking I/O that the cancel would then hit.
            if (::CancelSynchronousIo(impl_->reader_thread.get())) return;
        }
        // Sleeps without the lock, because the reader needs it to clear reading on its way out.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// ---------------------------------------------------------------------------------------------
// Job

struct Job::Impl {
    ScopedHandle job;
};

Job::Job() : impl_(std::make_unique<Impl>()) {}
Job::~Job() = default;
Job::Job(Job&&) noexcept = default;
Job& Job::operator=(Job&&) noexcept = default;

bool Job::Create(std::error_code& ec) {
    if (!impl_) impl_ = std::make_unique<Impl>();
    // With null attributes the job has no name and its handle is not inherited, so a child made by
    // ChildProcess::Start does not keep the job open.
    impl_->job.reset(::CreateJobObjectW(nullptr, nullptr));
    ec = impl_->job.valid() ? std::error_code() : LastError();
    return !ec;
}

bool Job::Configure(std::error_code& ec) {
    if (!valid()) {
        ec = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Windows ends every process in the job when the last job handle closes. Close, destruction of
    // the Job or the end of the host itself thus takes the child down as well.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    const bool set = ::SetInformationJobObject(impl_->job.get(), JobObjectExtendedLimitInformation, &limits,
                                               sizeof(limits)) != FALSE;
    ec = set ? std::error_code() : LastError();
    return set;
}

void Job::Close() {
    if (impl_) impl_->job.reset();
}

bool Job::valid() const {
    return impl_ && impl_->job.valid();
}

// ---------------------------------------------------------------------------------------------
// ChildProcess

struct ChildProcess::Impl {
    platform::ScopedProcessInfo info;
};

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}
ChildProcess::~ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

// Needs a created job and a started process. Processes the child starts after this join the job by
// default.
bool Job::Assign(const ChildProcess& process, std::error_code& ec) {
    if (!valid() || !process.valid()) {
        ec = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    const bool assigned =
        ::AssignProcessToJobObject(impl_->job.get(), process.impl_->info.process.get()) != FALSE;
    ec = assigned ? std::error_code() : LastError();
    return assigned;
}

// The returned StartError names the step that failed and ec holds its system error. On success the
// process handles are kept in impl_ for the other methods.
ChildProcess::StartError ChildProcess::Start(const std::filesystem::path& executable,
                                             const std::vector<std::string>& arguments,
                                             const std::string& command_line, OutputPipe& output,
                                             std::error_code& ec) {
    ec.clear();
    if (!impl_) impl_ = std::make_unique<Impl>();
    // Declared in this order so that on every way out the duplicate goes before the own token.
    ScopedHandle own_token;
    ScopedHandle primary_token;

    if (!::OpenProcessToken(::GetCurrentProcess(), kOwnTokenAccess, own_token.receive())) {
        ec = LastError();
        return StartError::kOpenToken;
    }
    // The privilege is enabled on this duplicate, so the host's own token stays as it was.
    // MAXIMUM_ALLOWED is what can bring the right to adjust privileges, which kOwnTokenAccess does
    // not include.
    if (!::DuplicateTokenEx(own_token.get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary,
                            primary_token.receive())) {
        ec = LastError();
        return StartError::kDuplicateToken;
    }
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!::LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid)) {
        ec = LastError();
        return StartError::kLookupPrivilege;
    }
    // Success of the call counts, even when it reports ERROR_NOT_ALL_ASSIGNED.
    if (!::AdjustTokenPrivileges(primary_token.get(), FALSE, &privileges, 0, nullptr, nullptr)) {
        ec = LastError();
        return StartError::kAdjustPrivilege;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // Without these flags Windows ignores the three standard handles and wShowWindow set below.
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.hStdInput = nullptr;
    // Output and error share one handle, so both arrive in the same pipe in the order written.
    const HANDLE child_output = output.impl_ ? output.impl_->write_end.get() : nullptr;
    startup.hStdOutput = child_output;
    startup.hStdError = child_output;
    startup.wShowWindow = SW_HIDE;

    // CreateProcess may write into the command line. Without one given, it is built from the
    // arguments with the quoting the C runtime undoes.
    std::wstring command = platform::Utf8ToWide(command_line);
    if (command.empty()) {
        // The program comes first, as the child's argv[0]. For C:\App Dir\a.exe with the arguments
        // run and my file, the result is "C:\App Dir\a.exe" run "my file".
        command = QuoteArgument(executable.wstring());
        for (const std::string& argument : arguments)
            command += L" " + QuoteArgument(platform::Utf8ToWide(argument));
    }
    const std::wstring application = executable.wstring();
    PROCESS_INFORMATION created{};
    // The path is passed apart from the command line, so Windows does not have to guess where a
    // program name with spaces ends. Handle inheritance must be TRUE or the child could not use
    // the pipe's write end.
    if (!::CreateProcessAsUserW(primary_token.get(), application.c_str(), command.data(), nullptr, nullptr,
                                TRUE, CREATE_NO_WINDOW | HIGH_PRIORITY_CLASS, nullptr, nullptr, &startup,
                                &created)) {
        ec = LastError();
        return StartError::kCreateProcess;
    }
    impl_->info.Adopt(created);
    return StartError::kNone;
}

bool ChildProcess::valid() const {
    return impl_ && impl_->info.process.valid();
}

std::uint32_t ChildProcess::pid() const {
    return impl_ ? impl_->info.process_id : 0;
}

// Also succeeds while the process runs; the code is then the still-active value, which callers
// must check for.
bool ChildProcess::ExitCode(std::uint32_t& code) const {
    if (!valid()) return false;
    DWORD exit_code = 0;
    if (!::GetExitCodeProcess(impl_->info.process.get(), &exit_code)) return false;
    code = exit_code;
    return true;
}

// Empty while the process runs or when there is none. A process that returned 3 gives "exit status
// 3", and one ended by Terminate or Kill gives "exit status 0", the code they pass.
std::string ChildProcess::EndDescription() const {
    std::uint32_t code = 0;
    if (!ExitCode(code) || code == kStillActive) return std::string();
    return "exit status " + std::to_string(code);
}

// TerminateProcess only starts the ending and may return before the process is gone; use
// WaitForExit to know that it is.
bool ChildProcess::Terminate(std::error_code& ec) {
    ec.clear();
    if (!valid()) {
        ec = std::make_error_code(std::errc::no_such_process);
        return false;
    }
    if (::TerminateProcess(impl_->info.process.get(), 0)) return true;
    ec = LastError();
    return false;
}

void ChildProcess::Kill() {
    if (valid()) ::TerminateProcess(impl_->info.process.get(), 0);
}

// No process counts as already exited. A timeout of 0 only polls; the value must fit a DWORD,
// where 0xFFFFFFFF means waiting without limit.
bool ChildProcess::WaitForExit(std::chrono::milliseconds timeout) const {
    if (!valid()) return true;
    return ::WaitForSingleObject(impl_->info.process.get(), static_cast<DWORD>(timeout.count())) ==
           WAIT_OBJECT_0;
}

void ChildProcess::Close() {
    if (impl_) impl_->info.Reset();
}

// ---------------------------------------------------------------------------------------------
// Process list

bool SnapshotProcesses(std::vector<ProcessEntry>& entries, std::error_code& ec) {
    // Cleared first, so a failed snapshot leaves an empty list and not the old one.
    entries.clear();
    ScopedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) {
        ec = LastError();
        return false;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL ok = ::Process32FirstW(snapshot.get(), &entry); ok;
         ok = ::Process32NextW(snapshot.get(), &entry))
        entries.push_back({entry.th32ProcessID, platform::WideToUtf8(entry.szExeFile)});
    ec.clear();
    return true;
}

bool RunsProgram(const ProcessEntry& entry, const std::filesystem::path& /*data_dir*/,
                 const std::string& file_name) {
    // The snapshot holds the bare file name without its folder, so file_name must be given the
    // same way, with its suffix and in the same case.
    return entry.name == file_name;
}

std::size_t StatusFallbackNameCount(std::size_t sweep_names) {
    return sweep_names > 0 ? 1 : 0;
}

bool LooksLikeSingBox(const ProcessEntry& entry) {
    // rfind from position 0 can match only at the start: "sing-box-x64.exe" passes,
    // "my-sing-box.exe" does not.
    return entry.name.rfind("sing-box", 0) == 0;
}

TerminateOutcome TerminateProcessById(std::uint32_t pid, const std::string& /*name*/,
                                      std::chrono::milliseconds /*grace*/) {
    // Terminate access only; the pid comes from a snapshot taken just before.
    ScopedHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    // Covers both a pid that no longer exists and a process that refuses terminate access.
    if (!process.valid()) return TerminateOutcome::kNotOpened;
    return ::TerminateProcess(process.get(), 0) ? TerminateOutcome::kTerminated : TerminateOutcome::kFailed;
}

// ---------------------------------------------------------------------------------------------
// WinTun

std::filesystem::path TunDriverPath(const std::filesystem::path& install_dir,
                                    const std::string& architecture) {
    // For "x64" this gives wintun\wintun_x64.dll under install_dir.
    return install_dir / L"wintun" / platform::Utf8ToWide("wintun_" + architecture + ".dll");
}

bool PrepareTunDriver(const std::filesystem::path& /*install_dir*/) {
    return false;  // the library ships in the install directory; nothing to prepare
}

void SetElevatedRunner(ElevatedRunner /*runner*/) {}  // the host already runs elevated

// Nothing is recorded here, so the check below finds no record and ending a recorded process
// succeeds with nothing to do.
void WriteProcessRecord(const std::filesystem::path& /*data_dir*/, std::uint32_t /*pid*/) {}
RecordedState CheckProcessRecord(const std::filesystem::path& /*data_dir*/, std::uint32_t* /*pid*/) {
    return RecordedState::kNone;
}
bool EndRecordedProcess(const std::filesystem::path& /*data_dir*/, std::chrono::milliseconds /*grace*/) {
    return true;
}

SingBoxGroupAccess SingBoxGroupFor(const std::filesystem::path& /*install_dir*/) {
    return {};
}

void SetPrivilegedHelperDirectory(std::filesystem::path /*directory*/) {}

struct TunDriver::Impl {
    ScopedModule module;
};

// impl_ is set here and not reset by the methods below, which therefore use it without a null
// test.
TunDriver::TunDriver() : impl_(std::make_unique<Impl>()) {}
TunDriver::~TunDriver() = default;

bool TunDriver::Load(const std::filesystem::path& path, const std::filesystem::path& /*install_dir*/,
                     std::error_code& ec) {
    ec.clear();
    // The new library is loaded before the one held is replaced. A failed load stores null, so
    // loaded() is false afterwards even if a library was held before.
    impl_->module.reset(::LoadLibraryW(path.wstring().c_str()));
    if (impl_->module.valid()) return true;
    ec = LastError();
    return false;
}

void TunDriver::Unload() {
    impl_->module.reset();
}

bool TunDriver::loaded() const {
    return impl_->module.valid();
}

}  // namespace norvi::vpn
