// The gateway failing under the library: tools missing, hanging or printing garbage, /tmp full or
// unwritable, tcpdump dying, the upload server going down, the diagnosis manager gone, the permit's holder
// killed. Each case drives the shipped library through its C ABI, as a management process does, and checks
// the defined result of its row in tests/faults/README.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lab/zqlab.hpp"
#include "tests/e2e/capture_support.hpp"
#include "zq_diag.h"

namespace {

using namespace std::chrono_literals;

const std::string WAN0 = "1_TR069_INTERNET_R_VID_100";
constexpr const char *FTP_URL = "ftp://diag:diagpass@203.0.113.21/upload";
const std::string ON_SERVER = "/run/zqlab/isp/ftp/upload/11161621cap.tar"; // the lab's FTP server's copy
constexpr const char *STAMPED = "/tmp/capture_file/11161621cap.tar";       // an archive not sent stays so

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Waits until `pred` holds, at most a generous minute (CI runs one build under an emulator).
template <class Pred> bool eventually(Pred &&pred) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!pred() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    return pred();
}

// The library's log lines while `fn` runs, caught under /run: GoogleTest's own capture goes to /tmp, which
// may be full.
template <class Fn> std::string log_of(Fn &&fn) {
    constexpr const char *CAUGHT = "/run/faults-stdout";
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    FILE *file = fopen(CAUGHT, "w");
    if (file) dup2(fileno(file), STDOUT_FILENO);
    fn();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    if (file) fclose(file);
    std::string caught = zqlab::read_file(CAUGHT);
    std::remove(CAUGHT);
    return caught;
}

uint32_t state_of(const diag_exec_ctl &block) { return __atomic_load_n(&block.state, __ATOMIC_ACQUIRE); }
bool busy(const diag_exec_ctl &block) { return __atomic_load_n(&block.worker, __ATOMIC_ACQUIRE) != 0; }
void wait_for_worker(const diag_exec_ctl &block) {
    ASSERT_TRUE(eventually([&] { return !busy(block); })) << "the worker did not end";
}
bool permit_taken() { return is_diag_permit_holding() != 0; }
void kill_all(const std::string &name, int signal) {
    for (int pid : zqlab::pids(name)) kill(pid, signal);
}

// A diagnosis of `mode` through the control block, waited for, with the library's log lines.
struct Diagnosis {
    int rc;
    uint32_t state;
    std::string log;
};
Diagnosis diagnose(uint32_t mode) {
    g_diag_exec = {};
    g_diag_exec.mode = mode;
    Diagnosis r{};
    r.log = log_of([&] {
        r.rc = diagnose_set();
        wait_for_worker(g_diag_exec);
    });
    r.state = state_of(g_diag_exec);
    return r;
}

// The findings one step left in the diagnosis log (the message buffer keeps only the last step's).
std::string findings(const std::string &step) {
    const std::string log = zqlab::read_file("/tmp/diag_file/diag_log"),
                      header = ">>>> " + step + " diag <<<<\n";
    const size_t start = log.find(header);
    if (start == std::string::npos) return "(no " + step + " step)";
    const size_t from = start + header.size();
    return log.substr(from, log.find("\n>>>>", from) - from);
}
const std::string DAEMONS_DROPPED = "[error  ]The boa process dropped --Repairable\n"
                                    "[error  ]The cwmpClient process dropped --Repairable\n"
                                    "[error  ]The omci_app process dropped --Repairable\n";

template <class T> std::vector<T> records(uint32_t type) {
    std::vector<T> out;
    const diag_data_node *node = zq_search_diag_record(type);
    for (unsigned i = 0, n = node ? node->count : 0; node && i < n; ++i, node = node->next)
        out.push_back(*static_cast<const T *>(node->data));
    return out;
}

// Starts the upload of a capture archive holding `content` (not waited for).
void start_capture_upload(const char *url, uint32_t protocol, const std::string &content = "the capture\n") {
    zqlab::write_file("/tmp/capture_file/capture.tar", content);
    g_cap_exec = {};
    strncpy(g_cap_exec.url, url, sizeof(g_cap_exec.url) - 1);
    g_cap_exec.protocol = protocol;
    g_cap_exec.action = 2;
    ASSERT_EQ(capture_set(), 0);
}

// ---- Tools missing, hanging, printing garbage or megabytes ----------------------------------------------
// The lab caps every "timeout -t" at one second (timeout.max): the journal shows the limit the library asked
// for, the run's end shows that it holds.

