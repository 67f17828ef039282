#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include "host/vpn_manager/process_backend.h"

#ifdef __linux__
#include <linux/capability.h>
#include <sys/prctl.h>
#endif

#include "host/platform/scoped_fd.h"
#include "host/platform/single_instance.h"

extern char** environ;

namespace norvi::vpn {

namespace {
std::error_code OsError(int error) {
    return {error, std::system_category()};
}
}  // namespace

using platform::ScopedFd;

namespace {

// What /proc/<pid>/stat says about a process: its name (comm) and state letter.
struct ProcStat {
    std::string name;
    char state = '?';
};

std::optional<ProcStat> ReadProcStat(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!in || !std::getline(in, text)) return std::nullopt;
    // "pid (comm) S ...": comm may hold spaces and parentheses, so take the last ')'.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= text.size()) {
        return std::nullopt;
    }
    ProcStat stat;
    stat.name = text.substr(open + 1, close - open - 1);
    stat.state = text[close + 2];
    return stat;
}

// /proc/<pid>/exe: the path the process was started from; "<path> (deleted)" once that file is
// gone or replaced. Empty where it cannot be read (another user's process without root).
std::string ReadExecutable(unsigned long pid) {
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

bool IsGone(const std::optional<ProcStat>& stat) {
    return !stat || stat->state == 'Z' || stat->state == 'X';
}

// Whether `pid` still runs under `name` (a reused id carries another name).
bool StillRuns(std::uint32_t pid, const std::string& name) {
    auto stat = ReadProcStat(pid);
    return !IsGone(stat) && stat->name == name;
}

bool WaitUntilGone(std::uint32_t pid, const std::string& name, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (StillRuns(pid, name)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::uint32_t CodeFromSiginfo(const siginfo_t& info) {
    // A signal death reads like a shell reports it: 128 + the signal number.
    if (info.si_code == CLD_EXITED) return static_cast<std::uint32_t>(info.si_status);
    return 128u + static_cast<std::uint32_t>(info.si_status);
}

}  // namespace

std::string SystemArchitecture() {
    utsname name{};
    if (::uname(&name) != 0) return "x64";
    const std::string machine = name.machine;
    if (machine == "aarch64" || machine == "arm64" || machine == "armv8l") return "arm64";
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") {
        return "x86";
    }
    return "x64";
}

std::string ExecutableSuffix() {
    return std::string();
}

bool IsUsablePathText(const std::string& /*text*/) {
    return true;
}

// ---- OutputPipe -------------------------------------------------------------------------

struct OutputPipe::Impl {
    ScopedFd read_fd;
    ScopedFd write_fd;
    ScopedFd wake_read;  // Wake() writes a byte here, which ends a blocked Read
    ScopedFd wake_write;
};

OutputPipe::OutputPipe() : impl_(std::make_unique<Impl>()) {}
OutputPipe::~OutputPipe() = default;
OutputPipe::OutputPipe(OutputPipe&&) noexcept = default;
OutputPipe& OutputPipe::operator=(OutputPipe&&) noexcept = default;

bool OutputPipe::Create(std::error_code& ec) {
    impl_ = std::make_unique<Impl>();
    int fds[2];
    // Close-on-exec: only the child's standard output and error carry the write end.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ec = OsError(errno);
        return false;
    }
    impl_->read_fd.reset(fds[0]);
    impl_->write_fd.reset(fds[1]);
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        ec = OsError(errno);
        impl_ = std::make_unique<Impl>();
        return false;
    }
    impl_->wake_read.reset(fds[0]);
    impl_->wake_write.reset(fds[1]);
    ec.clear();
    return true;
}

bool OutputPipe::has_read_end() const {
    return impl_ && impl_->read_fd.valid();
}
bool OutputPipe::has_write_end() const {
    return impl_ && impl_->write_fd.valid();
}
void OutputPipe::CloseWriteEnd() {
    if (impl_) impl_->write_fd.reset();
}
void OutputPipe::CloseReadEnd() {
    if (impl_) impl_->read_fd.reset();
}

