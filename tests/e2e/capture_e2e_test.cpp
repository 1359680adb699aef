// Rotate mode and a diagnosis's upload through the C ABI, against the lab's real FTP server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

#include "lab/zqlab.hpp"
#include "tests/e2e/capture_support.hpp"
#include "tests/e2e/e2e_support.hpp"
#include "zq_diag.h"

namespace {

constexpr const char *FTP_DIR = "/run/zqlab/isp/ftp/upload/";

bool on_server(const std::string &name) { return zqlab::file_exists(std::string(FTP_DIR) + name); }

TEST(RotateEndToEnd, EveryFinishedFileArrivesAsAValidCaptureInOrder) {
    zqlab::set("tcpdump.max_size", "1");
    ASSERT_EQ(e2e::start_capture(1), 0);
    EXPECT_EQ(g_cap_exec.state, EXEC_RUNNING);
    EXPECT_EQ(is_diag_permit_holding(), 1);
    ASSERT_TRUE(e2e::wait_until([] { return on_server("transport_test"); }, 10));
    EXPECT_EQ(zqlab::read_file(std::string(FTP_DIR) + "transport_test"),
              std::string("Transport test!\0", 16));

    // 150 echo requests of 8 kB to the WAN's gateway cross nas0_0 twice: about 2.4 MB of capture.
    zqlab::run("ping -q -c 150 -s 8000 -i 0.01 192.0.2.1 >/dev/null 2>&1");
    ASSERT_TRUE(e2e::wait_until([] { return on_server("cap_1.pcap"); }, 20))
        << zqlab::run(std::string("ls -l ") + FTP_DIR);

    // The stop packs what is left into capture.tar, and the file that the stop closed goes to the server too
    // (the stop's state and permit: PermitHolder.RotateEndAfterTheUserStopLeavesTheNextHolder).
    const int watch_fd = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(inotify_add_watch(watch_fd, "/tmp/capture_file", IN_CLOSE_WRITE), 0);
    g_cap_exec.action = 0;
    ASSERT_EQ(capture_set(), 0);
    std::string events(4096, '\0'); // the names of the files closed after writing, among the events' bytes
    events.resize(std::max<ssize_t>(read(watch_fd, events.data(), events.size()), 0));
    close(watch_fd);
    EXPECT_NE(events.find("capture.tar"), std::string::npos) << "the stop packed nothing";
    ASSERT_TRUE(e2e::wait_until(e2e::rotate_chain_ended, 30));

    // cap_0.pcap, cap_1.pcap, ... without a gap, in the order they were sent.
    const std::string server_log = zqlab::read_file("/run/zqlab/isp/ftp.log");
    size_t last_at = 0;
    int files = 0;
    for (;; ++files) {
        const std::string name = "cap_" + std::to_string(files) + ".pcap";
        if (!on_server(name)) break;
        const std::string packets =
            zqlab::run("tcpdump -n -r " + std::string(FTP_DIR) + name + " 2>/dev/null");
        EXPECT_NE(packets.find("192.0.2.1: ICMP echo"), std::string::npos) << name;
        EXPECT_EQ(packets.find("203.0.113.21"), std::string::npos) << name << " holds upload traffic";
        const size_t at = server_log.find("OK UPLOAD: Client \"192.0.2.10\", \"/upload/" + name + "\"");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last_at) << name << " was stored out of order";
        last_at = at;
    }
    EXPECT_GE(files, 2);
    // Each file asks for its route to the server again (a WAN restart in between drops it).
    const auto diagm = zqlab::journal("diagM");
    EXPECT_EQ(std::count(diagm.begin(), diagm.end(), "diagM wan_route add 203.0.113.21 0"), files + 1)
        << "one for the transport test, one a file";
    EXPECT_GE(zqlab::read_file(std::string(FTP_DIR) + "cap_0.pcap").size(), 1000000u)
        << "a file rolls over at 1 MB";
}

TEST(RotateEndToEnd, UnreachableServerEndsTheChainAndGivesThePermitBack) {
    zqlab::scenario("upload-server-down");
    testing::internal::CaptureStdout();
    ASSERT_EQ(e2e::start_capture(1), 0);
    const bool ended =
        e2e::wait_until([] { return __atomic_load_n(&g_cap_exec.state, __ATOMIC_ACQUIRE) == EXEC_IDLE; }, 20);
    ASSERT_TRUE(e2e::wait_until(e2e::rotate_chain_ended, 30));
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
    ASSERT_EQ(diagnose_set(), 0);
    e2e::wait_for_worker();
    EXPECT_EQ(g_diag_exec.state, EXEC_UPLOADED);
    EXPECT_STREQ(std::string(g_diag_exec.file_name, sizeof(g_diag_exec.file_name)).c_str(), "diag_log.tar");
    // The worker packs afresh after the setting: it sent a new diag_log.tar, removed after the upload.
    EXPECT_EQ(zqlab::run("tar -tf " + std::string(FTP_DIR) + "diag_log.tar"),
              "diag_log\ncmd_log\nfirewall_stat\nconfig_stat\n");
    EXPECT_FALSE(zqlab::file_exists("/tmp/diag_file/diag_log.tar"));
    EXPECT_TRUE(zqlab::journal("ftp").empty()) << "wput sent it: the fallback client had nothing to do";
}

} // namespace
