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

// ---- The capture archive ----------------------------------------------------

} // namespace