// Whatever ping and nslookup do wrong, no probe has statistics (the WAN is "unstable", an answer that is no
// reply and no loss; the Internet unreachable) and no name resolves.
TEST(Faults, PingAndNslookupFailing) {
    zqlab::set("timeout.max", "1");
    const std::pair<const char *, const char *> rows[] = {
        {"missing", "missing"}, {"hang", "hang"}, {"flood 8", "garbage"}, {"garbage", "flood 4"}};
    for (const auto &[ping, nslookup] : rows) {
        SCOPED_TRACE(std::string("ping ") + ping + ", nslookup " + nslookup);
        zqlab::set("fault.ping", ping);
        zqlab::set("fault.nslookup", nslookup);
        zqlab::clear_journal();
        EXPECT_EQ(diagnose(6).state, EXEC_DONE);
        EXPECT_EQ(findings("wan_status"), "[warn   ]" + WAN0 + "[v4] connect unstable\n");
        EXPECT_EQ(findings("dns_status"), "[error  ]DNS is unavailable\n[error  ]" + WAN0 +
                                              " [V4] Internet connectivity is abnormal\n");
        const std::vector<std::string> limits = zqlab::journal("timeout");
        EXPECT_EQ(std::ranges::count(limits, "timeout -t 10 ping -4 -c 5 -W 1 192.0.2.1 -I 192.0.2.10"), 1);
        EXPECT_EQ(std::ranges::count(limits, "timeout -t 5 nslookup www.example.com"), 1);
        EXPECT_TRUE(zqlab::pids("sleep").empty()) << "a hung tool outlived its limit";
        EXPECT_FALSE(permit_taken());
    }
}

// Megabytes of text where statistics and a routing table were expected: the runner keeps the newest bytes
// within its buffer, which hold no route, and logs each output as it kept it.
TEST(Faults, PingAndRoutePrintMegabytes) {
    zqlab::set("fault.ping", "flood 8");
    zqlab::set("fault.route", "flood 4");
    EXPECT_EQ(diagnose(9).state, EXEC_DONE);
    EXPECT_EQ(findings("route_status"), "[error  ]Route of " + WAN0 + " is missing\n");
    const std::string commands = zqlab::read_file("/tmp/diag_file/cmd_log");
    EXPECT_LT(commands.size(), 16384u);
    EXPECT_TRUE(contains(commands, "zqlab flood"));
}

// A capture cannot start: refused after tcpdump's three seconds, the permit given back.
TEST(Faults, TcpdumpMissing) {
    zqlab::set("fault.tcpdump", "missing");
    g_cap_exec.action = 1;
    const std::string log = log_of([] { EXPECT_EQ(capture_set(), -1); });
    EXPECT_TRUE(contains(log, "start tcpdump fail")) << log;
    EXPECT_EQ(state_of(g_cap_exec), EXEC_IDLE);
    EXPECT_FALSE(permit_taken());
}

// Every answer of the manager's tool is empty: no WAN, one port checked and down, a PON with no state text
// (neither unlinked nor unregistered) and no power reading. The run still ends and gives the permit back.
TEST(Faults, DiagnosisManagerToolMissing) {
    zqlab::set("fault.diagM", "missing");
    EXPECT_EQ(diagnose(0).state, EXEC_DONE);
    EXPECT_EQ(findings("port_status"), "[warn   ]Port[1] down\n[error  ]All ports down\n");
    EXPECT_EQ(findings("pon_status"),
              "[normal ]Pon registered\n"
              "[error  ]Optical power is abnormal [rx_power: 0.00 dBm] [tx-power: 0.00 dBm]\n");
    EXPECT_EQ(findings("wan_status"), "") << "no WAN: the step runs and finds nothing";
    EXPECT_TRUE(records<zqSD_wan_diag>(WAN_DIAG_DATA).empty());
    EXPECT_FALSE(permit_taken());
}