std::ptrdiff_t OutputPipe::Read(char* buffer, std::size_t size) {
    if (!impl_ || !impl_->read_fd.valid()) return -1;
    for (;;) {
        pollfd fds[2] = {{impl_->read_fd.get(), POLLIN, 0}, {impl_->wake_read.get(), POLLIN, 0}};
        const nfds_t count = impl_->wake_read.valid() ? 2 : 1;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (count == 2 && (fds[1].revents & POLLIN)) return -1;  // woken: the wake byte stays
        const ssize_t n = ::read(impl_->read_fd.get(), buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : n;
    }
}

void OutputPipe::Wake() {
    if (impl_ && impl_->wake_write.valid()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(impl_->wake_write.get(), &byte, 1);
    }
}

// ---- Job --------------------------------------------------------------------------------

// Nothing to hold: the process group and the parent-death signal are set in the child itself.
struct Job::Impl {
    bool created = false;
};

Job::Job() : impl_(std::make_unique<Impl>()) {}
Job::~Job() = default;
Job::Job(Job&&) noexcept = default;
Job& Job::operator=(Job&&) noexcept = default;

bool Job::Create(std::error_code& ec) {
    impl_ = std::make_unique<Impl>();
    impl_->created = true;
    ec.clear();
    return true;
}
bool Job::Configure(std::error_code& ec) {
    ec = valid() ? std::error_code() : std::make_error_code(std::errc::bad_file_descriptor);
    return !ec;
}
bool Job::Assign(const ChildProcess& process, std::error_code& ec) {
    if (!valid()) {
        ec = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    ec = process.valid() ? std::error_code() : std::make_error_code(std::errc::no_such_process);
    return !ec;
}
void Job::Close() {
    if (impl_) impl_->created = false;
}
bool Job::valid() const {
    return impl_ && impl_->created;
}

// ---- ChildProcess -----------------------------------------------------------------------

// The child stays unreaped (a zombie once ended) until Close(): its id, and so its process
// group, cannot be reused meanwhile, which keeps signals to it safe.
//
// Between the host and sing-box sits a guard: a forked copy of the host (it runs no other
// program) that starts sing-box and waits. The kernel clears the parent-death signal of a
// program started from a file with capabilities (the package's sing-box), so sing-box itself
// cannot be told that its host died; the guard keeps the read end of a pipe whose only write end
// the host holds, and the kernel closes that end whenever the host ends, SIGKILL included. Then
// the guard asks sing-box to end (SIGTERM, so it removes its routing), and kills it when it does
// not. The guard leaves with sing-box's own exit status or signal, so the host sees sing-box end.
struct ChildProcess::Impl {
    pid_t pid = -1;      // the guard, leader of the process group sing-box runs in
    pid_t program = -1;  // sing-box
    ScopedFd lifeline;   // the write end the guard watches
};

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}
ChildProcess::~ChildProcess() {
    Close();
}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : impl_(std::move(other.impl_)) {
    other.impl_ = std::make_unique<Impl>();
}
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        Close();
        impl_ = std::move(other.impl_);
        other.impl_ = std::make_unique<Impl>();
    }
    return *this;
}

