// The gateway failing under the library, case by case as in the table of tests/faults/README.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lab/zqlab.hpp"
#include "tests/e2e/capture_support.hpp"
#include "tests/e2e/e2e_support.hpp"
#include "zq_diag.h"

namespace {

using namespace std::chrono_literals;

const std::string WAN0 = "1_TR069_INTERNET_R_VID_100";
constexpr const char *FTP_URL = "ftp://diag:diagpass@203.0.113.21/upload";
const std::string ON_SERVER = "/run/zqlab/isp/ftp/upload/11161621cap.tar"; // the lab's FTP server's copy
constexpr const char *STAMPED = "/tmp/capture_file/11161621cap.tar";       // an archive not sent stays so

bool contains(std::string_view text, std::string_view part) { return text.find(part) != text.npos; }

// Waits until `pred` holds, at most a generous minute (CI runs one build under an emulator).
template <class Pred> bool eventually(Pred &&pred) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!pred() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    return pred();
}

// The library's log lines while `fn` runs, caught under /run: /tmp may be full.
template <class Fn> std::string log_of(Fn &&fn) {
    constexpr const char *CAUGHT = "/run/faults-stdout";
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO), caught = open(CAUGHT, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(caught, STDOUT_FILENO);
    close(caught);
    fn();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return zqlab::read_file(CAUGHT);
}

uint32_t state_of(const diag_exec_ctl &block) { return __atomic_load_n(&block.state, __ATOMIC_ACQUIRE); }
void wait_for_worker(const diag_exec_ctl &block) {
    ASSERT_TRUE(eventually([&] { return __atomic_load_n(&block.worker, __ATOMIC_ACQUIRE) == 0; }));
}
bool permit_taken() { return is_diag_permit_holding() != 0; }

// A diagnosis of `mode` through the control block, waited for: it ends and gives the permit back (or is
// `refused`, leaving the block idle and the permit taken). Returns the library's log lines.
std::string diagnose(uint32_t mode, bool refused = false) {
    g_diag_exec = {};
    g_diag_exec.mode = mode;
    const std::string log = log_of([&] {
        EXPECT_EQ(diagnose_set(), refused ? -1 : 0);
        wait_for_worker(g_diag_exec);
    });
    EXPECT_EQ(state_of(g_diag_exec), refused ? EXEC_IDLE : EXEC_DONE);
    EXPECT_EQ(permit_taken(), refused);
    return log;
}

// The findings one step left in the diagnosis log (the message buffer keeps only the last step's).
std::string findings(const std::string &step) { return e2e::step_findings(e2e::diag_log(), step); }
// The one findings' record that reaches the caller (a second or none fails the case).
zqSD_sys_diag one_sys_record() { return e2e::only_record<zqSD_sys_diag>(SYS_DIAG_DATA); }

// Starts the upload of a capture archive holding `content` (not waited for).
void start_capture_upload(const char *url, uint32_t protocol, const std::string &content = "the capture\n") {
    zqlab::write_file("/tmp/capture_file/capture.tar", content);
    g_cap_exec = {};
    strncpy(g_cap_exec.url, url, sizeof(g_cap_exec.url) - 1);
    g_cap_exec.protocol = protocol;
    g_cap_exec.action = 2;
    ASSERT_EQ(capture_set(), 0);
}

