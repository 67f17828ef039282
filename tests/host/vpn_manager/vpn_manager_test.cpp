// Contract of the process channel with stand-in sing-box programs (tests/fixtures).
#include "host/vpn_manager/vpn_manager.h"

#include <chrono>

#include <gtest/gtest.h>

#include "host/channel/messenger.h"
#include "vpn_test_support.h"

namespace norvi::vpn::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The text says that sing-box failed to start and introduces the error message. The program's own
// output follows it directly, so empty output leaves just this prefix.
const std::string kPrefix = "sing-box启动失败。错误信息: ";
const std::string kAmd64Name = "sing-box-amd64" + ExecutableSuffix();  // as the process list names it

// Gives a test its own temporary install directory, a recorder for the lines the manager emits and
// a manager that is built on first use. Tests put files into the directory, call the channel
// methods and then compare replies, recorded lines and held resources.
class VpnManagerTest : public ::testing::Test {
protected:
    // Checked up front, because without the fixture program the tests would fail later with
    // misleading replies about a missing executable.
    void SetUp() override {
        ASSERT_TRUE(fs::exists(TestProgram("fake_sing_box")))
            << "fixture program missing: " << TestProgram("fake_sing_box");
    }

    // Managers built from these options share the directory and the recorder. Tests that need
    // another setting change the returned copy and build their own manager.
    VpnManager::Options Options() {
        VpnManager::Options options;
        options.install_directory = dir_.root();
        options.line_observer = recorder_.Observer();
        return options;
    }
    // Creates the manager on the first call and returns the same one afterwards. Once manager_ has
    // been reset, a further call would build a new manager, so checks after a reset must not go
    // through here.
    VpnManager& Manager() {
        if (!manager_) manager_ = std::make_unique<VpnManager>(Options());
        return *manager_;
    }
    // Copies the fixture program into data/ under the given base name and returns the path of the
    // copy. The name alone decides how the manager sees it; the program is the same.
    fs::path InstallFake(const std::string& base_name = "sing-box-amd64") {
        return dir_.InstallAs(TestProgram("fake_sing_box"), base_name);
    }
    // Starts the fake as data/sing-box-amd64 in `mode` and expects success.
    void StartFake(const std::string& mode) {
        // The fake takes its behaviour from the configuration: the mode text is what gets written
        // there, and the path of that file is what start_vpn receives.
        InstallFake();
        const MethodReply reply = StartVpn(Manager(), dir_.WriteConfig(mode));
        ASSERT_TRUE(reply.IsSuccess()) << reply.ToDebugString();
        ASSERT_TRUE(Manager().running());
        // Once from the start, once from the monitor thread itself.
        ASSERT_TRUE(WaitUntil([&] { return recorder_.CountLog("Log monitor thread started") == 2; },
                              milliseconds(5000)));
    }
    // A reply that is not a success with a boolean records a failure and counts as false. The
    // checks run from left to right, so the value is read as a boolean only once its type is
    // known.
    bool Status() {
        const MethodReply reply = Call(Manager(), "get_vpn_status");
        EXPECT_TRUE(reply.IsSuccess() && reply.value.IsBool()) << reply.ToDebugString();
        return reply.IsSuccess() && reply.value.IsBool() && reply.value.AsBool();
    }
    // The state of a manager at rest: no flag, process, job, pipe or monitor thread. It holds
    // before a start, after a failed one and after a stop, but not right after a crash, when the
    // job is still kept.
    void ExpectNothingHeld() {
        EXPECT_FALSE(Manager().running());
        EXPECT_FALSE(Manager().has_process());
        EXPECT_FALSE(Manager().has_job());
        EXPECT_FALSE(Manager().has_output_pipe());
        EXPECT_FALSE(Manager().has_monitor_thread());
    }

    // Members are destroyed in reverse order, so the manager goes first, while the recorder it
    // reports to and the directory it runs from still exist. Keep manager_ last.
    TempInstallDir dir_;
    LineRecorder recorder_;
    std::unique_ptr<VpnManager> manager_;
};

// ---- "start_vpn" replies before any process exists ----------------------------------------

struct ArgumentCase {
    // Becomes the last part of the test's name, so it must be unique within its list and made of
    // letters, digits and underscores.
    const char* name;
    // No value at all means a call without arguments, which is answered differently from a call
    // whose argument is null: "Missing arguments" against "Arguments must be a map".
    std::optional<EncodableValue> arguments;
    const char* message;
};