ChildProcess::StartError ChildProcess::Start(const std::filesystem::path& executable,
                                             const std::vector<std::string>& arguments,
                                             const std::string& /*command_line*/, OutputPipe& output,
                                             std::error_code& ec) {
    Close();
    ec.clear();
    if (!output.has_write_end()) {
        ec = OsError(EBADF);
        return StartError::kCreateProcess;
    }
    // Everything the child needs is prepared here: between fork and exec only
    // async-signal-safe calls are allowed (the host has other threads).
    const std::string path = executable.string();
    std::vector<std::string> args_storage;
    args_storage.push_back(path);
    args_storage.insert(args_storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args_storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    ScopedFd dev_null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!dev_null.valid()) {
        ec = OsError(errno);
        return StartError::kCreateProcess;
    }
    // The child reports a failed exec here; close-on-exec makes a successful one read as EOF.
    int status_fds[2];
    if (::pipe2(status_fds, O_CLOEXEC) != 0) {
        ec = OsError(errno);
        return StartError::kCreateProcess;
    }
    ScopedFd status_read(status_fds[0]);
    ScopedFd status_write(status_fds[1]);
    const int write_fd = output.impl_->write_fd.get();
    const int status_fd = status_write.get();
    const int dev_null_fd = dev_null.get();
    const pid_t parent = ::getpid();

    // The host's end of the guard's lifeline; close-on-exec, so no other program inherits it.
    int life_fds[2];
    if (::pipe2(life_fds, O_CLOEXEC) != 0) {
        ec = OsError(errno);
        return StartError::kCreateProcess;
    }
    ScopedFd life_read(life_fds[0]);
    ScopedFd life_write(life_fds[1]);
    const int life_read_fd = life_read.get();
    const int life_write_fd = life_write.get();

    const pid_t pid = ::fork();
    if (pid < 0) {
        ec = OsError(errno);
        return StartError::kCreateProcess;
    }
    if (pid == 0) {
        // The guard. Messages on the status pipe are two ints, written at once (atomic):
        // {1, sing-box's pid} from the guard, {2, errno} when sing-box's exec failed.
        auto report = [&](int kind, int value) {
            const int message[2] = {kind, value};
            [[maybe_unused]] const ssize_t n = ::write(status_fd, message, sizeof message);
        };
        auto fail = [&](int error) {
            report(2, error);
            ::_exit(127);
        };
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::signal(sig, SIG_DFL);
        // Own process group: the terminal's signals stay with the host, and a stop reaches
        // everything sing-box may have started.
        if (::setpgid(0, 0) != 0) fail(errno);
        ::close(life_write_fd);
        // The host may have died before the lifeline was ours.
        if (::getppid() != parent) ::_exit(128 + SIGTERM);

        const pid_t program = ::fork();
        if (program < 0) fail(errno);
        if (program == 0) {
#ifdef __linux__
            // Kept by an uncapped sing-box: it ends if the guard is killed.
            if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail(errno);
#endif
            if (::dup2(dev_null_fd, STDIN_FILENO) < 0) fail(errno);
            for (int target : {STDOUT_FILENO, STDERR_FILENO}) {
                if (write_fd == target) {
                    ::fcntl(target, F_SETFD, 0);
                } else if (::dup2(write_fd, target) < 0) {
                    fail(errno);
                }
            }
#ifdef SYS_close_range
            // Nothing else of the host's leaks into sing-box, close-on-exec or not.
            ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
            ::execve(path.c_str(), argv.data(), environ);
            fail(errno);
        }
        report(1, static_cast<int>(program));
        ::close(status_fd);
        // The guard keeps none of sing-box's output: the host sees its end when sing-box ends.
        ::dup2(dev_null_fd, STDIN_FILENO);
        ::dup2(dev_null_fd, STDOUT_FILENO);
        ::dup2(dev_null_fd, STDERR_FILENO);
        // Nor anything else of the host's (its lock, its sockets, other guards' lifelines): only
        // the lifeline stays, as descriptor 3.
        if (::dup2(life_read_fd, 3) < 0) ::_exit(127);
#ifdef SYS_close_range
        if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
#endif
        {
            for (int fd = 4; fd < 65536; ++fd) ::close(fd);
        }
        // A stop's SIGTERM to the group is sing-box's to act on; the guard waits for its end.
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::signal(sig, SIG_IGN);
        int status = 0;
        bool asked = false;
        int waited_ms = 0;
        // sing-box's end wakes the guard through a descriptor of the process, so it sleeps until
        // one of the two ends; a kernel without pidfds (before 5.3) has it look every 50 ms.
        int program_fd = -1;
#ifdef SYS_pidfd_open
        program_fd = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
#endif
        for (;;) {
            const pid_t done = ::waitpid(program, &status, WNOHANG);
            if (done == program) break;
            if (done < 0 && errno != EINTR) ::_exit(127);
            if (!asked) {
                pollfd watch[2] = {{3, POLLIN, 0}, {program_fd, POLLIN, 0}};
                ::poll(watch, program_fd >= 0 ? 2 : 1, program_fd >= 0 ? -1 : 50);
                if ((watch[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    ::kill(program, SIGTERM);  // the host is gone
                    asked = true;
                }
            } else {
                // The closed lifeline stays readable: wait by the clock from here on.
                timespec pause{0, 50 * 1000 * 1000};
                ::nanosleep(&pause, nullptr);
                if ((waited_ms += 50) >= 5000) ::kill(program, SIGKILL);
            }
        }
        if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
        const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
        ::signal(sig, SIG_DFL);
        ::kill(::getpid(), sig);
        ::_exit(128 + sig);
    }

    status_write.reset();
    dev_null.reset();
    life_read.reset();
    ::setpgid(pid, pid);  // also from here, so the group exists whichever side runs first
    int child_error = 0;
    pid_t program = -1;
    for (;;) {
        int message[2] = {0, 0};
        const ssize_t n = ::read(status_read.get(), message, sizeof message);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof message)) break;
        if (message[0] == 1) program = message[1];
        if (message[0] == 2) child_error = message[1];
    }
    status_read.reset();
    if (child_error != 0 || program <= 0) {
        // sing-box could not be started: the guard has exited or is about to; reap it.
        ::waitpid(pid, nullptr, 0);
        ec = OsError(child_error != 0 ? child_error : ECHILD);
        return StartError::kCreateProcess;
    }
    impl_->program = program;
    impl_->lifeline = std::move(life_write);
    impl_->pid = pid;
    return StartError::kNone;
}