// No probe, name or route is read, the limits hold (timeout.max cuts them to 1 s), floods stay in the buffer.
TEST(Faults, PingNslookupAndRouteFailing) {
    zqlab::set("timeout.max", "1");
    const std::array<const char *, 3> rows[] = {{"missing", "missing", "missing"},
                                                {"hang", "hang", "missing"},
                                                {"flood 8", "garbage", "flood 4"},
                                                {"garbage", "flood 4", "garbage"}};
    for (const auto &[ping, nslookup, route] : rows) {
        SCOPED_TRACE(std::string("ping ") + ping + ", nslookup " + nslookup + ", route " + route);
        zqlab::set("fault.ping", ping);
        zqlab::set("fault.nslookup", nslookup);
        zqlab::set("fault.route", route);
        zqlab::clear_journal();
        diagnose(0);
        EXPECT_EQ(findings("wan_status"), "[warn   ]" + WAN0 + "[v4] connect unstable\n");
        EXPECT_EQ(findings("dns_status"), "[error  ]DNS is unavailable\n[error  ]" + WAN0 +
                                              " [V4] Internet connectivity is abnormal\n");
        EXPECT_EQ(findings("route_status"), "[error  ]Route of " + WAN0 + " is missing\n");
        const std::vector<std::string> limits = zqlab::journal("timeout");
        EXPECT_EQ(std::ranges::count(limits, "timeout -t 10 ping -4 -c 5 -W 1 192.0.2.1 -I 192.0.2.10"), 1);
        EXPECT_EQ(std::ranges::count(limits, "timeout -t 5 nslookup www.example.com"), 1);
        EXPECT_TRUE(zqlab::pids("sleep").empty()) << "a hung tool outlived its limit";
        const std::string commands = zqlab::read_file("/tmp/diag_file/cmd_log");
        EXPECT_LT(commands.size(), 16384u);
        EXPECT_EQ(contains(commands, "zqlab flood"), contains(std::string(ping) + route, "flood"));
    }
}

// A capture cannot start: refused after tcpdump's three seconds, the permit given back.
TEST(Faults, TcpdumpMissing) {
    zqlab::set("fault.tcpdump", "missing");
    g_cap_exec.action = 1;
    log_of([] { EXPECT_EQ(capture_set(), -1); });
    EXPECT_EQ(state_of(g_cap_exec), EXEC_IDLE);
    EXPECT_FALSE(permit_taken());
}

// The manager's tool silent or printing binary bytes: every step runs; hanging: the run waits, permit held.
TEST(Faults, DiagnosisManagerToolFailing) {
    zqlab::set("fault.diagM", "missing");
    diagnose(0);
    EXPECT_EQ(findings("port_status"), "[warn   ]Port[1] down\n[error  ]All ports down\n");
    EXPECT_EQ(findings("pon_status"),
              "[normal ]Pon registered\n"
              "[error  ]Optical power is abnormal [rx_power: 0.00 dBm] [tx-power: 0.00 dBm]\n");
    EXPECT_EQ(findings("wan_status"), "") << "no WAN: the step runs and finds nothing";
    EXPECT_EQ(zq_search_diag_record(WAN_DIAG_DATA), nullptr);

    zqlab::set("fault.diagM", "garbage");
    diagnose(0);
    for (const char *step : {"port_status", "pon_status", "wan_status", "dhcp_config", "sys_status"})
        EXPECT_NE(findings(step), "(no such step)") << step;

    zqlab::set("fault.diagM", "hang");
    g_diag_exec = {};
    g_diag_exec.mode = 2;
    ASSERT_EQ(diagnose_set(), 0);
    // The hung tool is a process named "sleep" (see the lab's faults).
    ASSERT_TRUE(eventually([] { return !zqlab::pids("sleep").empty(); }));
    EXPECT_EQ(state_of(g_diag_exec), EXEC_RUNNING);
    EXPECT_TRUE(permit_taken());
    EXPECT_STREQ(zq_running_method, "pon_status");
    zqlab::unset("fault.diagM");
    for (int pid : zqlab::pids("sleep")) kill(pid, SIGTERM);
    wait_for_worker(g_diag_exec);
    EXPECT_EQ(state_of(g_diag_exec), EXEC_DONE);
    EXPECT_FALSE(permit_taken());
    EXPECT_TRUE(contains(findings("pon_status"), "[normal ]Pon registered\n"));
}