// No timeout wraps the manager's tool: a diagnosis waits for as long as it hangs, holding its permit; once
// the tool answers again, the run ends as usual.
TEST(Faults, DiagnosisManagerToolHangs) {
    zqlab::set("fault.diagM", "hang");
    g_diag_exec.mode = 2;
    ASSERT_EQ(diagnose_set(), 0);
    // The hung tool is a process named "sleep" (see the lab's faults).
    ASSERT_TRUE(eventually([] { return !zqlab::pids("sleep").empty(); }));
    EXPECT_EQ(state_of(g_diag_exec), EXEC_RUNNING);
    EXPECT_TRUE(busy(g_diag_exec));
    EXPECT_TRUE(permit_taken());
    EXPECT_STREQ(zq_running_method, "pon_status");
    zqlab::unset("fault.diagM");
    kill_all("sleep", SIGTERM);
    wait_for_worker(g_diag_exec);
    EXPECT_EQ(state_of(g_diag_exec), EXEC_DONE);
    EXPECT_FALSE(permit_taken());
    EXPECT_TRUE(contains(findings("pon_status"), "[normal ]Pon registered\n"));
}

// 64 KiB of binary bytes for every answer: the runner keeps the tail, stops each read at its NUL bytes, and
// the parsers read what they can.
TEST(Faults, DiagnosisManagerPrintsGarbage) {
    zqlab::set("fault.diagM", "garbage");
    const Diagnosis r = diagnose(0);
    EXPECT_EQ(r.state, EXEC_DONE);
    EXPECT_TRUE(contains(r.log, "output holds a NUL byte")) << r.log.substr(0, 2000);
    EXPECT_TRUE(contains(r.log, "wan_num [")) << r.log.substr(0, 2000);
    for (const char *step : {"port_status", "pon_status", "wan_status", "dhcp_config", "sys_status"})
        EXPECT_FALSE(contains(findings(step), "(no ")) << step;
    EXPECT_FALSE(permit_taken());
}

// The process list's pgrep and free missing or printing garbage: no number is read, so every process looks
// absent (the PON's protocol daemon: no WAN step; each management daemon: a repairable finding) and the
// memory reads as 0 (no memory finding); the run ends as usual.
TEST(Faults, SystemToolsMissingOrPrintingGarbage) {
    for (const char *fault : {"missing", "garbage"}) {
        SCOPED_TRACE(fault);
        zqlab::set("fault.pgrep", fault);
        zqlab::set("fault.free", fault);
        EXPECT_EQ(diagnose(0).state, EXEC_DONE);
        EXPECT_EQ(findings("pon_status"), "[error  ]OMCI process down , please restart the ONU \n");
        EXPECT_EQ(findings("wan_status"), "(no wan_status step)");
        EXPECT_EQ(findings("sys_status"), DAEMONS_DROPPED);
        const std::vector<zqSD_sys_diag> sys = records<zqSD_sys_diag>(SYS_DIAG_DATA);
        ASSERT_EQ(sys.size(), 1u);
        EXPECT_EQ(sys[0].sys_mem_total, 0u);
        EXPECT_EQ(sys[0].sys_mem_usage, 0u);
        EXPECT_FALSE(permit_taken());
    }
}

// The upload clients failing: wput failing (missing, or megabytes without its line of success) hands the
// archive to the classic ftp client; a last client that is missing or hangs until its limit fails the
// upload, and the archive stays under its stamped name.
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
        std::string name;
        for (const auto &[key, value] : row.faults) {
            zqlab::set(key, value);
            name += std::string(key) + " " + value + "; ";
        }
        SCOPED_TRACE(name);
        zqlab::clear_journal();
        start_capture_upload(row.tftp ? "tftp://203.0.113.21" : FTP_URL, row.tftp ? 1 : 0);
        wait_for_worker(g_cap_exec);
        EXPECT_EQ(state_of(g_cap_exec), row.state);
        const bool sent = row.state == EXEC_UPLOADED;
        EXPECT_EQ(zqlab::read_file(ON_SERVER), sent ? "the capture\n" : "");
        EXPECT_EQ(zqlab::read_file(STAMPED), "the capture\n") << "the archive stays";
        const std::vector<std::string> limits = zqlab::journal("timeout");
        EXPECT_TRUE(
            std::ranges::any_of(limits, [&](const std::string &l) { return l.starts_with(row.limit); }));
        for (const auto &fault : row.faults) zqlab::unset(fault.first);
        zqlab::run(std::string("rm -f /tmp/capture_file/* ") + ON_SERVER);
    }
}

// ---- Files ------------------------------------------------------------------------------------------------

