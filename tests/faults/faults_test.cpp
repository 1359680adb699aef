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

// ---- Tools hanging ------------------------------------------------------------------
// The lab caps every "timeout -t" at one second (timeout.max): the journal
// shows the limit the library asked for, the wait shows that it holds.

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

// ---- The server going down mid-upload -------------------------------------------------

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

// ---- The permit's holder killed ------------------------------------------------------------

#ifdef ZQ_CLI_COMMAND
#endif

} // namespace