class StartVpnArgumentTest : public VpnManagerTest, public ::testing::WithParamInterface<ArgumentCase> {};

// The fake is installed so that the arguments are the one thing wrong with the call.
TEST_P(StartVpnArgumentTest, AnswersInvalidArgumentsAndChangesNothing) {
    InstallFake();
    const MethodReply reply = Call(Manager(), "start_vpn", GetParam().arguments);
    ASSERT_TRUE(reply.IsError()) << reply.ToDebugString();
    EXPECT_EQ(reply.code, "INVALID_ARGUMENTS");
    EXPECT_EQ(reply.message, GetParam().message);
    EXPECT_TRUE(reply.details.IsNull());
    // Compared as a whole list: after the entry line nothing further may be logged, so the refusal
    // comes before the steps of a start.
    EXPECT_EQ(recorder_.LogTexts(), std::vector<std::string>{"HandleStartVpnMethod called"});
    EXPECT_TRUE(recorder_.ConsoleTexts().empty());
    ExpectNothingHeld();
}

// The rows follow the order of the checks: an argument is there, it is a map, it has the key, and
// the key holds a text. A map with "Config_Path" fails at the third step, because keys are
// compared with their case.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartVpnArgumentTest,
    ::testing::Values(
        ArgumentCase{"NoArgument", std::nullopt, "Missing arguments"},
        ArgumentCase{"NullArgument", EncodableValue(), "Arguments must be a map"},
        ArgumentCase{"TextArgument", EncodableValue("/tmp/config.json"), "Arguments must be a map"},
        ArgumentCase{"ListArgument", EncodableValue(EncodableList{"config_path"}), "Arguments must be a map"},
        ArgumentCase{"EmptyMap", EncodableValue(EncodableMap{}), "Missing config_path argument"},
        ArgumentCase{"KeyInOtherCase", EncodableValue(EncodableMap{{"Config_Path", "/tmp/c.json"}}),
                     "Missing config_path argument"},
        ArgumentCase{"NumberPath", EncodableValue(EncodableMap{{"config_path", 5}}),
                     "config_path must be a string"},
        ArgumentCase{"NullPath", EncodableValue(EncodableMap{{"config_path", EncodableValue()}}),
                     "config_path must be a string"},
        ArgumentCase{"ListPath", EncodableValue(EncodableMap{{"config_path", EncodableList{"/x"}}}),
                     "config_path must be a string"}),
    [](const auto& info) { return std::string(info.param.name); });