// A full /tmp: a capture that cannot be packed is kept; the diagnosis runs and its findings reach the
// caller, but no log can be written (a line says so); packing reports the archive command as run, whatever
// tar could write (so does it without tar).
TEST(Faults, TmpFull) {
    zqlab::write_file("/tmp/capture_file/capture.pcap", std::string(65536, 'c'));
    zqlab::write_file("/tmp/diag_file/.made", "");
    zqlab::set("tmp.free", "0");
    std::string log = log_of([] { EXPECT_EQ(packet_capture_file(), -1); });
    EXPECT_TRUE(contains(log, "packing failed at [tar")) << log;
    EXPECT_EQ(zq_get_file_size("/tmp/capture_file/capture.pcap"), 65536);
    EXPECT_FALSE(zqlab::file_exists("/tmp/capture_file/capture.tar"));

    std::remove("/tmp/capture_file/capture.pcap"); // a diagnosis would, making room
    zqlab::set("tmp.free", "0");
    const Diagnosis r = diagnose(4);
    EXPECT_EQ(r.state, EXEC_DONE);
    EXPECT_TRUE(contains(r.log, "log record fail, can't write log file")) << r.log;
    const std::vector<zqSD_sys_diag> sys = records<zqSD_sys_diag>(SYS_DIAG_DATA);
    ASSERT_EQ(sys.size(), 1u) << "the findings' record reaches the caller";
    EXPECT_EQ(sys[0].fault_flags, 0u);
    EXPECT_FALSE(permit_taken());
    EXPECT_EQ(zq_packet_diag_file(), 0) << "the archive command ran; tar's status is not judged";
}

// /tmp/diag_file read-only: the same, each step's log line saying that the log cannot be opened; nothing to
// pack.
TEST(Faults, DiagnosisDirectoryNotWritable) {
    ASSERT_EQ(zqlab::run_status("mkdir -p /tmp/diag_file && mount --bind /tmp/diag_file /tmp/diag_file && "
                                "mount -o remount,bind,ro /tmp/diag_file"),
              0);
    const Diagnosis r = diagnose(4);
    EXPECT_EQ(r.state, EXEC_DONE);
    EXPECT_TRUE(contains(r.log, "log record fail, can't open log file")) << r.log;
    EXPECT_EQ(records<zqSD_sys_diag>(SYS_DIAG_DATA).size(), 1u) << "the findings' record reaches the caller";
    EXPECT_FALSE(permit_taken());
    const std::string log = log_of([] { EXPECT_EQ(zq_packet_diag_file(), -1); });
    EXPECT_TRUE(contains(log, "no file for packeting")) << log;
}

// ---- tcpdump dying, the server going down -----------------------------------------------------------------

