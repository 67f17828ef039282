#pragma once

// The operating-system work of the process manager, one implementation per OS
// (process_backend_win.cpp, process_backend_linux.cpp). VpnManager holds the flow, the replies
// and the log lines; everything here only does the OS step it names and reports success.
// A step that can fail returns false (or its failed step) and fills a std::error_code with the
// OS's own number (GetLastError on Windows, errno elsewhere; std::system_category()).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace norvi::vpn {

// Exit code that means "still running".
inline constexpr std::uint32_t kStillActive = 259;

// The machine's architecture: "x86", "x64" or "arm64" (anything else reads as "x64").
std::string SystemArchitecture();

// What executable file names end with: ".exe" on Windows, nothing elsewhere.
std::string ExecutableSuffix();

// Whether a path received as channel text can name a file here: on Windows it must be valid
// UTF-8 (paths are UTF-16 there); elsewhere any bytes do.
bool IsUsablePathText(const std::string& text);

class ChildProcess;

// The pipe that carries a child's standard output and error. Move-only owner of both ends.
class OutputPipe {
public:
    OutputPipe();
    ~OutputPipe();
    OutputPipe(OutputPipe&&) noexcept;
    OutputPipe& operator=(OutputPipe&&) noexcept;

    // Creates both ends (the write end to be handed to a child); false with `ec` on failure.
    bool Create(std::error_code& ec);
    bool has_read_end() const;
    bool has_write_end() const;
    // Closes the host's copy of the write end, so the read end reports end-of-data once the
    // child is gone.
    void CloseWriteEnd();
    void CloseReadEnd();
    // Reads up to `size` bytes; blocks until data, end-of-data or Wake(). Returns the byte
    // count, 0 at end-of-data, -1 on failure or when woken.
    std::ptrdiff_t Read(char* buffer, std::size_t size);
    // Makes a Read blocked in another thread (or the next one) return -1. Thread-safe.
    void Wake();

private:
    friend class ChildProcess;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Ties started children to the host so they never outlive it: a job object with the
// kill-on-close limit on Windows; elsewhere the child's own process group and parent-death
// signal, set up by ChildProcess::Start, so the steps here have nothing to do and succeed.
class Job {
public:
    Job();
    ~Job();  // closes the job
    Job(Job&&) noexcept;
    Job& operator=(Job&&) noexcept;

    // Creates the job; false with `ec` on failure.
    bool Create(std::error_code& ec);
    // Sets the kill-on-close limit; false with `ec` on failure.
    bool Configure(std::error_code& ec);
    // Puts `process` into the job; false with `ec` on failure.
    bool Assign(const ChildProcess& process, std::error_code& ec);
    // Closes the job (ending what is still assigned to it) and clears it.
    void Close();
    bool valid() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One started child process. Move-only owner of its handles; the destructor closes them
// (it does not end the process).
class ChildProcess {
public:
    // Which step of Start failed.
    enum class StartError {
        kNone,
        kOpenToken,        // the host's own token cannot be opened
        kDuplicateToken,   // it cannot be duplicated as a primary token
        kLookupPrivilege,  // the debug privilege's identifier cannot be looked up
        kAdjustPrivilege,  // the debug privilege cannot be enabled
        kCreateProcess,    // the process cannot be created or its program cannot be run
    };

    ChildProcess();
    ~ChildProcess();
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;