#ifdef _WIN32
// Paths are UTF-16 on Windows: a text that is not UTF-8 names no file there.
INSTANTIATE_TEST_SUITE_P(
    WindowsPaths, StartVpnArgumentTest,
    ::testing::Values(
        ArgumentCase{"NotUtf8Path",
                     EncodableValue(EncodableMap{{"config_path", std::string("C:\\cfg\xff\xfe.json")}}),
                     "config_path must be a string"},
        ArgumentCase{"LoneSurrogatePath",
                     EncodableValue(EncodableMap{{"config_path", std::string("C:\\\xed\xa0\x80.json")}}),
                     "config_path must be a string"}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

TEST_F(VpnManagerTest, MissingConfigAnswersConfigNotFoundWithoutCreatingAnything) {
    // With an executable present, the absent configuration is the only reason for the refusal.
    InstallFake();
    // An empty path is answered in the same way as a path to a file that does not exist.
    for (const std::string& path : {(dir_.data() / "absent.json").string(), std::string()}) {
        SCOPED_TRACE("path '" + path + "'");
        recorder_.Clear();
        const MethodReply reply = StartVpn(Manager(), path);
        ASSERT_TRUE(reply.IsError());
        EXPECT_EQ(reply.code, "CONFIG_NOT_FOUND");
        EXPECT_EQ(reply.message, "Configuration file not found");
        // The path is announced before it is looked up, so this line appears although the one
        // confirming the file must not.
        EXPECT_TRUE(recorder_.HasConsole("VpnManager: Starting VPN with config: " + path));
        EXPECT_FALSE(recorder_.HasConsole("VpnManager: Config file exists: " + path));
        // The file is checked before the job is created, so a refusal has nothing to release.
        EXPECT_EQ(recorder_.CountLog("Job Object created successfully"), 0);
        ExpectNothingHeld();
    }
}

// The configuration does exist here, so the start passes that check and reaches the search for the
// executable in an empty data folder.
TEST_F(VpnManagerTest, NoExecutableAnswersExecutableNotFound) {
    const MethodReply reply = StartVpn(Manager(), dir_.WriteConfig("silent"));
    ASSERT_TRUE(reply.IsError());
    EXPECT_EQ(reply.code, "EXECUTABLE_NOT_FOUND");
    EXPECT_EQ(reply.message, "sing-box executable not found");
    EXPECT_EQ(recorder_.CountLog("sing-box not found"), 1);
    ExpectNothingHeld();
}

// ---- executable lookup ---------------------------------------------------------------------

struct LookupCase {
    const char* name;
    // Set in the options in place of the machine's own architecture, so the rows give the same
    // result wherever the tests run.
    const char* architecture;
    std::vector<std::string> present;  // base names in data/
    const char* primary;               // looked for first
    const char* chosen;                // empty: none found
    // True when the file was found under the second name; it selects which of the two success
    // lines is expected.
    bool fallback;
};

class ExecutableLookupTest : public VpnManagerTest, public ::testing::WithParamInterface<LookupCase> {};

// Asks for the path directly and starts no process, so the files need only exist, not suit the
// architecture.
TEST_P(ExecutableLookupTest, PrimaryThenFallback) {
    const LookupCase& c = GetParam();
    for (const auto& base : c.present) InstallFake(base);
    auto options = Options();
    options.architecture = c.architecture;
    // Built here because Manager() would use the options without the changed architecture.
    VpnManager manager(options);

    const std::string found = manager.GetSingBoxExecutablePath();
    auto expected_path = [&](const std::string& base) {
        return (dir_.data() / (base + ExecutableSuffix())).string();
    };
    // The first console line names the primary path even when that file is absent, which proves
    // the order of the search.
    EXPECT_EQ(recorder_.ConsoleTexts().front(),
              "VpnManager: Looking for sing-box at: " + expected_path(c.primary));
    if (std::string(c.chosen).empty()) {
        EXPECT_EQ(found, "");
        EXPECT_EQ(recorder_.CountLog("sing-box not found"), 1);
        return;
    }
    EXPECT_EQ(found, expected_path(c.chosen));
    // Compares two truth values, so the fallback line must be present for a fallback and absent
    // otherwise.
    EXPECT_EQ(recorder_.HasConsole("VpnManager: Found sing-box executable (fallback): " + found), c.fallback);
    // The log line belongs to the primary name: one for a primary hit, none for a fallback.
    EXPECT_EQ(recorder_.CountLog("Found sing-box executable"), c.fallback ? 0 : 1);
}

// For example, x64 with just sing-box-arm64 present looks for amd64 first, does not find it and
// returns the arm64 path with the fallback line. With both files present the primary wins, and x86
// shares the amd64 name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecutableLookupTest,
    ::testing::Values(
        LookupCase{"X64Primary",
                   "x64",
                   {"sing-box-amd64", "sing-box-arm64"},
                   "sing-box-amd64",
                   "sing-box-amd64",
                   false},
        LookupCase{
            "X64FallsBackToArm64", "x64", {"sing-box-arm64"}, "sing-box-amd64", "sing-box-arm64", true},
        LookupCase{"X86LooksForAmd64", "x86", {"sing-box-amd64"}, "sing-box-amd64", "sing-box-amd64", false},
        LookupCase{"Arm64Primary",
                   "arm64",
                   {"sing-box-amd64", "sing-box-arm64"},
                   "sing-box-arm64",
                   "sing-box-arm64",
                   false},
        LookupCase{
            "Arm64FallsBackToAmd64", "arm64", {"sing-box-amd64"}, "sing-box-arm64", "sing-box-amd64", true},
        LookupCase{"NothingPresent", "x64", {}, "sing-box-amd64", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VpnManagerTest, OnlyArm64PresentOnThisMachineIsStartedAsFallback) {
    // Elsewhere the arm64 name could be the primary one, and no fallback would take place.
    if (SystemArchitecture() != "x64") GTEST_SKIP() << "needs an x86_64 machine";
    // Only the name says arm64. The program inside is the usual fixture, so it can run on this
    // machine.
    const fs::path arm64 = InstallFake("sing-box-arm64");
    const MethodReply reply = StartVpn(Manager(), dir_.WriteConfig("silent"));
    ASSERT_TRUE(reply.IsSuccess()) << reply.ToDebugString();
    const std::string primary = (dir_.data() / ("sing-box-amd64" + ExecutableSuffix())).string();
    EXPECT_TRUE(recorder_.HasConsole("VpnManager: Looking for sing-box at: " + primary));
    EXPECT_TRUE(recorder_.HasConsole("VpnManager: Found sing-box executable (fallback): " + arm64.string()));
    // The running process must carry the fallback's name, which shows that the path found is also
    // the one started.
    EXPECT_TRUE(ProcessRuns(Manager().process_id(), "sing-box-arm64" + ExecutableSuffix()));
    EXPECT_TRUE(Call(Manager(), "stop_vpn").IsSuccess());
}

// ---- start outcomes --------------------------------------------------------------------------

TEST_F(VpnManagerTest, ImmediateExitAnswersWithTheProgramsOwnMessage) {
    InstallFake();
    // One program ends with a message, the other without a word. The second must still get a
    // complete reply, made of the prefix alone.
    for (const std::string& message :
         {std::string("FATAL[0000] decode config at config.json: inbounds[0]: unknown field"),
          std::string()}) {
        SCOPED_TRACE("message '" + message + "'");
        // The counts below are for a single start, so the lines of the previous message have to
        // go.
        recorder_.Clear();
        const MethodReply reply = StartVpn(Manager(), dir_.WriteConfig("exit " + message));
        ASSERT_TRUE(reply.IsError()) << reply.ToDebugString();
        EXPECT_EQ(reply.code, "PROCESS_TERMINATED_IMMEDIATELY");
        EXPECT_EQ(reply.message, kPrefix + message);
        EXPECT_TRUE(reply.details.IsNull());
        EXPECT_EQ(recorder_.CountLog("Process started but terminated immediately, capturing output..."), 1);
        // The output of a program that ends at once is captured without the monitor thread, which
        // must not have been started.
        EXPECT_EQ(recorder_.CountLog("Log monitor thread started"), 0);
        ExpectNothingHeld();
    }
}

TEST_F(VpnManagerTest, ProgramThatCannotRunAnswersProcessStartFailedAtOnce) {
    const fs::path exe = dir_.data() / ("sing-box-amd64" + ExecutableSuffix());
    // The file has to exist, so that the lookup succeeds and the failure comes from creating the
    // process.
    std::ofstream(exe) << "not a program\n";
    // Without the execute permission a POSIX system refuses to run the file; on Windows the text
    // inside is no valid program image.
    fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);

    const MethodReply reply = StartVpn(Manager(), dir_.WriteConfig("silent"));
    ASSERT_TRUE(reply.IsError()) << reply.ToDebugString();
    EXPECT_EQ(reply.code, "PROCESS_START_FAILED");
    EXPECT_EQ(reply.message, "Failed to start process with elevated privileges");
    bool console_line = false;
    for (const auto& text : recorder_.ConsoleTexts()) {
        // The error number at the end differs between systems, so the line is recognised by its
        // beginning.
        console_line |= text.rfind("VpnManager: Failed to create process, error: ", 0) == 0;
    }
    EXPECT_TRUE(console_line);
    // Answered without the stability wait, and nothing is left behind.
    EXPECT_EQ(recorder_.CountLog("Waiting 1 second to verify process stability..."), 0);
    ExpectNothingHeld();
}

TEST_F(VpnManagerTest, SilentSingBoxStartsAndMonitorStartsTwice) {
    StartFake("silent");  // waits for the two "Log monitor thread started" lines
    EXPECT_EQ(recorder_.CountLog("Log monitor thread started"), 2);
    EXPECT_TRUE(Manager().has_monitor_thread());
    EXPECT_TRUE(ProcessRuns(Manager().process_id(), kAmd64Name));
    // The query comes before the check of has_process, because a status query releases the handle
    // of a process that has ended and must not do so for a live one.
    EXPECT_TRUE(Status());
    EXPECT_TRUE(Manager().has_process()) << "a running process is kept by the status query";
}

TEST_F(VpnManagerTest, StopOfSilentSingBoxIsPromptAndReleasesEverything) {
    StartFake("silent");
    // Read before the stop, after which the manager no longer knows the process.
    const std::uint32_t pid = Manager().process_id();
    // Drops the lines of the start, so that the first recorded line is the first one of the stop.
    recorder_.Clear();

    const auto begin = Clock::now();
    const MethodReply reply = Call(Manager(), "stop_vpn");
    const auto elapsed = Clock::now() - begin;

    EXPECT_TRUE(reply.IsSuccess() && reply.value.IsNull()) << reply.ToDebugString();
    EXPECT_LT(elapsed, milliseconds(2000)) << "the monitor's read must be woken";
    // sing-box is ended first and its output drained to the end; only then does the monitor
    // stop and the pipe close (a write into a closed pipe would cut its clean-up short).
    const std::vector<std::string> expected_start = {"HandleStopVpnMethod called", "Stopping VPN...",
                                                     "Terminating managed process..."};
    auto logs = recorder_.LogTexts();
    // The next check takes three elements from the front, which needs a list at least that long.
    ASSERT_GE(logs.size(), expected_start.size());
    EXPECT_EQ(std::vector<std::string>(logs.begin(), logs.begin() + 3), expected_start);
    EXPECT_EQ(recorder_.CountLog("Terminating managed process..."), 1);
    EXPECT_EQ(recorder_.CountLog("Managed process terminated successfully"), 1);
    // Gives the position of a text in the log. A text that is absent gets the size of the list,
    // which lies behind every real position, so a missing termination line fails the first
    // comparison.
    const auto at = [&logs](const std::string& text) {
        return std::find(logs.begin(), logs.end(), text) - logs.begin();
    };
    EXPECT_LT(at("Managed process terminated successfully"), at("Stopping log monitor..."));
    EXPECT_LT(at("Stopping log monitor..."), at("Log monitor stopped"));
    EXPECT_EQ(logs.back(), "VPN stop operation completed");
    // After a crash the last output lines are logged under this tag. An ordinary stop must leave
    // none of them, although it ends the process as well.
    EXPECT_TRUE(recorder_.Texts(VpnManager::OutputLine::Kind::kLog, VpnManager::kSingBoxLogTag).empty())
        << "a requested stop is no crash";
    EXPECT_FALSE(ProcessRuns(pid, kAmd64Name));
    ExpectNothingHeld();
    EXPECT_FALSE(Status());
}

TEST_F(VpnManagerTest, StopOfChattySingBoxIsPrompt) {
    StartFake("chatty");
    // Lets output flow for a while, so that the stop meets a monitor busy reading instead of one
    // waiting for data.
    std::this_thread::sleep_for(milliseconds(500));
    const std::uint32_t pid = Manager().process_id();
    const auto begin = Clock::now();
    EXPECT_TRUE(Call(Manager(), "stop_vpn").IsSuccess());
    // The same bound as for the silent program: a steady stream of output must not hold up the
    // stop.
    EXPECT_LT(Clock::now() - begin, milliseconds(2000));
    EXPECT_FALSE(ProcessRuns(pid, kAmd64Name));
    ExpectNothingHeld();
}

// The fake does not react to the termination request, so outside Windows the manager has to give
// up waiting and end it by force. The bound covers the wait and the forced end together.
TEST_F(VpnManagerTest, StopOfSingBoxIgnoringTerminationEndsItWithinBound) {
    StartFake("ignore-term");
    const std::uint32_t pid = Manager().process_id();
    const auto begin = Clock::now();
    EXPECT_TRUE(Call(Manager(), "stop_vpn").IsSuccess());
    EXPECT_LT(Clock::now() - begin, milliseconds(3500));
#ifdef _WIN32
    // TerminateProcess cannot be refused: the process ends at once.
    EXPECT_EQ(recorder_.CountLog("Managed process terminated successfully"), 1);
#else
    // The timeout line takes the place of the success line, yet the reply is a success and the
    // process is gone.
    EXPECT_EQ(recorder_.CountLog("Managed process termination timeout"), 1);
#endif
    EXPECT_FALSE(ProcessRuns(pid, kAmd64Name));
    ExpectNothingHeld();
}

TEST_F(VpnManagerTest, StopWithNothingRunningSweepsEveryNameAndSucceeds) {
    // The argument has no meaning for this method; passing one shows that it does not lead to an
    // error.
    const MethodReply reply = Call(Manager(), "stop_vpn", EncodableValue("ignored"));
    EXPECT_TRUE(reply.IsSuccess() && reply.value.IsNull()) << reply.ToDebugString();
    // The line about terminating the managed process is missing from this exact list, because
    // there is none. The monitor lines appear even though no monitor was running.
    EXPECT_EQ(
        recorder_.LogTexts(),
        (std::vector<std::string>{"HandleStopVpnMethod called", "Stopping VPN...", "Stopping log monitor...",
                                  "Log monitor stopped", "VPN stop operation completed"}));
    std::vector<std::string> expected_console;
    // The sweep tries the three names in this order and writes two lines for each, six in total.
    // On Windows, where processes are matched by name alone, a sing-box already running on the
    // machine would change these lines.
    for (const std::string base : {"sing-box", "sing-box-amd64", "sing-box-arm64"}) {
        const std::string name = base + ExecutableSuffix();
        expected_console.push_back("VpnManager: Attempting to terminate processes: " + name);
        expected_console.push_back("VpnManager: No " + name + " processes found");
    }
    EXPECT_EQ(recorder_.ConsoleTexts(), expected_console);
    ExpectNothingHeld();
}

TEST_F(VpnManagerTest, StatusAfterCrashReleasesHandlesAndLogsTheLastLines) {
    // Writes far more than the pipe holds (it only gets through because the monitor drains
    // the pipe), survives the stability wait, then ends on its own.
#ifdef _WIN32
    // Wine moves pipe data in pieces of a few dozen bytes; 5000 lines still overflow its pipe.
    const int lines = 5000;
#else
    const int lines = 100000;
#endif
    // The first number lets the fake outlive the one-second stability wait, so its end counts as a
    // crash and not as a failed start. The second is the number of lines it writes.
    StartFake("crash-after 1300 " + std::to_string(lines));
    // Once the monitor has stopped, its last lines are recorded and the checks below see the
    // complete log.
    ASSERT_TRUE(WaitUntil([&] { return recorder_.CountLog("Log monitor thread stopped") == 1; },
                          milliseconds(10000)));
    EXPECT_EQ(recorder_.CountLog("sing-box process terminated, stopping log monitor"), 1);
    EXPECT_EQ(recorder_.CountLog("Managed process ended: exit status 3"), 1);

    const auto tail = recorder_.Texts(VpnManager::OutputLine::Kind::kLog, VpnManager::kSingBoxLogTag);
    // Only the last 200 lines are kept. Of 100000 lines these are 99801 to 100000, so the first
    // one is the total minus 199.
    ASSERT_EQ(tail.size(), 200u);
    EXPECT_EQ(tail.front(), "crash line " + std::to_string(lines - 199));
    EXPECT_EQ(tail.back(), "crash line " + std::to_string(lines));

    // Must be read before Status(), since that query is what notices the ended process and clears
    // the flag.
    EXPECT_TRUE(Manager().running()) << "only the status query or a stop clears the flag";
    EXPECT_FALSE(Status());
    EXPECT_FALSE(Manager().running());
    EXPECT_FALSE(Manager().has_process());
    EXPECT_TRUE(Manager().has_job()) << "the job waits for the next stop";

    // The process is already released, so this stop terminates nothing and logs no such line; it
    // frees the job that the status query left.
    EXPECT_TRUE(Call(Manager(), "stop_vpn").IsSuccess());
    EXPECT_EQ(recorder_.CountLog("Terminating managed process..."), 0);
    ExpectNothingHeld();
}

// Starting while a sing-box runs is allowed and replaces it: the call succeeds, the first process
// is gone and the manager holds the second.
TEST_F(VpnManagerTest, SecondStartEndsTheEarlierSingBox) {
    StartFake("silent");
    // Kept from before the second start, which overwrites the manager's own record of the pid.
    const std::uint32_t first = Manager().process_id();
    const MethodReply reply = StartVpn(Manager(), dir_.WriteConfig("silent"));
    ASSERT_TRUE(reply.IsSuccess()) << reply.ToDebugString();
    EXPECT_NE(Manager().process_id(), first);
    EXPECT_FALSE(ProcessRuns(first, kAmd64Name));
    EXPECT_TRUE(ProcessRuns(Manager().process_id(), kAmd64Name));
    EXPECT_TRUE(Call(Manager(), "stop_vpn").IsSuccess());
}

TEST_F(VpnManagerTest, DestructionEndsRunningSingBox) {
    StartFake("silent");
    const std::uint32_t pid = Manager().process_id();
    // Runs the destructor with no stop before it. From here on the test uses just the saved pid,
    // because Manager() would create a new manager.
    manager_.reset();
    EXPECT_FALSE(ProcessRuns(pid, kAmd64Name));
}

// ---- processes the host did not start ------------------------------------------------------

struct StrayCase {
    const char* name;
    // Without the executable suffix, which the test adds where it compares process names.
    const char* base_name;
    bool in_data_folder;  // started from our install's data/ rather than from elsewhere
    bool replaced;        // its file is replaced after it started
    // Kept apart from ended_by_stop because the two can differ: on Windows a sing-box-amd64.exe is
    // ended by a stop but not reported by the status.
    bool reported_by_status;
    bool ended_by_stop;
};

class StrayProcessTest : public VpnManagerTest, public ::testing::WithParamInterface<StrayCase> {};

// Starts a process behind the manager's back, so that it can be recognised only through the
// process list, and then checks that the status, the sweep and the console lines agree with the
// expected row.
TEST_P(StrayProcessTest, StatusAndSweepMatchOnlyOurs) {
    const StrayCase& c = GetParam();
    const fs::path folder = c.in_data_folder ? dir_.data() : dir_.root() / "elsewhere";
    fs::create_directories(folder);
    const fs::path program = dir_.InstallAs(TestProgram("fake_sing_box"), c.base_name, folder);
    // The configuration gets a file name of its own, and the mode keeps the process running until
    // someone ends it.
    StrayProcess stray(program, dir_.WriteConfig("silent", "stray.json"));
    // A query made before the process is listed would miss it and make the rows that expect a
    // match fail.
    ASSERT_TRUE(WaitUntil([&] { return ProcessRuns(stray.pid(), c.base_name + ExecutableSuffix()); },
                          milliseconds(5000)));
    if (c.replaced) {
        // Removed before the new copy is written, because a Linux system refuses to write into a
        // program file that is being run. The process keeps running from the deleted file while
        // another one stands at its path.
        fs::remove(program);
        dir_.InstallAs(TestProgram("fake_sing_box"), c.base_name, folder);
    }

    // The status has to be asked first, since the stop may end the very process it should report.
    EXPECT_EQ(Status(), c.reported_by_status);
    EXPECT_TRUE(Call(Manager(), "stop_vpn").IsSuccess());
    if (c.ended_by_stop) {
        EXPECT_TRUE(stray.EndsWithin(milliseconds(3000)));
    } else {
        // The stop has returned by now, so a process that is not ours must still be alive at this
        // point.
        EXPECT_FALSE(stray.Ended());
    }

    const std::string name = c.base_name + ExecutableSuffix();
    // With the pid in the expected text, the lines below can only refer to this process and not to
    // another of the same name.
    const std::string pid = std::to_string(stray.pid());
    EXPECT_EQ(recorder_.HasConsole("VpnManager: Found process: " + name + " (PID: " + pid + ")"),
              c.ended_by_stop);
    EXPECT_EQ(recorder_.HasConsole("VpnManager: Successfully terminated process PID: " + pid),
              c.ended_by_stop);
    EXPECT_EQ(recorder_.CountLog("Additional sing-box processes terminated"), c.ended_by_stop ? 1 : 0);
}

#ifdef _WIN32
// By image name, wherever the program was started from; the status counts "sing-box.exe" only.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrayProcessTest,
    ::testing::Values(StrayCase{"PlainName", "sing-box", false, false, true, true},
                      StrayCase{"Amd64Name", "sing-box-amd64", false, false, false, true},
                      StrayCase{"Arm64Name", "sing-box-arm64", false, false, false, true},
                      StrayCase{"Capitals", "SING-BOX", false, false, false, false},
                      StrayCase{"LongerName", "sing-box-x", false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });
#else
// By executable: only our own data folder's sing-box files, also once replaced; a sing-box of
// the same name started from elsewhere (the system's, a container's) is left alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrayProcessTest,
    ::testing::Values(StrayCase{"ForeignPlainName", "sing-box", false, false, false, false},
                      StrayCase{"ForeignAmd64Name", "sing-box-amd64", false, false, false, false},
                      StrayCase{"OursPlainName", "sing-box", true, false, true, true},
                      StrayCase{"OursAmd64Name", "sing-box-amd64", true, false, true, true},
                      StrayCase{"OursArm64Name", "sing-box-arm64", true, false, true, true},
                      StrayCase{"OursReplacedSinceStart", "sing-box-amd64", true, true, true, true},
                      StrayCase{"Capitals", "SING-BOX", true, false, false, false},
                      StrayCase{"LongerName", "sing-box-x", true, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

// ---- dispatch --------------------------------------------------------------------------------

TEST_F(VpnManagerTest, MethodNamesMatchExactly) {
    // The names differ from real ones by case, by a space at the end or by a missing underscore,
    // and the last is empty. A lookup that ignored case or trimmed the name would accept some of
    // them.
    for (const std::string method :
         {"Start_vpn", "STOP_VPN", "stop_VPN", "Get_vpn_status", "check_TUN_driver", "install_WinTun_driver",
          "stop_vpn ", "stopvpn", ""}) {
        SCOPED_TRACE("method '" + method + "'");
        EXPECT_TRUE(Call(Manager(), method, EncodableValue()).IsNotImplemented());
    }
    EXPECT_TRUE(recorder_.Lines().empty()) << "nothing is logged for unknown methods";
}

TEST_F(VpnManagerTest, CallsArriveThroughTheMessengerChannel) {
    // Plays the part of the host's event loop: the messenger puts its work in here, and it runs
    // when the loop below takes it out.
    std::vector<std::function<void()>> tasks;
    norvi::channel::Messenger messenger([&tasks](std::function<void()> t) { tasks.push_back(std::move(t)); });
    Manager().RegisterMethodChannelDirect(messenger);
    std::vector<MethodReply> replies;
    // One valid name and one that differs in case, so the exact comparison is checked through the
    // messenger too.
    for (const char* method : {"get_vpn_status", "Get_Vpn_Status"}) {
        messenger.InvokeMethod(VpnManager::kChannelName, MethodCall(method),
                               [&replies](MethodReply r) { replies.push_back(std::move(r)); });
    }
    while (!tasks.empty()) {
        // The task is moved out and erased before it is called, because it may add further tasks,
        // and growing the vector would move its elements during the call. Taking from the front
        // keeps the order of arrival.
        auto task = std::move(tasks.front());
        tasks.erase(tasks.begin());
        task();
    }
    manager_.reset();  // the manager goes before the messenger it is registered on
    // Both calls must have been answered before the replies are accessed by index.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_TRUE(replies[0].IsSuccess() && replies[0].value.IsBool());
    EXPECT_TRUE(replies[1].IsNotImplemented());
}

// ---- TUN driver ------------------------------------------------------------------------------

TEST_F(VpnManagerTest, TunDriverCheckAndInstall) {
#ifdef _WIN32
    // The install directory ships the WinTun library for the machine's architecture.
    const fs::path library = TunDriverPath(dir_.root(), SystemArchitecture());
    // The folder for the library is not part of the temporary install and has to exist before the
    // copy.
    fs::create_directories(library.parent_path());
    fs::copy_file(TestProgram("wintun_stand_in").replace_extension(".dll"), library);
#endif
    // The first check decides whether the rest can run here. An error reply does not equal true
    // and therefore counts as not available.
    const bool available = Call(Manager(), "check_tun_driver").value == EncodableValue(true);
    NORVI_NEEDS(available, "the TUN driver is not usable here");
    EXPECT_FALSE(Manager().tun_driver_loaded()) << "a check leaves the driver unloaded";

    // The first install loads the driver; the second finds it loaded and must succeed as well,
    // which gives exactly one "already loaded" line.
    for (int i = 0; i < 2; ++i) {
        const MethodReply install = Call(Manager(), "install_wintun_driver");
        EXPECT_TRUE(install.IsSuccess() && install.value == EncodableValue(true)) << install.ToDebugString();
        EXPECT_TRUE(Manager().tun_driver_loaded());
    }
    EXPECT_EQ(recorder_.CountLog("WinTun library already loaded"), 1);

    // Comes after the installs on purpose: the driver is loaded now, and the check has to leave it
    // unloaded, as it did the first time.
    const MethodReply check = Call(Manager(), "check_tun_driver");
    EXPECT_TRUE(check.IsSuccess() && check.value == EncodableValue(true));
    EXPECT_FALSE(Manager().tun_driver_loaded()) << "a check unloads even what an install loaded";
}

}  // namespace
}  // namespace norvi::vpn::testing