bool ChildProcess::valid() const {
    return impl_ && impl_->pid > 0;
}
std::uint32_t ChildProcess::pid() const {
    return valid() ? static_cast<std::uint32_t>(impl_->program) : 0;
}

bool ChildProcess::ExitCode(std::uint32_t& code) const {
    if (!valid()) return false;
    siginfo_t info{};
    // WNOWAIT: look without reaping, so the status stays readable and the id stays ours.
    if (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return false;
    }
    code = info.si_pid == 0 ? kStillActive : CodeFromSiginfo(info);
    return true;
}

std::string ChildProcess::EndDescription() const {
    if (!valid()) return std::string();
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0) {
        return std::string();
    }
    if (info.si_code == CLD_EXITED) return "exit status " + std::to_string(info.si_status);
    const char* name = ::sigabbrev_np(info.si_status);
    return "signal " + std::to_string(info.si_status) + " (SIG" + (name ? name : "?") + ")";
}

bool ChildProcess::Terminate(std::error_code& ec) {
    if (!valid()) {
        ec = OsError(ESRCH);
        return false;
    }
    if (::kill(-impl_->pid, SIGTERM) == 0 || ::kill(impl_->pid, SIGTERM) == 0) {
        ec.clear();
        return true;
    }
    ec = OsError(errno);
    return false;
}

void ChildProcess::Kill() {
    if (!valid()) return;
    if (::kill(-impl_->pid, SIGKILL) != 0) ::kill(impl_->pid, SIGKILL);
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::uint32_t code = 0;
        if (!ExitCode(code)) return false;
        if (code != kStillActive) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::Close() {
    if (!valid()) return;
    const pid_t pid = impl_->pid;
    impl_->pid = -1;
    impl_->program = -1;
    impl_->lifeline.reset();
    if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        // Still running: reap it whenever it ends, without holding up the caller.
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    }
}

// ---- Process list -----------------------------------------------------------------------

