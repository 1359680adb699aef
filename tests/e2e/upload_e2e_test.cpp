// The diagnosis upload end to end, through the shipped library's C ABI as a
// management process drives it: a diagnosis, the package, the upload action
// of diagnose_set, and what really arrived on the lab's FTP server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lab/zqlab.hpp"
#include "tests/e2e/e2e_support.hpp"
#include "zq_diag.h"

namespace {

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
    EXPECT_EQ(zqlab::run("tar -tf /run/zqlab/isp/ftp/upload/diag_log.tar"),
              "diag_log\ncmd_log\nfirewall_stat\nconfig_stat\n");
    EXPECT_FALSE(zqlab::file_exists("/tmp/diag_file/diag_log.tar"));
}

} // namespace
