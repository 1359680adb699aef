// Captures and uploads end to end, through the shipped library's C ABI as a
// management process drives them: a filter with parentheses, as an operator
// types it, whose capture holds the WAN's DHCP exchange and none of the other
// traffic; rotate mode, where the real tcpdump rolls its files over and every
// finished file must arrive on the lab's FTP server as cap_N.pcap, readable,
// without the upload traffic; and a diagnosis's package as it arrived there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lab/zqlab.hpp"
#include "tests/e2e/capture_support.hpp"
#include "tests/e2e/e2e_support.hpp"
#include "zq_diag.h"

namespace {

constexpr const char *FTP_DIR = "/run/zqlab/isp/ftp/upload/";

bool wait_until(const std::function<bool()> &done, int seconds) {
    for (int i = 0; i < seconds * 50; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

bool on_server(const std::string &name) { return zqlab::file_exists(std::string(FTP_DIR) + name); }

TEST(RotateEndToEnd, EveryFinishedFileArrivesAsAValidCaptureInOrder) {
    zqlab::set("tcpdump.max_size", "1");
    ASSERT_EQ(e2e::start_capture(1), 0);
    EXPECT_EQ(g_cap_exec.state, EXEC_RUNNING);
    EXPECT_EQ(is_diag_permit_holding(), 1);
    ASSERT_TRUE(wait_until([] { return on_server("transport_test"); }, 10));
    EXPECT_EQ(zqlab::read_file(std::string(FTP_DIR) + "transport_test"),
              std::string("Transport test!\0", 16));

    // Big echo requests to the WAN's gateway: each crosses nas0_0 twice with
    // some 8 kB, so 150 of them fill about 2.4 MB of capture.
    zqlab::run("ping -q -c 150 -s 8000 -i 0.01 192.0.2.1 >/dev/null 2>&1");
    ASSERT_TRUE(wait_until([] { return on_server("cap_1.pcap"); }, 20))
        << zqlab::run(std::string("ls -l ") + FTP_DIR);

    // The stop packs what is left into capture.tar, and the file that the
    // stop closed goes to the server too.
    const int watch_fd = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(inotify_add_watch(watch_fd, "/tmp/capture_file", IN_CLOSE_WRITE), 0);
    g_cap_exec.action = 0;
    ASSERT_EQ(capture_set(), 0);
    EXPECT_EQ(g_cap_exec.state, EXEC_IDLE);
    EXPECT_EQ(is_diag_permit_holding(), 0);
    bool packed = false;
    char events[4096];
    for (ssize_t n; (n = read(watch_fd, events, sizeof(events))) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            if (event->len && std::string(event->name) == "capture.tar") packed = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    close(watch_fd);
    EXPECT_TRUE(packed);
    ASSERT_TRUE(wait_until(e2e::rotate_chain_ended, 30));

    // cap_0.pcap, cap_1.pcap, ... without a gap, in the order they were sent.
    const std::string server_log = zqlab::read_file("/run/zqlab/isp/ftp.log");
    size_t last_at = 0;
    int files = 0;
    for (;; ++files) {
        const std::string name = "cap_" + std::to_string(files) + ".pcap";
        if (!on_server(name)) break;
        const std::string path = std::string(FTP_DIR) + name;
        EXPECT_EQ(zqlab::run_status("tcpdump -r " + path + " -c 1 >/dev/null 2>&1"), 0) << name;
        const std::string packets = zqlab::run("tcpdump -n -r " + path + " 2>/dev/null");
        EXPECT_NE(packets.find("192.0.2.1: ICMP echo"), std::string::npos) << name;
        EXPECT_EQ(packets.find("203.0.113.21"), std::string::npos) << name << " holds upload traffic";
        const size_t at = server_log.find("OK UPLOAD: Client \"192.0.2.10\", \"/upload/" + name + "\"");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last_at) << name << " was stored out of order";
        last_at = at;
    }
    EXPECT_GE(files, 2);
    EXPECT_GE(zqlab::read_file(std::string(FTP_DIR) + "cap_0.pcap").size(), 1000000u)
        << "a file rolls over at 1 MB";

    // The end cleans up after itself.
    EXPECT_EQ(zqlab::pids("tcpdump").size(), 0u);
    EXPECT_EQ(zqlab::run("ls /tmp/capture_file"), "");
    EXPECT_EQ(zqlab::run("ip route show 203.0.113.21"), "");
}

TEST(RotateEndToEnd, UnreachableServerEndsTheChainAndGivesThePermitBack) {
    zqlab::scenario("upload-server-down");
    testing::internal::CaptureStdout();
    ASSERT_EQ(e2e::start_capture(1), 0);
    const bool ended =
        wait_until([] { return __atomic_load_n(&g_cap_exec.state, __ATOMIC_ACQUIRE) == EXEC_IDLE; }, 20);
    ASSERT_TRUE(wait_until(e2e::rotate_chain_ended, 30));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ended);
    EXPECT_EQ(is_diag_permit_holding(), 0);
    EXPECT_EQ(zqlab::pids("tcpdump").size(), 0u);
    EXPECT_EQ(log.find("upload [capture"), std::string::npos) << "no capture file was sent";
    EXPECT_EQ(zqlab::run("ls /tmp/capture_file"), "");
}

TEST(UploadEndToEnd, UnsynchronisedClockSendsTheArchiveUnderItsOwnName) {
    zqlab::scenario("upload-clock-unsynced");
    ASSERT_EQ(e2e::run_and_wait(0, 2), 0); // a diagnosis of the PON
    ASSERT_EQ(g_diag_exec.state, EXEC_DONE);
    ASSERT_EQ(zq_packet_diag_file(), 0);

    snprintf(g_diag_exec.url, sizeof(g_diag_exec.url), "ftp://diag:diagpass@203.0.113.21/upload");
    g_diag_exec.protocol = UPLOAD_PROTOCOL_FTP;
    g_diag_exec.wan_mask = 0x01; // through the first WAN connection
    g_diag_exec.action = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(diagnose_set(), 0);
    e2e::wait_for_worker();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_diag_exec.state, EXEC_UPLOADED) << log;
    EXPECT_EQ(
        std::string(g_diag_exec.file_name, strnlen(g_diag_exec.file_name, sizeof(g_diag_exec.file_name))),
        "diag_log.tar");
    EXPECT_NE(log.find("time_sync fail !!"), std::string::npos) << log;
    EXPECT_NE(log.find("diagnose upload rename file error"), std::string::npos) << log;
    // The worker packs afresh after the setting: the archive it sent is the
    // new diag_log.tar, removed after the upload.
    EXPECT_EQ(zqlab::run("tar -tf " + std::string(FTP_DIR) + "diag_log.tar"),
              "diag_log\ncmd_log\nfirewall_stat\nconfig_stat\n");
    EXPECT_FALSE(zqlab::file_exists("/tmp/diag_file/diag_log.tar"));
}

constexpr const char *PCAP = "/tmp/capture_file/capture.pcap";

std::vector<std::string> tcpdump_argv() {
    const std::vector<int> pids = zqlab::pids("tcpdump");
    if (pids.size() != 1) return {};
    const std::string cmdline = zqlab::read_file("/proc/" + std::to_string(pids[0]) + "/cmdline");
    std::vector<std::string> argv;
    for (size_t at = 0, end; (end = cmdline.find('\0', at)) != std::string::npos; at = end + 1)
        argv.push_back(cmdline.substr(at, end - at));
    return argv;
}

// Restarts the WAN's DHCP client and waits until it has ended (it quits
// once it holds a lease, or after its three Discovers).
void run_dhcp_client() {
    zqlab::run("diagM restart_wan");
    const std::string pid = zqlab::read_file("/run/zqlab/wan/0.pid");
    ASSERT_FALSE(pid.empty());
    wait_until([&] { return !zqlab::file_exists("/proc/" + std::to_string(std::stoi(pid))); }, 20);
}

TEST(CaptureEndToEnd, FilterWithParenthesesCapturesWhatItSays) {
    zqlab::scenario("dhcp-server");
    for (const char *filter : {"udp and (port 67 or port 68)", "'udp and (port 67 or port 68)'"}) {
        SCOPED_TRACE(filter);
        tcpdump_req req{}; // mode 0: a single file
        req.catch_count = 5000;
        snprintf(req.interface, sizeof(req.interface), "any");
        snprintf(req.filter, sizeof(req.filter), "%s", filter);
        ASSERT_EQ(zq_get_tcpdump_file(req), 0);
        EXPECT_EQ(tcpdump_argv(),
                  (std::vector<std::string>{"tcpdump", "-v", "-i", "any", "udp and (port 67 or port 68)",
                                            "-c", "5000", "-w", PCAP}));
        zqlab::run("ping -q -c 3 -i 0.05 127.0.0.1 >/dev/null 2>&1");
        run_dhcp_client();
        // tcpdump hands packets over a second after they came in at the latest.
        zqlab::run("sleep 1.5");
        EXPECT_EQ(stop_tcpdump_catch(), 0);
        EXPECT_TRUE(zqlab::pids("tcpdump").empty());

        const std::string packets = zqlab::run(std::string("tcpdump -n -r ") + PCAP + " 2>/dev/null");
        EXPECT_NE(packets.find("0.0.0.0.68 > 255.255.255.255.67: BOOTP/DHCP, Request"), std::string::npos)
            << packets;
        EXPECT_NE(packets.find(".67 > "), std::string::npos) << "no answer of the ISP's server\n" << packets;
        // Every packet is one of the DHCP exchange (the pings are not).
        size_t lines = 0;
        for (size_t at = 0, end; (end = packets.find('\n', at)) != std::string::npos; at = end + 1, ++lines)
            EXPECT_NE(packets.substr(at, end - at).find("BOOTP/DHCP"), std::string::npos)
                << packets.substr(at, end - at);
        EXPECT_GE(lines, 2u);
    }
}

} // namespace
