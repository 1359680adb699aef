// The gateway failing under the library: tools missing, hanging or
// printing garbage, /tmp full or unwritable, tcpdump dying, the upload
// server going down, the diagnosis manager gone, the permit's holder
// killed. Each case drives the shipped library through its C ABI, as a
// management process does, and checks the defined result of the table in
// tests/faults/README.md.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lab/zqlab.hpp"
#include "zq_diag.h"

namespace {

using namespace std::chrono_literals;

constexpr const char *WAN0 = "1_TR069_INTERNET_R_VID_100";

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The library's log lines while `fn` runs. They are caught in a file under
// /run, not under /tmp (where GoogleTest's own capture goes), so that they
// are kept while /tmp is full.
template <class Fn> std::string log_of(Fn &&fn) {
    constexpr const char *CAUGHT = "/run/faults-stdout";
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    FILE *file = fopen(CAUGHT, "w");
    if (saved < 0 || !file) {
        ADD_FAILURE() << "cannot catch the log lines in " << CAUGHT;
        fn();
        return "";
    }
    dup2(fileno(file), STDOUT_FILENO);
    fn();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    fclose(file);
    std::string caught = zqlab::read_file(CAUGHT);
    std::remove(CAUGHT);
    return caught;
}

uint32_t state_of(const diag_exec_ctl &block) { return __atomic_load_n(&block.state, __ATOMIC_ACQUIRE); }
bool busy(const diag_exec_ctl &block) { return __atomic_load_n(&block.worker, __ATOMIC_ACQUIRE) != 0; }

// Waits (at most `limit`) while `block`'s worker runs.
void wait_for_worker(const diag_exec_ctl &block, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (busy(block) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(busy(block)) << "the worker did not end";
}

template <class Pred> bool eventually(Pred &&pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}
constexpr auto PATIENCE = 60s; // generous: CI runs one build under an emulator

// A diagnosis through the control block, waited for: the findings of all
// its steps (the message buffer keeps only the last step's, the log all).
struct Diagnosis {
    int rc;
    uint32_t state;
    std::string log; // the library's log lines
};
Diagnosis diagnose(uint32_t mode) {
    memset(&g_diag_exec, 0, sizeof(g_diag_exec));
    g_diag_exec.mode = mode;
    Diagnosis r{};
    r.log = log_of([&] {
        r.rc = diagnose_set();
        wait_for_worker(g_diag_exec);
    });
    r.state = state_of(g_diag_exec);
    return r;
}

std::string diag_log() { return zqlab::read_file("/tmp/diag_file/diag_log"); }

// The findings one step left in the log.
std::string findings_of(const std::string &log, const std::string &step) {
    const std::string header = ">>>> " + step + " diag <<<<\n";
    const size_t start = log.find(header);
    if (start == std::string::npos) return "(no " + step + " step)";
    const size_t from = start + header.size();
    return log.substr(from, log.find("\n>>>>", from) - from);
}

template <class T> std::vector<T> records(uint32_t type) {
    std::vector<T> out;
    const diag_data_node *node = zq_search_diag_record(type);
    for (unsigned i = 0, n = node ? node->count : 0; node && i < n; ++i, node = node->next)
        out.push_back(*static_cast<const T *>(node->data));
    return out;
}

bool permit_taken() { return is_diag_permit_holding() != 0; }

void kill_all(const std::string &name, int signal) {
    for (int pid : zqlab::pids(name)) kill(pid, signal);
}

// A capture started through the control block: single mode on every
// interface, or rotate mode sending each file to the lab's FTP server.
int start_capture(uint32_t mode) {
    memset(&g_cap_exec, 0, sizeof(g_cap_exec));
    g_cap_exec.mode = mode;
    strncpy(g_cap_exec.url, "ftp://diag:diagpass@203.0.113.21/upload", sizeof(g_cap_exec.url) - 1);
    g_cap_exec.protocol = UPLOAD_PROTOCOL_FTP;
    g_cap_exec.wan_mask = 0x01;
    g_cap_exec.action = 1;
    return capture_set();
}

// Uploads of the lab's FTP server arrive here.
constexpr const char *FTP_DIR = "/run/zqlab/isp/ftp/upload/";

constexpr const char *FTP_URL = "ftp://diag:diagpass@203.0.113.21/upload";
constexpr const char *TFTP_URL = "tftp://203.0.113.21";

// An upload asked for through a control block; `upload` also waits for it.
void start_upload(diag_exec_ctl &block, int (*entry)(), const char *url, uint32_t protocol) {
    const std::string kept_name = block.file_name;
    memset(&block, 0, sizeof(block));
    strncpy(block.file_name, kept_name.c_str(), sizeof(block.file_name) - 1);
    strncpy(block.url, url, sizeof(block.url) - 1);
    block.protocol = protocol;
    block.action = &block == &g_cap_exec ? 2 : 1;
    ASSERT_EQ(entry(), 0);
}
void upload(diag_exec_ctl &block, int (*entry)(), const char *url, uint32_t protocol) {
    start_upload(block, entry, url, protocol);
    wait_for_worker(block);
}

class Faults : public ::testing::Test {
  protected:
    void SetUp() override {
        memset(&g_diag_exec, 0, sizeof(g_diag_exec));
        memset(&g_cap_exec, 0, sizeof(g_cap_exec));
    }
};

// ---- Tools missing ----------------------------------------------------------------

// Without ping every probe is without statistics: the WAN is "unstable" (an
// answer that is no reply and no loss), the Internet unreachable; without
// nslookup no name resolves.
TEST_F(Faults, PingAndNslookupMissing) {
    zqlab::set("fault.ping", "missing");
    zqlab::set("fault.nslookup", "missing");
    const Diagnosis r = diagnose(6);
    EXPECT_EQ(r.state, EXEC_DONE);
    const std::string log = diag_log();
    EXPECT_EQ(findings_of(log, "wan_status"), "[warn   ]" + std::string(WAN0) + "[v4] connect unstable\n");
    EXPECT_EQ(findings_of(log, "dns_status"), "[error  ]DNS is unavailable\n[error  ]" + std::string(WAN0) +
                                                  " [V4] Internet connectivity is abnormal\n");
    EXPECT_FALSE(permit_taken());
}

// A capture cannot start: refused after tcpdump's three seconds, the permit
// given back.
TEST_F(Faults, TcpdumpMissing) {
    zqlab::set("fault.tcpdump", "missing");
    g_cap_exec.action = 1;
    const std::string log = log_of([] { EXPECT_EQ(capture_set(), -1); });
    EXPECT_TRUE(contains(log, "start tcpdump fail")) << log;
    EXPECT_EQ(state_of(g_cap_exec), EXEC_IDLE);
    EXPECT_FALSE(permit_taken());
}

// Every answer of the manager's tool is empty: no WAN, one port checked and
// down, a PON with no state text (neither unlinked nor unregistered) and no
// power reading. The diagnosis still ends and gives the permit back.
TEST_F(Faults, DiagnosisManagerToolMissing) {
    zqlab::set("fault.diagM", "missing");
    const Diagnosis r = diagnose(0);
    EXPECT_EQ(r.state, EXEC_DONE);
    const std::string log = diag_log();
    EXPECT_EQ(findings_of(log, "port_status"), "[warn   ]Port[1] down\n[error  ]All ports down\n");
    EXPECT_EQ(findings_of(log, "pon_status"),
              "[normal ]Pon registered\n"
              "[error  ]Optical power is abnormal [rx_power: 0.00 dBm] [tx-power: 0.00 dBm]\n");
    EXPECT_EQ(findings_of(log, "wan_status"), "") << "no WAN: the step runs and finds nothing";
    EXPECT_TRUE(records<zqSD_wan_diag>(WAN_DIAG_DATA).empty());
    EXPECT_FALSE(permit_taken());
}

// Without pgrep every process looks absent: the PON's protocol daemon
// (so no PON record and no WAN step) and the management daemons.
TEST_F(Faults, PgrepMissing) {
    zqlab::set("fault.pgrep", "missing");
    const Diagnosis r = diagnose(0);
    EXPECT_EQ(r.state, EXEC_DONE);
    const std::string log = diag_log();
    EXPECT_EQ(findings_of(log, "pon_status"), "[error  ]OMCI process down , please restart the ONU \n");
    EXPECT_EQ(findings_of(log, "wan_status"), "(no wan_status step)");
    EXPECT_EQ(findings_of(log, "sys_status"), "[error  ]The boa process dropped --Repairable\n"
                                              "[error  ]The cwmpClient process dropped --Repairable\n"
                                              "[error  ]The omci_app process dropped --Repairable\n");
    EXPECT_FALSE(permit_taken());
}

// The upload clients: without wput the classic ftp client sends; without
// btftp nothing is sent by TFTP and the archive stays; without tar there is
// no package (the packing still reports that it ran the archive command).
TEST_F(Faults, UploadClientsMissing) {
    zqlab::scenario("upload-ftp");
    zqlab::set("fault.wput", "missing");
    diagnose(2);
    ASSERT_EQ(zq_packet_diag_file(), 0);
    upload(g_diag_exec, diagnose_set, FTP_URL, 0);
    EXPECT_EQ(state_of(g_diag_exec), EXEC_UPLOADED);
    EXPECT_STREQ(g_diag_exec.file_name, "11161621dia.tar");
    EXPECT_TRUE(zqlab::file_exists(std::string(FTP_DIR) + "11161621dia.tar"));

    zqlab::set("fault.btftp", "missing");
    zqlab::write_file("/tmp/capture_file/capture.tar", "the capture\n");
    upload(g_cap_exec, capture_set, TFTP_URL, 1);
    EXPECT_EQ(state_of(g_cap_exec), EXEC_UPLOAD_FAIL);
    EXPECT_EQ(zqlab::read_file("/tmp/capture_file/11161621cap.tar"), "the capture\n") << "the archive stays";

    zqlab::set("fault.tar", "missing");
    EXPECT_EQ(zq_packet_diag_file(), 0) << "the archive command ran; tar's status is not judged";
    EXPECT_FALSE(zqlab::file_exists("/tmp/diag_file/diag_log.tar"));
}

// ---- Tools hanging ------------------------------------------------------------------
// The lab caps every "timeout -t" at one second (timeout.max): the journal
// shows the limit the library asked for, the wait shows that it holds.

TEST_F(Faults, PingAndNslookupHangUntilTheirTimeouts) {
    zqlab::set("fault.ping", "hang");
    zqlab::set("fault.nslookup", "hang");
    zqlab::set("timeout.max", "1");
    zqlab::clear_journal();
    const Diagnosis r = diagnose(3);
    EXPECT_EQ(r.state, EXEC_DONE);
    EXPECT_EQ(findings_of(diag_log(), "wan_status"),
              "[warn   ]" + std::string(WAN0) + "[v4] connect unstable\n");
    EXPECT_EQ(if_dns_avaliable(nullptr), 0);
    const std::vector<std::string> limits = zqlab::journal("timeout");
    ASSERT_EQ(limits.size(), 3u);
    EXPECT_EQ(limits[0], "timeout -t 10 ping -4 -c 5 -W 1 192.0.2.1 -I 192.0.2.10");
    EXPECT_EQ(limits[1], "timeout -t 5 nslookup www.example.com");
    EXPECT_TRUE(zqlab::pids("sleep").empty()) << "a hung tool outlived its limit";
}

TEST_F(Faults, UploadClientsHangUntilTheirTimeouts) {
    zqlab::scenario("upload-ftp");
    zqlab::set("timeout.max", "1");
    zqlab::set("fault.btftp", "hang");
    zqlab::write_file("/tmp/capture_file/capture.tar", "the capture\n");
    upload(g_cap_exec, capture_set, TFTP_URL, 1);
    EXPECT_EQ(state_of(g_cap_exec), EXEC_UPLOAD_FAIL);
    zqlab::set("fault.wput", "missing");
    zqlab::set("fault.ftp", "hang");
    upload(g_cap_exec, capture_set, FTP_URL, 0);
    EXPECT_EQ(state_of(g_cap_exec), EXEC_UPLOAD_FAIL);
    EXPECT_EQ(zqlab::read_file("/tmp/capture_file/11161621cap.tar"), "the capture\n") << "the archive stays";
    const std::vector<std::string> limits = zqlab::journal("timeout");
    ASSERT_EQ(limits.size(), 2u);
    EXPECT_TRUE(contains(limits[0], "timeout -t 20 btftp ")) << limits[0];
    EXPECT_EQ(limits[1], "timeout -t 20 ftp -n -v -f /tmp/run_ftp.sh");
}

// No timeout wraps the manager's tool: a diagnosis waits for as long as it
// hangs, holding its permit; once the tool answers again, the run ends as
// usual.
TEST_F(Faults, DiagnosisManagerToolHangs) {
    zqlab::set("fault.diagM", "hang");
    memset(&g_diag_exec, 0, sizeof(g_diag_exec));
    g_diag_exec.mode = 2;
    ASSERT_EQ(diagnose_set(), 0);
    // The hung tool is a process named "sleep" (see the lab's faults).
    ASSERT_TRUE(eventually([] { return !zqlab::pids("sleep").empty(); }, PATIENCE));
    EXPECT_EQ(state_of(g_diag_exec), EXEC_RUNNING);
    EXPECT_TRUE(busy(g_diag_exec));
    EXPECT_TRUE(permit_taken());
    EXPECT_STREQ(zq_running_method, "pon_status");
    zqlab::unset("fault.diagM");
    for (int pid : zqlab::pids("sleep")) kill(pid, SIGTERM);
    wait_for_worker(g_diag_exec);
    EXPECT_EQ(state_of(g_diag_exec), EXEC_DONE);
    EXPECT_FALSE(permit_taken());
    EXPECT_TRUE(contains(findings_of(diag_log(), "pon_status"), "[normal ]Pon registered\n"));
}

// ---- Tools printing garbage or megabytes ----------------------------------------------

// 64 KiB of binary bytes for every answer: the runner keeps the tail,
// stops each read at its NUL bytes, and the parsers read what they can.
TEST_F(Faults, DiagnosisManagerPrintsGarbage) {
    zqlab::set("fault.diagM", "garbage");
    const Diagnosis r = diagnose(0);
    EXPECT_EQ(r.state, EXEC_DONE);
    EXPECT_TRUE(contains(r.log, "output holds a NUL byte")) << r.log.substr(0, 2000);
    EXPECT_TRUE(contains(r.log, "wan_num [")) << r.log.substr(0, 2000);
    const std::string log = diag_log();
    for (const char *step : {"port_status", "pon_status", "wan_status", "dhcp_config", "sys_status"})
        EXPECT_FALSE(contains(findings_of(log, step), "(no ")) << step;
    EXPECT_FALSE(permit_taken());
}

// Megabytes of text where statistics and a routing table were expected: the
// runner keeps the newest bytes within its buffer, which hold no statistics
// and no route.
TEST_F(Faults, PingAndRoutePrintMegabytes) {
    zqlab::set("fault.ping", "flood 8");
    zqlab::set("fault.route", "flood 4");
    const Diagnosis r = diagnose(9);
    EXPECT_EQ(r.state, EXEC_DONE);
    const std::string log = diag_log();
    EXPECT_EQ(findings_of(log, "wan_status"), "[warn   ]" + std::string(WAN0) + "[v4] connect unstable\n");
    EXPECT_EQ(findings_of(log, "route_status"), "[error  ]Route of " + std::string(WAN0) + " is missing\n");
    // The command log holds each output as the runner kept it.
    const std::string commands = zqlab::read_file("/tmp/diag_file/cmd_log");
    EXPECT_LT(commands.size(), 16384u);
    EXPECT_TRUE(contains(commands, "zqlab flood"));
}

// The name server's client printing garbage or megabytes: no answer names
// an address, so no name resolves.
TEST_F(Faults, NslookupPrintsGarbageOrMegabytes) {
    for (const char *fault : {"garbage", "flood 4"}) {
        zqlab::set("fault.nslookup", fault);
        zqlab::clear_journal();
        EXPECT_EQ(if_dns_avaliable(nullptr), 0) << fault;
        EXPECT_FALSE(zqlab::journal("nslookup").empty()) << fault;
    }
}

// wput printing megabytes without its line of success counts as failed:
// the classic ftp client sends the archive instead.
TEST_F(Faults, UploadClientPrintsMegabytes) {
    zqlab::scenario("upload-ftp");
    zqlab::set("fault.wput", "flood 4");
    zqlab::write_file("/tmp/capture_file/capture.tar", "the capture\n");
    const std::string log = log_of([] { upload(g_cap_exec, capture_set, FTP_URL, 0); });
    EXPECT_TRUE(contains(log, "wput upload error")) << log;
    EXPECT_EQ(state_of(g_cap_exec), EXEC_UPLOADED);
    EXPECT_EQ(zqlab::read_file(std::string(FTP_DIR) + "11161621cap.tar"), "the capture\n");
}

// The system's own tools printing garbage (free, the process list's
// pgrep): no number is read from it, so the memory reads as 0 (no memory
// finding) and every daemon as gone (a repairable finding each); the run
// ends as usual.
TEST_F(Faults, SystemToolsPrintGarbage) {
    zqlab::set("fault.free", "garbage");
    zqlab::set("fault.pgrep", "garbage");
    const Diagnosis r = diagnose(4);
    EXPECT_EQ(r.state, EXEC_DONE);
    const std::vector<zqSD_sys_diag> sys = records<zqSD_sys_diag>(SYS_DIAG_DATA);
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(sys[0].sys_mem_total, 0u);
    EXPECT_EQ(sys[0].sys_mem_usage, 0u);
    EXPECT_EQ(findings_of(diag_log(), "sys_status"), "[error  ]The boa process dropped --Repairable\n"
                                                     "[error  ]The cwmpClient process dropped --Repairable\n"
                                                     "[error  ]The omci_app process dropped --Repairable\n");
    EXPECT_FALSE(permit_taken());
}

// ---- Files ----------------------------------------------------------------------------

// A full /tmp: the diagnosis runs and its findings reach the caller, but no
// log can be written (a line says so); the diagnosis package reports the
// archive command as run, whatever tar could write; a capture that cannot be
// packed is kept.
TEST_F(Faults, TmpFull) {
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

// /tmp/diag_file read-only: the same, each step's log line saying that the
// log cannot be opened; nothing to pack.
TEST_F(Faults, DiagnosisDirectoryNotWritable) {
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

// ---- tcpdump dying ----------------------------------------------------------------------

// A single capture whose tcpdump is killed: the watchdog reports it once,
// packs what was written and gives the permit back; a stop request then
// finds nothing to stop.
TEST_F(Faults, TcpdumpDiesMidCapture) {
    ASSERT_EQ(start_capture(0), 0);
    ASSERT_TRUE(permit_taken());
    zqlab::run("ping -c 3 -s 8000 -i 0.05 127.0.0.1 >/dev/null");
    ASSERT_TRUE(eventually([] { return zq_get_file_size("/tmp/capture_file/capture.pcap") > 0; }, PATIENCE));
    kill_all("tcpdump", SIGKILL);
    ASSERT_TRUE(eventually([] { return zqlab::pids("tcpdump").empty(); }, PATIENCE));
    EXPECT_EQ(capture_abnormal_get(), -1);
    EXPECT_EQ(state_of(g_cap_exec), EXEC_DONE);
    EXPECT_EQ(g_cap_exec.action, 0u);
    EXPECT_TRUE(permit_taken()) << "the watchdog only reports the death";
    EXPECT_GT(zq_get_file_size("/tmp/capture_file/capture.pcap"), 0) << "what was captured is kept";
    EXPECT_EQ(capture_abnormal_get(), 0) << "reported once";
    g_cap_exec.action = 0;
    EXPECT_EQ(capture_set(), 0);
    EXPECT_EQ(state_of(g_cap_exec), EXEC_DONE);
    EXPECT_TRUE(permit_taken()) << "a stop after the report does nothing";
}

// In rotate mode the watcher notices the dead tcpdump by itself: the chain
// ends as after a stop (files removed, route deleted) and the block is
// idle; the permit stays taken, as for a dead single capture, for the
// management process to give back.
TEST_F(Faults, TcpdumpDiesInRotateMode) {
    zqlab::scenario("upload-ftp");
    const std::string log = log_of([] {
        ASSERT_EQ(start_capture(1), 0);
        ASSERT_TRUE(
            eventually([] { return zqlab::file_exists(std::string(FTP_DIR) + "transport_test"); }, PATIENCE));
        kill_all("tcpdump", SIGKILL);
        ASSERT_TRUE(eventually([] { return state_of(g_cap_exec) == EXEC_IDLE; }, PATIENCE));
        ASSERT_TRUE(eventually(
            [] {
                const std::vector<std::string> calls = zqlab::journal("diagM");
                return !calls.empty() && calls.back() == "diagM wan_route del 203.0.113.21 0";
            },
            PATIENCE));
    });
    EXPECT_TRUE(contains(log, "tcpdump rotate mode done")) << log;
    EXPECT_TRUE(permit_taken());
    EXPECT_EQ(zqlab::run("ls /tmp/capture_file"), "");
    EXPECT_EQ(zqlab::run("ip route show 203.0.113.21"), "");
}

// ---- The server going down mid-upload -------------------------------------------------

// The FTP server dies while a 2 MiB archive trickles in (64 KiB/s): wput
// fails, the fallback client finds no server, the upload fails and the archive stays
// whole on the gateway under its stamped name.
TEST_F(Faults, ServerGoesDownMidUpload) {
    zqlab::scenario("upload-ftp");
    zqlab::set("isp.ftp.rate", "65536");
    const std::string archive(2 << 20, 'a');
    zqlab::write_file("/tmp/capture_file/capture.tar", archive);
    const std::string stored = std::string(FTP_DIR) + "11161621cap.tar";
    start_upload(g_cap_exec, capture_set, FTP_URL, 0);
    ASSERT_TRUE(eventually([&] { return !zqlab::read_file(stored).empty(); }, PATIENCE));
    // The lab runs its FTP server under the name isp-store.
    ASSERT_FALSE(zqlab::pids("isp-store").empty());
    kill_all("isp-store", SIGKILL);
    wait_for_worker(g_cap_exec);
    EXPECT_EQ(zqlab::journal("ftp").size(), 1u) << "the fallback client tried";
    EXPECT_EQ(state_of(g_cap_exec), EXEC_UPLOAD_FAIL);
    EXPECT_LT(zqlab::read_file(stored).size(), archive.size()) << "the server kept a part";
    EXPECT_EQ(zqlab::read_file("/tmp/capture_file/11161621cap.tar"), archive) << "the archive stays whole";
    EXPECT_EQ(zqlab::run("ip route show 203.0.113.21"), "") << "the upload route is gone";
}

// ---- The diagnosis manager gone ----------------------------------------------------------

// No manager and no pid file: the run's first step is refused the permit,
// so the run ends at once without a step, a log or a record.
TEST_F(Faults, DiagnosisManagerGoneWithItsPidFile) {
    zqlab::set("diagm.running", "no");
    const Diagnosis r = diagnose(4);
    EXPECT_TRUE(contains(r.log, "get diag permit fail")) << r.log;
    EXPECT_EQ(r.state, EXEC_DONE);
    EXPECT_TRUE(records<zqSD_sys_diag>(SYS_DIAG_DATA).empty());
    EXPECT_FALSE(permit_taken());
    EXPECT_FALSE(zqlab::file_exists("/tmp/diag_file/diag_log"));
}

// The manager died and left its pid file: the diagnosis runs as usual, and
// the pid, which names no process, is not signalled.
TEST_F(Faults, DiagnosisManagerDiedLeavingItsPidFile) {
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

// A stale pid file whose number now names another process: nothing tells
// it from the manager, so it gets the manager's SIGUSR2 (and, like most
// processes, dies of it); the diagnosis runs as usual.
TEST_F(Faults, StalePidFileNamesAStranger) {
    zqlab::stop("diagM");
    const pid_t stranger = fork();
    if (stranger == 0) {
        signal(SIGUSR2, SIG_DFL);
        pause();
        _exit(0);
    }
    ASSERT_GT(stranger, 0);
    zqlab::write_file("/var/run/diagM.pid", std::to_string(stranger) + "\n");
    const Diagnosis r = diagnose(4);
    EXPECT_EQ(r.state, EXEC_DONE);
    EXPECT_FALSE(permit_taken());
    kill(stranger, SIGKILL); // when it was not signalled
    int status = 0;
    ASSERT_EQ(waitpid(stranger, &status, 0), stranger);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR2) << status;
}

// ---- The permit's holder killed ------------------------------------------------------------

#ifdef ZQ_CLI_COMMAND
// A zqdiag command that holds the permit (its diagnosis waits on a hung
// manager tool) is killed, every process of it at once (the command runs
// the diagnosis in a child of its own): the permit stays taken and no
// diagnosis starts, until "zqdiag permit release" frees it; then diagnoses
// work again.
TEST_F(Faults, PermitHolderKilled) {
    zqlab::set("fault.diagM", "hang");
    const std::string holder_cmd =
        std::string("exec ") + ZQ_CLI_COMMAND + " diagnose --mode 2 >/dev/null 2>&1";
    const pid_t holder = fork();
    if (holder == 0) {
        setpgid(0, 0); // a process group of its own: the command and all it starts
        execl("/bin/sh", "sh", "-c", holder_cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(holder, 0);
    setpgid(holder, holder); // either side may run first
    const bool held = eventually([] { return permit_taken() && !zqlab::pids("sleep").empty(); }, PATIENCE);
    kill(-holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(held) << "the zqdiag command never took the permit";
    ASSERT_TRUE(eventually([holder] { return kill(-holder, 0) != 0; }, PATIENCE))
        << "a process of it lives on";
    zqlab::unset("fault.diagM");

    EXPECT_TRUE(permit_taken()) << "a permit taken by a process that died stays taken";
    Diagnosis r = diagnose(4);
    EXPECT_EQ(r.rc, -1);
    EXPECT_TRUE(contains(r.log, "!Diagnose is unavaliable")) << r.log;
    EXPECT_EQ(r.state, EXEC_IDLE);
    EXPECT_TRUE(contains(zqlab::run(std::string(ZQ_CLI_COMMAND) + " permit status"), "permit: taken\n"));

    EXPECT_EQ(zqlab::run(std::string(ZQ_CLI_COMMAND) + " permit release"), "permit released\n");
    EXPECT_FALSE(permit_taken());
    r = diagnose(4);
    EXPECT_EQ(r.state, EXEC_DONE);
    EXPECT_EQ(records<zqSD_sys_diag>(SYS_DIAG_DATA).size(), 1u);
    EXPECT_FALSE(permit_taken());
}
#endif

} // namespace