    // Starts `executable` with `arguments`, hidden, standard output and error into `output`'s
    // write end, no standard input. `command_line` is the same call as one quoted text (used
    // where the OS takes a command line). On failure `ec` holds the OS's error.
    // On POSIX the child dies with the calling thread: call it from the host's main thread.
    StartError Start(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                     const std::string& command_line, OutputPipe& output, std::error_code& ec);
    bool valid() const;
    std::uint32_t pid() const;
    // Reads the exit code without releasing anything: kStillActive while running. False when
    // it cannot be read.
    bool ExitCode(std::uint32_t& code) const;
    // How an ended process ended, for the log: "exit status N", or on POSIX "signal N (NAME)"
    // when a signal ended it. Empty while it runs or when that cannot be read.
    std::string EndDescription() const;
    // Asks the process to end (Windows: terminates it with exit code 0; POSIX: SIGTERM to its
    // process group, so it can remove what it set up). False with `ec` on failure.
    bool Terminate(std::error_code& ec);
    // Ends the process without asking (a second TerminateProcess; SIGKILL to its group).
    void Kill();
    // Waits up to `timeout` for the process to end; true when it has ended.
    bool WaitForExit(std::chrono::milliseconds timeout) const;
    // Releases the process's handles (on POSIX: reaps it) and clears this object.
    void Close();

private:
    friend class Job;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One entry of the system's process list: id and image name as the OS reports it
// (Windows: "sing-box.exe"; Linux: /proc/<pid>/comm, at most 15 bytes), and on Linux the
// executable's path as /proc/<pid>/exe reads (with " (deleted)" once that file was replaced or
// removed; empty where it cannot be read).
struct ProcessEntry {
    std::uint32_t pid = 0;
    std::string name;
    std::string executable{};  // empty where the OS does not tell it
};

// Fills `processes` with the running processes (not ones already ended); false with `ec` when
// the list cannot be read.
bool SnapshotProcesses(std::vector<ProcessEntry>& processes, std::error_code& ec);

// Whether `entry` runs the program `file_name` (a sing-box name, suffix included) for the sweep
// and the status fallback. Windows: its image name equals `file_name` exactly, wherever it was
// started from. Linux: its executable is the file `file_name` in `data_dir` (also when that file
// was replaced since); a sing-box started from anywhere else is not ours to end or report.
bool RunsProgram(const ProcessEntry& entry, const std::filesystem::path& data_dir,
                 const std::string& file_name);

// How many of the sweep's names, from the first, the status fallback counts: the first only on
// Windows ("sing-box.exe"); all of them on Linux, where only our own files match.
std::size_t StatusFallbackNameCount(std::size_t sweep_names);

// Whether `entry` looks like some sing-box (its name or executable's file name starts with
// "sing-box"), wherever it was started from.
bool LooksLikeSingBox(const ProcessEntry& entry);

// Outcome of ending a process by id.
enum class TerminateOutcome { kTerminated, kFailed, kNotOpened };

// Ends the process `pid` if it still carries `name` (Windows: opens it with terminate access
// and terminates it with exit code 0; POSIX: SIGTERM, then SIGKILL when it has not ended
// after `grace`). kNotOpened when it cannot be reached (gone, not ours to end).
TerminateOutcome TerminateProcessById(std::uint32_t pid, const std::string& name,
                                      std::chrono::milliseconds grace);

// A record of the sing-box a host started, in the user's runtime folder (one per data folder):
// its pid, start time (/proc/PID/stat field 22) and real uid, and the same of the host. It finds
// our sing-box after the host died even where /proc/PID/exe cannot be read (a program started
// from a file with capabilities is not dumpable), so it is never matched by its executable.
// Windows keeps none: its job object ends sing-box with the host.
enum class RecordedState {
    kNone,     // no record, one of another PID namespace, or its process has ended (removed)
    kRunning,  // it runs, and the host that started it runs too
    kOrphan,   // it runs, and the host that started it has ended
    kUnknown,  // there is a record, but whether its process runs cannot be told
};
void WriteProcessRecord(const std::filesystem::path& data_dir, std::uint32_t pid);
RecordedState CheckProcessRecord(const std::filesystem::path& data_dir, std::uint32_t* pid = nullptr);
// Ends the recorded process (SIGTERM, then SIGKILL after `grace`) and removes the record. True
// when it has ended or there was none; false while it may still run.
bool EndRecordedProcess(const std::filesystem::path& data_dir, std::chrono::milliseconds grace);

// Where the TUN driver is looked for: install_dir/wintun/wintun_<arch>.dll on Windows, the
// device node /dev/net/tun on Linux.
std::filesystem::path TunDriverPath(const std::filesystem::path& install_dir,
                                    const std::string& architecture);

// Makes the TUN driver usable if the OS can; does nothing on Windows. Linux: runs `modprobe tun`
// when the device node is missing, and when neither this process nor install_dir's sing-box may
// create interfaces, asks the elevated runner to run norvi-set-capability from the helper folder
// (which gives the packaged sing-box CAP_NET_ADMIN), or norvi-join-vpn-group when the sing-box's
// group keeps this user out (it adds the user who asked; it counts from the next login), each only
// when root alone may change it (root's, not a link, and neither it nor a folder above it writable
// by group or others). True when it ran something that succeeded.
bool PrepareTunDriver(const std::filesystem::path& install_dir);

// Whether the group on install_dir's sing-box keeps the current user from running it. The
// package makes it root:norvi-vpn 0750 besides its file capability, so only the group's members
// (and root) may use the capability; Windows has no such group and is never blocked.
struct SingBoxGroupAccess {
    bool blocked = false;        // the file's group, and only it, may run sing-box; we are not in it
    bool login_pending = false;  // the group lists this user, but this login began before that
    std::string group;           // the file's group
    std::string user;            // the current user's name
};
SingBoxGroupAccess SingBoxGroupFor(const std::filesystem::path& install_dir);

// Where the package's helpers that run as root live. A constant, never derived from where this
// program runs: a copy of the program elsewhere must not have an administrator run files beside
// it. Tests point it at a folder of their own; an empty path restores the constant.
inline constexpr const char* kPrivilegedHelperDirectory = "/opt/norvi-assistant/libexec";
void SetPrivilegedHelperDirectory(std::filesystem::path directory);

// Runs argv as root and waits: the exit code, or -1 when it could not run. Linux's default is
// `/usr/bin/pkexec argv...` (the package's polkit action com.norvi.assistant.set-capability names
// the helper, so the desktop's agent asks for the administrator's password); null restores it.
// Tests put a stand-in here. Not synchronised: set it before any manager runs.
using ElevatedRunner = std::function<int(const std::vector<std::string>& argv)>;
void SetElevatedRunner(ElevatedRunner runner);

// The loaded TUN driver: the WinTun library on Windows; on Linux the opened TUN device, which
// counts as loaded only when sing-box will be able to create interfaces: this process holds
// CAP_NET_ADMIN (root, whose children keep it), or install_dir/data's sing-box holds it as a file
// capability (the package's user install).
class TunDriver {
public:
    TunDriver();
    ~TunDriver();  // unloads
    TunDriver(const TunDriver&) = delete;
    TunDriver& operator=(const TunDriver&) = delete;

    // Loads the driver at `path`; false with `ec` on failure.
    bool Load(const std::filesystem::path& path, const std::filesystem::path& install_dir,
              std::error_code& ec);
    void Unload();
    bool loaded() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace norvi::vpn
