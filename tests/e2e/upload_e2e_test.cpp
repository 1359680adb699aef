// The diagnosis upload end to end, through the shipped library's C ABI as a
// management process drives it: a diagnosis, the package, the upload action
// of diagnose_set, and what really arrived on the lab's servers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "lab/zqlab.hpp"
#include "zq_diag.h"

namespace {

constexpr const char *FTP_URL = "ftp://diag:diagpass@203.0.113.21/upload";
constexpr const char *FTP_DIR = "/run/zqlab/isp/ftp/upload/";
constexpr const char *TFTP_DIR = "/run/zqlab/isp/tftp/";
constexpr const char *STAMPED = "11161621dia.tar";
// The upload goes through the first WAN connection.
constexpr uint8_t FIRST_WAN = 0x01;

void wait_for_worker() {
    for (int i = 0; i < 6000 && __atomic_load_n(&g_diag_exec.worker, __ATOMIC_ACQUIRE); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(g_diag_exec.worker, 0ul);
}

// A diagnosis of the PON, then its package, as a management process does
// before it asks for the upload.
void diagnose_and_pack() {
    g_diag_exec.kind = 0;
    g_diag_exec.mode = 2;
    g_diag_exec.action = 0;
    ASSERT_EQ(diagnose_set(), 0);
    wait_for_worker();
    ASSERT_EQ(g_diag_exec.state, EXEC_DONE);
    ASSERT_EQ(zq_packet_diag_file(), 0);
}

struct Upload {
    uint32_t state_at_start;
    uint32_t state;
    std::string file_name;
    std::string log;
};

Upload upload(const char *url, uint32_t protocol = UPLOAD_PROTOCOL_FTP, uint8_t wan_mask = FIRST_WAN) {
    snprintf(g_diag_exec.url, sizeof(g_diag_exec.url), "%s", url);
    g_diag_exec.protocol = protocol;
    g_diag_exec.wan_mask = wan_mask;
    g_diag_exec.action = 1;
    testing::internal::CaptureStdout();
    const int rc = diagnose_set();
    const uint32_t first = __atomic_load_n(&g_diag_exec.state, __ATOMIC_ACQUIRE); // the worker runs
    if (rc == 0) wait_for_worker();
    Upload result{first, g_diag_exec.state,
                  std::string(g_diag_exec.file_name, strnlen(g_diag_exec.file_name, 16)),
                  testing::internal::GetCapturedStdout()};
    EXPECT_EQ(rc, 0) << result.log;
    return result;
}

bool logged(const Upload &u, const std::string &text) { return u.log.find(text) != std::string::npos; }

testing::AssertionResult same_file(const std::string &server_copy, const std::string &local) {
    if (!zqlab::file_exists(server_copy))
        return testing::AssertionFailure() << server_copy << " did not arrive";
    const std::string a = zqlab::read_file(server_copy);
    const std::string b = zqlab::read_file(local);
    if (a == b && !a.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << server_copy << ": " << a.size() << " bytes, " << local << ": " << b.size();
}

std::string listing(const char *dir) { return zqlab::run(std::string("ls ") + dir + " 2>/dev/null"); }

TEST(UploadEndToEnd, FtpStoresTheTimestampedPackage) {
    diagnose_and_pack();
    const Upload u = upload(FTP_URL);
    EXPECT_EQ(u.state_at_start, EXEC_UPLOADING);
    EXPECT_EQ(u.state, EXEC_UPLOADED) << u.log;
    EXPECT_EQ(u.file_name, STAMPED);
    EXPECT_TRUE(same_file(std::string(FTP_DIR) + STAMPED, std::string("/tmp/diag_file/") + STAMPED));
    EXPECT_EQ(zqlab::run(std::string("tar -tf ") + FTP_DIR + STAMPED),
              "diag_log\ncmd_log\nfirewall_stat\nconfig_stat\n");
    // wput sent it; the route to the server stood for the transfer only.
    EXPECT_TRUE(zqlab::journal("ftp").empty());
    const auto routes = zqlab::journal("diagM");
    ASSERT_GE(routes.size(), 2u);
    EXPECT_EQ(routes[routes.size() - 2], "diagM wan_route add 203.0.113.21 0");
    EXPECT_EQ(routes.back(), "diagM wan_route del 203.0.113.21 0");
    EXPECT_FALSE(zqlab::file_exists("/tmp/diag_file/diag_log.tar"));

    // A second upload within the same minute renames the new package onto
    // the name the first one kept, and must not remove it as the previous
    // upload's file.
    ASSERT_EQ(zq_packet_diag_file(), 0);
    const Upload again = upload(FTP_URL);
    EXPECT_EQ(again.state, EXEC_UPLOADED) << again.log;
    EXPECT_EQ(again.file_name, STAMPED);
    EXPECT_TRUE(zqlab::file_exists(std::string("/tmp/diag_file/") + STAMPED));
}

TEST(UploadEndToEnd, WputFailsAndTheFtpFallbackSends) {
    zqlab::scenario("upload-epsv-only");
    diagnose_and_pack();
    const Upload u = upload(FTP_URL);
    EXPECT_EQ(u.state, EXEC_UPLOADED) << u.log;
    EXPECT_TRUE(logged(u, "wput upload error"));
    EXPECT_FALSE(logged(u, "ftp upload error"));
    EXPECT_EQ(zqlab::journal("ftp"), std::vector<std::string>{"ftp -n -v -f /tmp/run_ftp.sh"});
    EXPECT_TRUE(same_file(std::string(FTP_DIR) + STAMPED, std::string("/tmp/diag_file/") + STAMPED));
}

TEST(UploadEndToEnd, TftpStoresThePackage) {
    diagnose_and_pack();
    const Upload u = upload("tftp://203.0.113.21", UPLOAD_PROTOCOL_TFTP);
    EXPECT_EQ(u.state, EXEC_UPLOADED) << u.log;
    EXPECT_EQ(u.file_name, STAMPED);
    EXPECT_TRUE(same_file(std::string(TFTP_DIR) + STAMPED, std::string("/tmp/diag_file/") + STAMPED));
    const auto sent = zqlab::journal("btftp");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::string("btftp 203.0.113.21 69 -p -l /tmp/diag_file/") + STAMPED + " -r " +
                           STAMPED + " -b 65535");
}

TEST(UploadEndToEnd, SecondWanCarriesTheUploadOnAHostRouteOfItsOwn) {
    zqlab::scenario("upload-second-wan");
    diagnose_and_pack();
    const Upload u = upload(FTP_URL, UPLOAD_PROTOCOL_FTP, 0x06); // lowest bit: WAN 2
    EXPECT_EQ(u.state, EXEC_UPLOADED) << u.log;
    EXPECT_TRUE(same_file(std::string(FTP_DIR) + STAMPED, std::string("/tmp/diag_file/") + STAMPED));
    const auto routes = zqlab::journal("diagM");
    ASSERT_GE(routes.size(), 2u);
    EXPECT_EQ(routes[routes.size() - 2], "diagM wan_route add 203.0.113.21 1");
    EXPECT_EQ(routes.back(), "diagM wan_route del 203.0.113.21 1");
    // The server saw the second WAN's address; the host route is gone again.
    const std::string server_log = zqlab::read_file("/run/zqlab/isp/ftp.log");
    EXPECT_NE(server_log.find("CONNECT: Client \"198.18.0.10\""), std::string::npos) << server_log;
    EXPECT_EQ(server_log.find("CONNECT: Client \"192.0.2.10\""), std::string::npos) << server_log;
    EXPECT_NE(zqlab::run("ip route get 203.0.113.21").find("via 192.0.2.1 dev nas0_0"), std::string::npos);
}

TEST(UploadEndToEnd, ServerDownFailsWithBothClients) {
    zqlab::scenario("upload-server-down");
    diagnose_and_pack();
    const Upload u = upload(FTP_URL);
    EXPECT_EQ(u.state, EXEC_UPLOAD_FAIL);
    EXPECT_EQ(u.file_name, STAMPED) << "the name that was tried";
    EXPECT_TRUE(logged(u, "wput upload error")) << u.log;
    EXPECT_TRUE(logged(u, "ftp upload error")) << u.log;
    EXPECT_TRUE(zqlab::file_exists(std::string("/tmp/diag_file/") + STAMPED)) << "kept for a later try";
}

TEST(UploadEndToEnd, RefusedLoginSendsNothing) {
    diagnose_and_pack();
    const Upload u = upload("ftp://diag:wrongpass@203.0.113.21/upload");
    EXPECT_EQ(u.state, EXEC_UPLOAD_FAIL);
    EXPECT_TRUE(logged(u, "ftp upload error")) << u.log;
    EXPECT_EQ(listing(FTP_DIR), "");
    EXPECT_NE(zqlab::read_file("/run/zqlab/isp/ftp.log").find("FAIL LOGIN"), std::string::npos);
}

TEST(UploadEndToEnd, RefusedRouteSendsNothing) {
    zqlab::scenario("upload-route-refused");
    diagnose_and_pack();
    const Upload u = upload(FTP_URL);
    EXPECT_EQ(u.state, EXEC_UPLOAD_FAIL);
    EXPECT_EQ(zqlab::journal("diagM").back(), "diagM wan_route add 203.0.113.21 0");
    EXPECT_TRUE(zqlab::journal("ftp").empty());
    EXPECT_EQ(listing(FTP_DIR), "");
    EXPECT_EQ(zqlab::read_file("/run/zqlab/isp/ftp.log").find("CONNECT"), std::string::npos);
}

TEST(UploadEndToEnd, UnsynchronisedClockSendsTheArchiveUnderItsOwnName) {
    zqlab::scenario("upload-clock-unsynced");
    diagnose_and_pack();
    const Upload u = upload(FTP_URL);
    EXPECT_EQ(u.state, EXEC_UPLOADED) << u.log;
    EXPECT_EQ(u.file_name, "diag_log.tar");
    EXPECT_TRUE(logged(u, "time_sync fail !!"));
    EXPECT_TRUE(logged(u, "diagnose upload rename file error"));
    // The worker packs afresh after the setting: the archive it sent is the
    // new diag_log.tar, removed after the upload.
    EXPECT_EQ(zqlab::run(std::string("tar -tf ") + FTP_DIR + "diag_log.tar"),
              "diag_log\ncmd_log\nfirewall_stat\nconfig_stat\n");
    EXPECT_FALSE(zqlab::file_exists("/tmp/diag_file/diag_log.tar"));
}

TEST(UploadEndToEnd, WithoutAPackageOnlyAStoredNameIsSent) {
    g_diag_exec.file_name[0] = '\0';
    const Upload nothing = upload(FTP_URL);
    EXPECT_EQ(nothing.state, EXEC_UPLOAD_FAIL);
    EXPECT_TRUE(logged(nothing, "diag_log.tar does not exist and cannot be renamed or uploaded"));
    EXPECT_TRUE(logged(nothing, "file upload params error"));

    // With the archive's own name stored, the worker's fresh package goes.
    diagnose_and_pack();
    zqlab::run("rm /tmp/diag_file/diag_log.tar");
    snprintf(g_diag_exec.file_name, sizeof(g_diag_exec.file_name), "diag_log.tar");
    const Upload fresh = upload(FTP_URL);
    EXPECT_EQ(fresh.state, EXEC_UPLOADED) << fresh.log;
    EXPECT_EQ(fresh.file_name, "diag_log.tar");
    EXPECT_EQ(zqlab::run(std::string("tar -tf ") + FTP_DIR + "diag_log.tar"),
              "diag_log\ncmd_log\nfirewall_stat\nconfig_stat\n");

    // A stored name that is not a plain file name is refused.
    zqlab::run("rm /tmp/diag_file/diag_log.tar");
    snprintf(g_diag_exec.file_name, sizeof(g_diag_exec.file_name), "x;touch /tmp/c");
    const Upload bad = upload(FTP_URL);
    EXPECT_EQ(bad.state, EXEC_UPLOAD_FAIL);
    EXPECT_TRUE(logged(bad, "refused file_name")) << bad.log;
    EXPECT_FALSE(zqlab::file_exists("/tmp/c"));
}

// ---- The capture archive ----------------------------------------------------

// A single capture of some real traffic, stopped and packed by capture_set.
void capture_and_pack() {
    g_cap_exec = {};
    g_cap_exec.action = 1;
    ASSERT_EQ(capture_set(), 0);
    zqlab::run("ping -q -c 3 -i 0.05 192.0.2.1 >/dev/null 2>&1");
    g_cap_exec.action = 0;
    ASSERT_EQ(capture_set(), 0);
    ASSERT_EQ(g_cap_exec.state, EXEC_DONE);
    ASSERT_TRUE(zqlab::file_exists("/tmp/capture_file/capture.tar"));
}

Upload upload_capture(const char *url) {
    snprintf(g_cap_exec.url, sizeof(g_cap_exec.url), "%s", url);
    g_cap_exec.protocol = UPLOAD_PROTOCOL_FTP;
    g_cap_exec.wan_mask = FIRST_WAN;
    g_cap_exec.action = 2;
    testing::internal::CaptureStdout();
    const int rc = capture_set();
    const uint32_t first = __atomic_load_n(&g_cap_exec.state, __ATOMIC_ACQUIRE); // the worker runs
    for (int i = 0; rc == 0 && i < 6000 && __atomic_load_n(&g_cap_exec.worker, __ATOMIC_ACQUIRE); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Upload result{first, g_cap_exec.state,
                  std::string(g_cap_exec.file_name, strnlen(g_cap_exec.file_name, 16)),
                  testing::internal::GetCapturedStdout()};
    EXPECT_EQ(rc, 0) << result.log;
    return result;
}

TEST(UploadEndToEnd, CaptureArchiveIsStoredWithItsJanuaryName) {
    zqlab::set("clock.date", "Fri Jan 16 16:21:23 UTC 2026");
    capture_and_pack();
    const Upload u = upload_capture(FTP_URL);
    EXPECT_EQ(u.state_at_start, EXEC_UPLOADING);
    EXPECT_EQ(u.state, EXEC_UPLOADED) << u.log;
    EXPECT_EQ(u.file_name, "1161621capt.tar");
    EXPECT_TRUE(same_file(std::string(FTP_DIR) + "1161621capt.tar", "/tmp/capture_file/1161621capt.tar"));
    EXPECT_EQ(zqlab::run(std::string("tar -tf ") + FTP_DIR + "1161621capt.tar"), "capture.pcap\n");
}

TEST(UploadEndToEnd, CaptureArchiveWithoutAClockKeepsItsNameAndNothingIsRemoved) {
    zqlab::unset("time.synced");
    capture_and_pack();
    const Upload first = upload_capture(FTP_URL);
    EXPECT_EQ(first.state, EXEC_UPLOADED) << first.log;
    EXPECT_EQ(first.file_name, "capture.tar");
    EXPECT_TRUE(logged(first, "capture upload rename file error"));
    EXPECT_TRUE(same_file(std::string(FTP_DIR) + "capture.tar", "/tmp/capture_file/capture.tar"));

    // A new archive: file_name equals the archive's name, so nothing is
    // removed before it goes.
    capture_and_pack();
    const Upload second = upload_capture(FTP_URL);
    EXPECT_EQ(second.state, EXEC_UPLOADED) << second.log;
    EXPECT_TRUE(zqlab::file_exists("/tmp/capture_file/capture.tar"));
}

} // namespace