bool SnapshotProcesses(std::vector<ProcessEntry>& entries, std::error_code& ec) {
    entries.clear();
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
    if (!dir) {
        ec = OsError(errno);
        return false;
    }
    while (dirent* entry = ::readdir(dir.get())) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == 0) continue;
        auto stat = ReadProcStat(static_cast<std::uint32_t>(pid));
        if (IsGone(stat)) continue;  // an ended process that is not reaped yet does not run
        entries.push_back({static_cast<std::uint32_t>(pid), stat->name, ReadExecutable(pid)});
    }
    ec.clear();
    return true;
}

bool RunsProgram(const ProcessEntry& entry, const std::filesystem::path& data_dir,
                 const std::string& file_name) {
    if (entry.executable.empty()) return false;
    // The kernel reports the path it resolved at exec: compare with the resolved folder.
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(data_dir, ec);
    if (ec) return false;
    const std::string path = (folder / file_name).string();
    return entry.executable == path || entry.executable == path + " (deleted)";
}

std::size_t StatusFallbackNameCount(std::size_t sweep_names) {
    return sweep_names;
}

bool LooksLikeSingBox(const ProcessEntry& entry) {
    std::string file = entry.executable;
    if (const auto slash = file.rfind('/'); slash != std::string::npos) file.erase(0, slash + 1);
    return entry.name.rfind("sing-box", 0) == 0 || file.rfind("sing-box", 0) == 0;
}

TerminateOutcome TerminateProcessById(std::uint32_t pid, const std::string& name,
                                      std::chrono::milliseconds grace) {
    if (pid == 0 || static_cast<pid_t>(pid) == ::getpid() || !StillRuns(pid, name)) {
        return TerminateOutcome::kNotOpened;
    }
    if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) {
        return (errno == ESRCH || errno == EPERM) ? TerminateOutcome::kNotOpened : TerminateOutcome::kFailed;
    }
    if (WaitUntilGone(pid, name, grace)) return TerminateOutcome::kTerminated;
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0 && errno != ESRCH) {
        return TerminateOutcome::kFailed;
    }
    return WaitUntilGone(pid, name, std::chrono::milliseconds(1000)) ? TerminateOutcome::kTerminated
                                                                     : TerminateOutcome::kFailed;
}

// ---- Process record ---------------------------------------------------------------------