// pgrep and free failing: no number is read, so every process looks absent and the memory 0.
TEST(Faults, SystemToolsMissingOrPrintingGarbage) {
    for (const char *fault : {"missing", "garbage"}) {
        SCOPED_TRACE(fault);
        zqlab::set("fault.pgrep", fault);
        zqlab::set("fault.free", fault);
        diagnose(0);
        EXPECT_EQ(findings("pon_status"), "[error  ]OMCI process down , please restart the ONU \n");
        EXPECT_EQ(findings("wan_status"), "(no such step)");
        EXPECT_EQ(findings("sys_status"), "[error  ]The boa process dropped --Repairable\n"
                                          "[error  ]The cwmpClient process dropped --Repairable\n"
                                          "[error  ]The omci_app process dropped --Repairable\n");
        const zqSD_sys_diag sys = one_sys_record();
        EXPECT_EQ(sys.sys_mem_total, 0u);
        EXPECT_EQ(sys.sys_mem_usage, 0u);
    }
}

// wput failing hands the archive to the ftp client; the last client failing fails the upload.
TEST(Faults, UploadClientsFailing) {
    zqlab::scenario("upload-ftp");
    zqlab::set("timeout.max", "1");
    constexpr const char *FTP_LIMIT = "timeout -t 20 ftp -n -v -f /tmp/run_ftp.sh";
    const struct {
        std::vector<std::pair<const char *, const char *>> faults;
        bool tftp;
        uint32_t state;
        const char *limit; // how the journal shows the last client's command
    } rows[] = {
        {{{"fault.wput", "missing"}}, false, EXEC_UPLOADED, FTP_LIMIT},
        {{{"fault.wput", "flood 4"}}, false, EXEC_UPLOADED, FTP_LIMIT},
        {{{"fault.btftp", "missing"}}, true, EXEC_UPLOAD_FAIL, "timeout -t 20 btftp "},
        {{{"fault.btftp", "hang"}}, true, EXEC_UPLOAD_FAIL, "timeout -t 20 btftp "},
        {{{"fault.wput", "missing"}, {"fault.ftp", "hang"}}, false, EXEC_UPLOAD_FAIL, FTP_LIMIT},
    };
    for (const auto &row : rows) {
        for (const auto &[key, value] : row.faults) zqlab::set(key, value);
        SCOPED_TRACE(std::string(row.faults.back().first) + " " + row.faults.back().second);
        zqlab::clear_journal();
        start_capture_upload(row.tftp ? "tftp://203.0.113.21" : FTP_URL, row.tftp ? 1 : 0);
        wait_for_worker(g_cap_exec);
        EXPECT_EQ(state_of(g_cap_exec), row.state);
        EXPECT_EQ(zqlab::read_file(ON_SERVER), row.state == EXEC_UPLOADED ? "the capture\n" : "");
        EXPECT_EQ(zqlab::read_file(STAMPED), "the capture\n") << "the archive stays";
        const std::vector<std::string> limits = zqlab::journal("timeout");
        EXPECT_TRUE(
            std::ranges::any_of(limits, [&](const std::string &l) { return l.starts_with(row.limit); }));
        for (const auto &fault : row.faults) zqlab::unset(fault.first);
        zqlab::run(std::string("rm -f /tmp/capture_file/* ") + ON_SERVER);
    }
}

// The diagnosis log read-only or in a full /tmp: the run ends and its records reach the caller.
TEST(Faults, DiagnosisLogUnwritable) {
    ASSERT_EQ(zqlab::run_status("mkdir -p /tmp/diag_file && mount --bind /tmp/diag_file /tmp/diag_file && "
                                "mount -o remount,bind,ro /tmp/diag_file"),
              0);
    std::string log = diagnose(4);
    EXPECT_TRUE(contains(log, "log record fail, can't open log file")) << log;
    one_sys_record();
    log_of([] { EXPECT_EQ(zq_packet_diag_file(), -1); }); // nothing to pack
    ASSERT_EQ(zqlab::run_status("umount /tmp/diag_file"), 0);

    zqlab::write_file("/tmp/capture_file/capture.pcap", std::string(65536, 'c'));
    zqlab::set("tmp.free", "0");
    log_of([] { EXPECT_EQ(packet_capture_file(), -1); }); // tar cannot write
    EXPECT_EQ(zq_get_file_size("/tmp/capture_file/capture.pcap"), 65536);
    EXPECT_FALSE(zqlab::file_exists("/tmp/capture_file/capture.tar"));
    std::remove("/tmp/capture_file/capture.pcap"); // a diagnosis would, making room
    zqlab::set("tmp.free", "0");
    log = diagnose(4);
    EXPECT_TRUE(contains(log, "log record fail, can't write log file")) << log;
    EXPECT_EQ(one_sys_record().fault_flags, 0u) << "the findings' record reaches the caller";
    EXPECT_EQ(zq_packet_diag_file(), 0) << "the archive command ran; tar's status is not judged";
}