// A single capture whose tcpdump is killed: the watchdog reports it once and does nothing else (the permit
// may be another process's by now, the file is not packed); a stop request then finds nothing to stop.
TEST(Faults, TcpdumpDiesMidCapture) {
    ASSERT_EQ(e2e::start_capture(0), 0);
    ASSERT_TRUE(permit_taken());
    zqlab::run("ping -c 3 -s 8000 -i 0.05 127.0.0.1 >/dev/null");
    ASSERT_TRUE(eventually([] { return zq_get_file_size("/tmp/capture_file/capture.pcap") > 0; }));
    kill_all("tcpdump", SIGKILL);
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

// In rotate mode the watcher notices the dead tcpdump by itself: the chain ends as after a stop (files
// removed, route deleted) and the block is idle; the permit stays taken, as for a dead single capture.
TEST(Faults, TcpdumpDiesInRotateMode) {
    zqlab::scenario("upload-ftp");
    const std::string log = log_of([] {
        ASSERT_EQ(e2e::start_capture(1), 0);
        ASSERT_TRUE(
            eventually([] { return zqlab::file_exists("/run/zqlab/isp/ftp/upload/transport_test"); }));
        kill_all("tcpdump", SIGKILL);
        ASSERT_TRUE(eventually(e2e::rotate_chain_ended));
    });
    EXPECT_TRUE(contains(log, "tcpdump rotate mode done")) << log;
    EXPECT_EQ(state_of(g_cap_exec), EXEC_IDLE);
    EXPECT_TRUE(permit_taken());
    EXPECT_EQ(zqlab::run("ls /tmp/capture_file"), "");
    EXPECT_EQ(zqlab::run("ip route show 203.0.113.21"), "");
}

// The FTP server dies while a 2 MiB archive trickles in (64 KiB/s): wput fails, the fallback client finds no
// server, the upload fails and the archive stays whole on the gateway under its stamped name.
TEST(Faults, ServerGoesDownMidUpload) {
    zqlab::scenario("upload-ftp");
    zqlab::set("isp.ftp.rate", "65536");
    const std::string archive(2 << 20, 'a');
    start_capture_upload(FTP_URL, 0, archive);
    ASSERT_TRUE(eventually([] { return !zqlab::read_file(ON_SERVER).empty(); }));
    ASSERT_FALSE(zqlab::pids("isp-store").empty()); // the lab's FTP server
    kill_all("isp-store", SIGKILL);
    wait_for_worker(g_cap_exec);
    EXPECT_EQ(zqlab::journal("ftp").size(), 1u) << "the fallback client tried";
    EXPECT_EQ(state_of(g_cap_exec), EXEC_UPLOAD_FAIL);
    EXPECT_LT(zqlab::read_file(ON_SERVER).size(), archive.size()) << "the server kept a part";
    EXPECT_EQ(zqlab::read_file(STAMPED), archive) << "the archive stays whole";
    EXPECT_EQ(zqlab::run("ip route show 203.0.113.21"), "") << "the upload route is gone";
}

// ---- The diagnosis manager gone, the permit's holder killed -----------------------------------------------

// No manager and no pid file: the run's first step is refused the permit, so the run ends at once without a
// step, a log or a record.
TEST(Faults, DiagnosisManagerGoneWithItsPidFile) {
    zqlab::set("diagm.running", "no");
    const Diagnosis r = diagnose(4);
    EXPECT_TRUE(contains(r.log, "get diag permit fail")) << r.log;
    EXPECT_EQ(r.state, EXEC_DONE);
    EXPECT_TRUE(records<zqSD_sys_diag>(SYS_DIAG_DATA).empty());
    EXPECT_FALSE(permit_taken());
    EXPECT_FALSE(zqlab::file_exists("/tmp/diag_file/diag_log"));
}

// The manager died and left its pid file: the diagnosis runs as usual, and the pid, which names no process,
// is not signalled.
TEST(Faults, DiagnosisManagerDiedLeavingItsPidFile) {
    const std::string pid = zqlab::read_file("/var/run/diagM.pid");
    zqlab::stop("diagM");
    ASSERT_TRUE(zqlab::file_exists("/var/run/diagM.pid"));
    const Diagnosis r = diagnose(4);
    EXPECT_EQ(r.state, EXEC_DONE);
    EXPECT_TRUE(contains(r.log, "pid " + pid.substr(0, pid.find('\n')) +
                                    " of /var/run/diagM.pid names no process: not signalled"))
        << r.log;
    EXPECT_EQ(records<zqSD_sys_diag>(SYS_DIAG_DATA).size(), 1u);
    EXPECT_FALSE(permit_taken());
}

// A stale pid file whose number now names another process: nothing tells it from the manager, so it gets the
// manager's SIGUSR2 (and, like most processes, dies of it); the diagnosis runs as usual.
TEST(Faults, StalePidFileNamesAStranger) {
    zqlab::stop("diagM");
    const pid_t stranger = fork();
    if (stranger == 0) {
        signal(SIGUSR2, SIG_DFL);
        pause();
        _exit(0);
    }
    ASSERT_GT(stranger, 0);
    zqlab::write_file("/var/run/diagM.pid", std::to_string(stranger) + "\n");
    EXPECT_EQ(diagnose(4).state, EXEC_DONE);
    EXPECT_FALSE(permit_taken());
    kill(stranger, SIGKILL); // when it was not signalled
    int status = 0;
    ASSERT_EQ(waitpid(stranger, &status, 0), stranger);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR2) << status;
}

#ifdef ZQ_CLI_COMMAND
// A zqdiag command that holds the permit (its diagnosis waits on a hung manager tool) is killed, every
// process of it at once: the permit stays taken and no diagnosis starts, until "zqdiag permit release" frees
// it; then diagnoses work again.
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
    Diagnosis r = diagnose(4);
    EXPECT_EQ(r.rc, -1);
    EXPECT_TRUE(contains(r.log, "!Diagnose is unavaliable")) << r.log;
    EXPECT_EQ(r.state, EXEC_IDLE);
    EXPECT_TRUE(contains(zqlab::run(cli + " permit status"), "permit: taken\n"));
    EXPECT_EQ(zqlab::run(cli + " permit release"), "permit released\n");
    EXPECT_FALSE(permit_taken());
    EXPECT_EQ(diagnose(4).state, EXEC_DONE);
    EXPECT_EQ(records<zqSD_sys_diag>(SYS_DIAG_DATA).size(), 1u);
    EXPECT_FALSE(permit_taken());
}
#endif

} // namespace