namespace {

// Who a process is: start time (clock ticks since boot, /proc/PID/stat field 22) and real uid
// (/proc/PID/status). Both stay readable for a process that is not dumpable.
struct Identity {
    std::uint64_t start = 0;
    std::uint32_t uid = 0;
};

enum class Seen { kRuns, kGone, kUnknown };

Seen ReadIdentity(std::uint32_t pid, Identity& identity) {
    const std::string base = "/proc/" + std::to_string(pid);
    ScopedFd fd(::open((base + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return (errno == ENOENT || errno == ESRCH) ? Seen::kGone : Seen::kUnknown;
    char buffer[1024];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
    if (n <= 0) return errno == ESRCH ? Seen::kGone : Seen::kUnknown;
    const std::string text(buffer, static_cast<std::size_t>(n));
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return Seen::kUnknown;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Field 3 (state) comes first; field 22 (start time) is the 20th from there.
    for (int index = 3; index <= 22 && (fields >> field); ++index) {
        if (index == 3 && (field == "Z" || field == "X")) return Seen::kGone;
        if (index == 22) identity.start = std::strtoull(field.c_str(), nullptr, 10);
    }
    if (identity.start == 0) return Seen::kUnknown;
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            identity.uid = static_cast<std::uint32_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
            return Seen::kRuns;
        }
    }
    return Seen::kUnknown;
}

struct Record {
    std::uint32_t pid = 0;
    Identity process;
    std::uint32_t host = 0;
    Identity host_identity;
    std::string pid_namespace;
};

std::string PidNamespace() {
    char target[128];
    const ssize_t n = ::readlink("/proc/self/ns/pid", target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// One record per data folder, so hosts of other installs are no concern of each other.
std::string RecordPath(const std::filesystem::path& data_dir) {
    const std::string dir = platform::UserRuntimeDirectory();
    if (dir.empty()) return {};
    std::error_code ec;
    const std::string key = std::filesystem::weakly_canonical(data_dir, ec).string();
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (const unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
    char name[64];
    std::snprintf(name, sizeof name, "/norvi-sing-box-%016llx.record", static_cast<unsigned long long>(hash));
    return dir + name;
}

std::optional<Record> ReadRecord(const std::string& path) {
    ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        return std::nullopt;
    }
    char buffer[512];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    std::istringstream in(std::string(buffer, static_cast<std::size_t>(n)));
    Record record;
    if (!(in >> record.pid >> record.process.start >> record.process.uid >> record.host >>
          record.host_identity.start >> record.host_identity.uid >> record.pid_namespace)) {
        return std::nullopt;
    }
    return record;
}

bool SameProcess(std::uint32_t pid, const Identity& expected, Seen& seen) {
    Identity now;
    seen = ReadIdentity(pid, now);
    return seen == Seen::kRuns && now.start == expected.start && now.uid == expected.uid;
}

}  // namespace

void WriteProcessRecord(const std::filesystem::path& data_dir, std::uint32_t pid) {
    const std::string path = RecordPath(data_dir);
    Record record;
    record.pid = pid;
    record.host = static_cast<std::uint32_t>(::getpid());
    if (path.empty() || ReadIdentity(pid, record.process) != Seen::kRuns ||
        ReadIdentity(record.host, record.host_identity) != Seen::kRuns) {
        return;
    }
    std::ostringstream text;
    text << record.pid << ' ' << record.process.start << ' ' << record.process.uid << ' ' << record.host
         << ' ' << record.host_identity.start << ' ' << record.host_identity.uid << ' ' << PidNamespace()
         << '\n';
    // Written beside its place and renamed over it: a reader sees all of it or the old one.
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    ScopedFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return;
    const std::string body = text.str();
    if (::write(fd.get(), body.data(), body.size()) != static_cast<ssize_t>(body.size())) {
        ::unlink(temporary.c_str());
        return;
    }
    fd.reset();
    if (::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

RecordedState CheckProcessRecord(const std::filesystem::path& data_dir, std::uint32_t* pid) {
    const std::string path = RecordPath(data_dir);
    if (path.empty()) return RecordedState::kNone;
    const auto record = ReadRecord(path);
    if (!record) return RecordedState::kNone;
    if (pid != nullptr) *pid = record->pid;
    // Another PID namespace's numbers name other processes here: that namespace's hosts judge
    // its record (it stays).
    if (record->pid_namespace != PidNamespace()) return RecordedState::kNone;
    Seen seen = Seen::kUnknown;
    if (!SameProcess(record->pid, record->process, seen)) {
        if (seen == Seen::kUnknown) return RecordedState::kUnknown;
        ::unlink(path.c_str());  // it ended (or its pid now names another process)
        return RecordedState::kNone;
    }
    Seen host_seen = Seen::kUnknown;
    if (SameProcess(record->host, record->host_identity, host_seen)) return RecordedState::kRunning;
    return host_seen == Seen::kUnknown ? RecordedState::kRunning : RecordedState::kOrphan;
}

bool EndRecordedProcess(const std::filesystem::path& data_dir, std::chrono::milliseconds grace) {
    const std::string path = RecordPath(data_dir);
    if (path.empty()) return true;
    const auto record = ReadRecord(path);
    if (!record) return true;
    if (record->pid_namespace != PidNamespace()) return true;
    Seen seen = Seen::kUnknown;
    auto runs = [&] { return SameProcess(record->pid, record->process, seen); };
    const auto pid = static_cast<pid_t>(record->pid);
    for (const int sig : {SIGTERM, SIGKILL}) {
        if (!runs()) break;
        if (::kill(pid, sig) != 0 && errno != ESRCH) return false;
        const auto deadline =
            std::chrono::steady_clock::now() + (sig == SIGTERM ? grace : std::chrono::milliseconds(2000));
        while (runs() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (runs() || seen == Seen::kUnknown) return false;
    ::unlink(path.c_str());
    return true;
}

// ---- TUN driver ---------------------------------------------------------------------------

namespace {

constexpr const char* kTunDevice = "/dev/net/tun";

// Creating interfaces takes CAP_NET_ADMIN, which root holds unless it was dropped (as in
// some containers); where the capability cannot be read, being root counts.
bool MayCreateInterfaces() {
#ifdef __linux__
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) == 0) {
        return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
    }
#endif
    return ::geteuid() == 0;
}

// install_dir/data's sing-box, whichever architecture is there.
std::filesystem::path InstalledSingBox(const std::filesystem::path& install_dir) {
    std::error_code ec;
    for (const char* name : {"sing-box-amd64", "sing-box-arm64"}) {
        const std::filesystem::path candidate = install_dir / "data" / name;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return {};
}

// Whether running program gives it CAP_NET_ADMIN: its security.capability attribute holds the
// capability as permitted with the effective flag, the user may run it, and this process has
// not given up gaining privileges (no_new_privs makes the kernel ignore file capabilities).
bool ProgramGainsNetAdmin(const std::filesystem::path& program) {
#ifdef __linux__
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) return false;
    if (::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1) return false;
    vfs_ns_cap_data caps{};
    const ssize_t size = ::getxattr(program.c_str(), "security.capability", &caps, sizeof(caps));
    if (size < static_cast<ssize_t>(XATTR_CAPS_SZ_1)) return false;
    const std::uint32_t magic = le32toh(caps.magic_etc);
    const std::uint32_t revision = magic & VFS_CAP_REVISION_MASK;
    if (revision != VFS_CAP_REVISION_1 && revision != VFS_CAP_REVISION_2 && revision != VFS_CAP_REVISION_3) {
        return false;
    }
    if ((magic & VFS_CAP_FLAGS_EFFECTIVE) == 0) return false;
    return (le32toh(caps.data[CAP_NET_ADMIN / 32].permitted) & (1u << (CAP_NET_ADMIN % 32))) != 0;
#else
    (void)program;
    return false;
#endif
}

bool SingBoxMayCreateInterfaces(const std::filesystem::path& install_dir) {
    return MayCreateInterfaces() || ProgramGainsNetAdmin(InstalledSingBox(install_dir));
}

int RunWithPkexec(const std::vector<std::string>& argv) {
    constexpr const char* kPkexec = "/usr/bin/pkexec";
    if (::access(kPkexec, X_OK) != 0) return -1;
    std::vector<char*> args;
    args.push_back(const_cast<char*>("pkexec"));
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, kPkexec, nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The helper runs as root: only a file that root alone may change is handed to pkexec. It must
// be root's, not a link, writable by no one else, and so must every folder above it; a copy of
// the program in a folder a user may write to (where the helper is the user's file) is refused.
bool OnlyRootMayChange(const std::filesystem::path& helper) {
    struct stat info {};
    if (::lstat(helper.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return false;
    }
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(helper.parent_path(), ec);
    if (ec) return false;
    for (std::filesystem::path folder = canonical;; folder = folder.parent_path()) {
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0 ||
            (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return false;
        }
        if (folder == folder.parent_path()) return true;
    }
}

ElevatedRunner& Runner() {
    static ElevatedRunner runner = RunWithPkexec;
    return runner;
}

std::filesystem::path& HelperDirectory() {
    static std::filesystem::path directory = kPrivilegedHelperDirectory;
    return directory;
}

bool InGroup(gid_t gid) {
    if (::getegid() == gid) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    }
    return false;
}

// Runs the helper `name` from the helper folder through the elevated runner, when root alone may
// change it; it takes no arguments, so it can do nothing but its one job.
bool RunPrivilegedHelper(const char* name) {
    const std::filesystem::path helper = HelperDirectory() / name;
    if (::access(helper.c_str(), X_OK) != 0 || !OnlyRootMayChange(helper)) return false;
    return Runner()({helper.string()}) == 0;
}

}  // namespace

SingBoxGroupAccess SingBoxGroupFor(const std::filesystem::path& install_dir) {
    SingBoxGroupAccess access;
    const std::filesystem::path sing_box = InstalledSingBox(install_dir);
    struct stat info {};
    if (sing_box.empty() || ::stat(sing_box.c_str(), &info) != 0) return access;
    // Only a file that the group, and not everyone, may run; root runs it whatever its group.
    if ((info.st_mode & S_IXGRP) == 0 || (info.st_mode & S_IXOTH) != 0 || ::geteuid() == 0) return access;
    if (InGroup(info.st_gid) || ::access(sing_box.c_str(), X_OK) == 0) return access;
    access.blocked = true;
    if (const passwd* user = ::getpwuid(::getuid())) access.user = user->pw_name;
    if (const group* entry = ::getgrgid(info.st_gid)) {
        access.group = entry->gr_name;
        for (char** member = entry->gr_mem; member && *member; ++member) {
            if (!access.user.empty() && access.user == *member) access.login_pending = true;
        }
    } else {
        access.group = std::to_string(info.st_gid);
    }
    return access;
}

void SetPrivilegedHelperDirectory(std::filesystem::path directory) {
    HelperDirectory() =
        directory.empty() ? std::filesystem::path(kPrivilegedHelperDirectory) : std::move(directory);
}

std::filesystem::path TunDriverPath(const std::filesystem::path& /*install_dir*/,
                                    const std::string& /*architecture*/) {
    return kTunDevice;
}

void SetElevatedRunner(ElevatedRunner runner) {
    Runner() = runner ? std::move(runner) : ElevatedRunner(RunWithPkexec);
}

bool PrepareTunDriver(const std::filesystem::path& install_dir) {
    bool ran = false;
    std::error_code ec;
    if (!std::filesystem::exists(kTunDevice, ec)) {
        // A fixed program and fixed arguments, never PATH or a shell.
        for (const char* modprobe : {"/usr/sbin/modprobe", "/sbin/modprobe"}) {
            if (::access(modprobe, X_OK) != 0) continue;
            char* argv[] = {const_cast<char*>("modprobe"), const_cast<char*>("tun"), nullptr};
            pid_t pid = -1;
            if (::posix_spawn(&pid, modprobe, nullptr, nullptr, argv, environ) != 0) break;
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            break;
        }
        if (!ran) return false;
    }
    if (SingBoxMayCreateInterfaces(install_dir)) return ran;
    if (InstalledSingBox(install_dir).empty()) return false;
    const SingBoxGroupAccess group = SingBoxGroupFor(install_dir);
    if (group.blocked) {
        // Joining counts from the next login only, so sing-box stays out of reach for now.
        if (!group.login_pending) RunPrivilegedHelper("norvi-join-vpn-group");
        return false;
    }
    return RunPrivilegedHelper("norvi-set-capability");
}

struct TunDriver::Impl {
    ScopedFd fd;
};

TunDriver::TunDriver() : impl_(std::make_unique<Impl>()) {}
TunDriver::~TunDriver() {
    Unload();
}

bool TunDriver::Load(const std::filesystem::path& path, const std::filesystem::path& install_dir,
                     std::error_code& ec) {
    Unload();
    ScopedFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid()) {
        ec = OsError(errno);
        return false;
    }
    if (!SingBoxMayCreateInterfaces(install_dir)) {
        ec = OsError(EPERM);
        return false;
    }
    impl_->fd = std::move(fd);
    ec.clear();
    return true;
}

void TunDriver::Unload() {
    impl_->fd.reset();
}
bool TunDriver::loaded() const {
    return impl_->fd.valid();
}

}  // namespace norvi::vpn