// Rotate mode in a full /tmp: the transport test file cannot be written, so the chain ends at once (nothing
// is sent, tcpdump stops, the permit comes back) instead of sending an empty test file and capturing on.
TEST(Faults, TmpFullEndsRotateModeAtItsTransportTest) {
    zqlab::set("tmp.free", "0");
    log_of([] { EXPECT_EQ(e2e::start_capture(1), 0); });
    ASSERT_TRUE(eventually([] { return state_of(g_cap_exec) == EXEC_IDLE; }));
    ASSERT_TRUE(eventually(e2e::rotate_chain_ended));
    EXPECT_EQ(is_diag_permit_holding(), 0);
    EXPECT_TRUE(zqlab::pids("tcpdump").empty());
    EXPECT_FALSE(zqlab::file_exists("/run/zqlab/isp/ftp/upload/transport_test"));
}

// The watchdog only reports a dead single capture, once: no packing, no release, a later stop does nothing.
TEST(Faults, TcpdumpDiesMidCapture) {
    ASSERT_EQ(e2e::start_capture(0), 0);
    zqlab::run("ping -c 3 -s 8000 -i 0.05 127.0.0.1 >/dev/null");
    ASSERT_TRUE(eventually([] { return zq_get_file_size("/tmp/capture_file/capture.pcap") > 0; }));
    for (int pid : zqlab::pids("tcpdump")) kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([] { return zqlab::pids("tcpdump").empty(); }));
    EXPECT_EQ(capture_abnormal_get(), -1);
    EXPECT_EQ(state_of(g_cap_exec), EXEC_DONE);
    EXPECT_EQ(g_cap_exec.action, 0u);
    EXPECT_TRUE(permit_taken()) << "the watchdog only reports the death";
    EXPECT_GT(zq_get_file_size("/tmp/capture_file/capture.pcap"), 0) << "what was captured is kept";
    EXPECT_FALSE(zqlab::file_exists("/tmp/capture_file/capture.tar")) << "the watchdog packed";
    EXPECT_EQ(capture_abnormal_get(), 0) << "reported once";
    g_cap_exec.action = 0;
    EXPECT_EQ(capture_set(), 0);
    EXPECT_EQ(state_of(g_cap_exec), EXEC_DONE);
    EXPECT_TRUE(permit_taken()) << "a stop after the report does nothing";
}

// Rotate mode's watcher ends the chain by itself when its tcpdump dies, removing its files and route. (Its
// state and the permit it leaves: PermitHolder.RotateEndAfterTcpdumpDiedLeavesTheNextHolder, tests/e2e.)
TEST(Faults, TcpdumpDiesInRotateMode) {
    zqlab::scenario("upload-ftp");
    ASSERT_EQ(e2e::start_capture(1), 0);
    ASSERT_TRUE(eventually([] { return zqlab::file_exists("/run/zqlab/isp/ftp/upload/transport_test"); }));
    for (int pid : zqlab::pids("tcpdump")) kill(pid, SIGKILL);
    ASSERT_TRUE(eventually(e2e::rotate_chain_ended));
    EXPECT_EQ(zqlab::run("ls /tmp/capture_file"), "");
    EXPECT_EQ(zqlab::run("ip route show 203.0.113.21"), "");
}

// The FTP server dies mid-upload: the upload fails, the archive stays whole under its stamped name.
TEST(Faults, ServerGoesDownMidUpload) {
    zqlab::scenario("upload-ftp");
    zqlab::set("isp.ftp.rate", "65536");
    const std::string archive(2 << 20, 'a');
    start_capture_upload(FTP_URL, 0, archive);
    ASSERT_TRUE(eventually([] { return !zqlab::read_file(ON_SERVER).empty(); }));
    for (int pid : zqlab::pids("isp-store")) kill(pid, SIGKILL); // the lab's FTP server
    wait_for_worker(g_cap_exec);
    EXPECT_EQ(zqlab::journal("ftp").size(), 1u) << "the fallback client tried";
    EXPECT_EQ(state_of(g_cap_exec), EXEC_UPLOAD_FAIL);
    EXPECT_LT(zqlab::read_file(ON_SERVER).size(), archive.size()) << "the server kept a part";
    EXPECT_EQ(zqlab::read_file(STAMPED), archive) << "the archive stays whole";
    EXPECT_EQ(zqlab::run("ip route show 203.0.113.21"), "") << "the upload route is gone";
}

// No manager: no pid file refuses the run; a dead pid is not signalled; a stranger's pid gets SIGUSR2.
TEST(Faults, DiagnosisManagerGone) {
    zqlab::set("diagm.running", "no");
    diagnose(4);
    EXPECT_EQ(zq_search_diag_record(SYS_DIAG_DATA), nullptr);
    EXPECT_FALSE(zqlab::file_exists("/tmp/diag_file/diag_log"));

    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    zqlab::write_file("/var/run/diagM.pid", std::to_string(dead) + "\n");
    const std::string log = diagnose(4);
    EXPECT_TRUE(contains(log, "pid " + std::to_string(dead) +
                                  " of /var/run/diagM.pid names no process: not signalled"))
        << log;
    one_sys_record();

    const pid_t stranger = fork();
    if (stranger == 0) {
        signal(SIGUSR2, SIG_DFL);
        pause();
        _exit(0);
    }
    ASSERT_GT(stranger, 0);
    zqlab::write_file("/var/run/diagM.pid", std::to_string(stranger) + "\n");
    diagnose(4);
    kill(stranger, SIGKILL); // when it was not signalled
    int status = 0;
    ASSERT_EQ(waitpid(stranger, &status, 0), stranger);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR2) << status;
}

#ifdef ZQ_CLI_COMMAND
// A killed zqdiag process leaves the permit taken until "zqdiag permit release" frees it.
TEST(Faults, PermitHolderKilled) {
    zqlab::set("fault.diagM", "hang");
    const std::string cli = ZQ_CLI_COMMAND, holder_cmd = "exec " + cli + " diagnose --mode 2 >/dev/null 2>&1";
    const pid_t holder = fork();
    if (holder == 0) {
        setpgid(0, 0); // a process group of its own: the command and the child it runs the diagnosis in
        execl("/bin/sh", "sh", "-c", holder_cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(holder, 0);
    setpgid(holder, holder); // either side may run first
    const bool held = eventually([] { return permit_taken() && !zqlab::pids("sleep").empty(); });
    kill(-holder, SIGKILL);
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
    ASSERT_TRUE(held) << "the zqdiag command never took the permit";
    ASSERT_TRUE(eventually([holder] { return kill(-holder, 0) != 0; })) << "a process of it lives on";
    zqlab::unset("fault.diagM");

    EXPECT_TRUE(permit_taken()) << "a permit taken by a process that died stays taken";
    diagnose(4, true);
    EXPECT_EQ(zqlab::run(cli + " permit release"), "permit released\n");
    EXPECT_FALSE(permit_taken());
    diagnose(4);
    one_sys_record();
}
#endif

} // namespace
