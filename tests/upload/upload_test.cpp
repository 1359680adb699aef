// The upload subsystem in the lab: the URL grammar, outside text that must
// never reach a shell, refusals before a transfer, and the archive's name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>

#include "engine/engine.h"
#include "engine/util.h"
#include "lab/zqlab.hpp"
#include "upload/upload.h"

using namespace zq;

namespace {

upload_params with_url(const char *url) {
    upload_params p{};
    zq::copy(p.url, zq::view(url));
    return p;
}

// What the parse left: "host|user|password|path|port".
std::string parsed(const upload_params &p) {
    return std::string(p.host) + "|" + p.user + "|" + p.password + "|" + p.path + "|" +
           std::to_string(p.port);
}

TEST(UrlParse, Grammar) {
    struct Case {
        const char *url;
        int rc;
        const char *fields, *url_after = nullptr; // the URL as written back, when checked
    };
    const Case cases[] = {
        {"ftp://u:p@10.0.0.1:2121/logs", 0, "10.0.0.1|u|p|/logs/|2121", "ftp://u:p@10.0.0.1:2121/logs/"},
        {"tftp://10.0.0.1", 0, "10.0.0.1|||/|69", "tftp://10.0.0.1/"},
        {"ftp://10.0.0.1/", 0, "10.0.0.1|||/|21", "ftp://10.0.0.1/"},
        {"ftp://u:@10.0.0.1/d", 0, "10.0.0.1|u||/d/|21"},
        {"ftp://u:p@10.0.0.1:0/d", 0, "10.0.0.1|u|p|/d/|21"},
        // The port is read as atoi reads it: its leading number, none keeps the scheme's.
        {"ftp://10.0.0.1:2121x/d", 0, "10.0.0.1|||/d/|2121"},
        {"tftp://10.0.0.1:abc/", 0, "10.0.0.1|||/|69"},
        {"tftp://10.0.0.1:70000/", 0, "10.0.0.1|||/|70000"},
        {"ftp://10.0.0.1:-21/", -1, "||||21"},
        {"ftp://10.0.0.1/abcdefghijklmnopqrstuvwxyz", 0, "10.0.0.1|||/abcdefghijklmnopqr|21"},
        {"http://10.0.0.1/", -1, "||||0"},
        {"ftp://:p@10.0.0.1/", -1, "||||21"},
        {"ftp://up@10.0.0.1/", -1, "||||21"},
        {"ftp://u:p@/", -1, "|u|p||21"},
        // Credentials of up to 19 characters are taken; longer ones are refused, not cut.
        {"ftp://aaaaaaaaaaaaaaaaaaa:bbbbbbbbbbbbbbbbbbb@10.0.0.1/", 0,
         "10.0.0.1|aaaaaaaaaaaaaaaaaaa|bbbbbbbbbbbbbbbbbbb|/|21"},
        {"ftp://aaaaaaaaaaaaaaaaaaaa:p@10.0.0.1/", -1, "||||21"},
        {"ftp://u:bbbbbbbbbbbbbbbbbbbb@10.0.0.1/", -1, "||||21"},
        // A URL filling the whole 64-byte field leaves no room for the closing slash: it stays as it is.
        {"ftp://10.0.0.1/dddddddddddddddddddddddddddddddddddddddddddddddd", 0,
         "10.0.0.1|||/dddddddddddddddddd|21",
         "ftp://10.0.0.1/dddddddddddddddddddddddddddddddddddddddddddddddd"},
    };
    for (const Case &c : cases) {
        upload_params p = with_url(c.url);
        EXPECT_EQ(wput_url_parse(&p), c.rc) << c.url;
        EXPECT_EQ(parsed(p), c.fields) << c.url;
        if (c.url_after) {
            EXPECT_STREQ(p.url, c.url_after);
        }
    }
}

TEST(UrlParse, NamesAreResolvedOrRefused) {
    zqlab::write_file("/etc/hosts", "203.0.113.21 upload.isp.example\n");
    upload_params p = with_url("ftp://diag:diagpass@upload.isp.example:2121/up");
    EXPECT_EQ(wput_url_parse(&p), 0);
    EXPECT_EQ(parsed(p), "203.0.113.21|diag|diagpass|/up/|2121");

    upload_params q = with_url("ftp://nowhere.invalid/");
    EXPECT_EQ(wput_url_parse(&q), -1);
}

TEST(OutsideText, InjectionPayloadsAreRefusedWithALogLine) {
    const std::string payloads[] = {
        "ftp://u:p@10.0.0.1/x;touch${IFS}/tmp/canary",
        "ftp://u:p@10.0.0.1/$(touch /tmp/canary)",
        "ftp://u:p`touch /tmp/canary`@10.0.0.1/",
        "ftp://u:p@10.0.0.1|touch /tmp/canary/",
        "ftp://u:p@10.0.0.1/a\ntouch /tmp/canary",
        "ftp://u:p@10.0.0.1/'&&touch /tmp/canary'",
        "ftp://u:p%0a@10.0.0.1/",
        "x;touch /tmp/canary;ftp://10.0.0.1/",
    };
    for (const std::string &url : payloads) {
        upload_params p = with_url(url.c_str());
        zq::copy(p.local_file, "/etc/version");
        zq::copy(p.remote_file, "v");
        testing::internal::CaptureStdout();
        EXPECT_EQ(zq_file_upload(p), -1) << url;
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("refused"), std::string::npos) << url << "\n" << log;
    }
    // Fields of the block that reach the commands directly.
    upload_params p = with_url("ftp://diag:diagpass@203.0.113.21/upload");
    ASSERT_EQ(wput_url_parse(&p), 0);
    zq::copy(p.local_file, "/etc/version;touch /tmp/canary");
    zq::copy(p.remote_file, "v");
    EXPECT_EQ(upload_action(&p), -1);
    zq::copy(p.local_file, "/etc/version");
    zq::copy(p.remote_file, "$(reboot)");
    EXPECT_EQ(upload_action(&p), -1);
    zq::copy(p.host, "1.2.3.4;reboot");
    EXPECT_EQ(add_upload_route(&p), -1);
    EXPECT_FALSE(zqlab::file_exists("/tmp/canary"));
    EXPECT_TRUE(zqlab::journal("wput").empty());
    EXPECT_TRUE(zqlab::journal("ftp").empty());
    EXPECT_TRUE(zqlab::journal("diagM").empty());
}

// A command one byte too long for its buffer is refused whole, never run cut.
TEST(Transfer, CommandThatFillsItsBufferIsRefused) {
    char cmd[8];
    testing::internal::CaptureStdout();
    EXPECT_TRUE(format_cmd("t", cmd, sizeof(cmd), "%s", "echo 12"));
    EXPECT_FALSE(format_cmd("t", cmd, sizeof(cmd), "%s", "echo 123"));
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(cmd, "");
}

TEST(Transfer, RefusalsBeforeAnyTransfer) {
    const std::tuple<const char *, uint32_t, const char *, const char *> cases[] = {
        {"", 0, "/etc/version", "file upload params error"},
        {"ftp://203.0.113.21/", 0, "/tmp/none", " error 3 /tmp/none is not exist"},
        {"sftp:/203.0.113.21/", 0, "/etc/version", "wput url parse error"},
        {"ftp://203.0.113.21/", 7, "/etc/version", "unknown protocol "},
    };
    for (const auto &[url, protocol, local, log] : cases) {
        upload_params p = with_url(url);
        p.protocol = protocol;
        zq::copy(p.local_file, zq::view(local));
        zq::copy(p.remote_file, "v");
        testing::internal::CaptureStdout();
        EXPECT_EQ(zq_file_upload(p), -1);
        EXPECT_NE(testing::internal::GetCapturedStdout().find(log), std::string::npos) << log;
    }
    // Only the unknown protocol got as far as the route.
    EXPECT_EQ(zqlab::journal("diagM").size(), 2u);
}

TEST(Naming, TimestampFromDate) {
    const std::tuple<const char *, int, const char *> cases[] = {
        {"Mon Nov 16 16:21:23 UTC 2026\n", 0, "11161621"},
        {"Fri Jan 16 16:21:23 UTC 2026\n", 0, "1161621"},
        {"Thu Dec  3 07:05:09 GMT+8 2026", 0, "1230705"},
        {"Mon nov 16 16:21:23 UTC 2026", -1, "old"},
        {"Mon Nov 16", -1, "old"},
        {"Mon Nov 1;6 16:21:23", -1, "old"},
        {"", -1, "old"},
    };
    for (const auto &[date, rc, stamp] : cases) {
        char out[ZQ_TIMESTAMP_SIZE] = "old";
        EXPECT_EQ(timestamp_from_date(date, out), rc) << date;
        EXPECT_STREQ(out, stamp) << date;
    }
    EXPECT_EQ(zq_get_month_num("Dec"), 12);
    EXPECT_EQ(zq_get_month_num("Decem"), 0);
}

// Rotate mode keeps its own uploads out of the capture, unless the capture watches another WAN than theirs.
TEST(Naming, RotateModeFilterKeepsTheServerOut) {
    g_cap_exec = {};
    zq::copy(g_cap_exec.url, "ftp://diag:diagpass@203.0.113.21/upload");
    for (const auto &[kind, filter] :
         {std::pair{0u, "'! host 203.0.113.21'"}, {1u, "'! host 203.0.113.21'"}, {2u, ""}}) {
        tcpdump_req req{};
        g_cap_exec.kind = kind;
        g_cap_exec.wan_mask = 0x01;
        EXPECT_EQ(rotate_mode_init(&req), 0);
        EXPECT_STREQ(req.filter, filter) << "kind " << kind;
    }
    g_cap_exec = {};
}

TEST(Naming, RenameRule) {
    // The source, the stamp, the mode; what zq_rename_file_name returns and the name the archive then has.
    const std::tuple<const char *, const char *, uint32_t, int, const char *> cases[] = {
        {"/tmp/r/diag_log.tar", "11161621", 1, 0, "/tmp/r/11161621dia.tar"},
        {"/tmp/r/capture.tar", "1161621", 1, 0, "/tmp/r/1161621capt.tar"},
        {"/tmp/r/diag_log.tar", "11161621", 2, 0, "/tmp/r/dia11161621.tar"},
        {"/tmp/r/diag_log.tar", "", 1, -1, "/tmp/r/diag_log.tar"},
        {"/tmp/r/diag_log.tar", "11161621", 0, -1, "/tmp/r/diag_log.tar"},
        {"/tmp/r/a_sixteen_ch.tar", "11161621", 1, -1, "/tmp/r/a_sixteen_ch.tar"},
        {"/tmp/r/diag_log.tar", "1116162112345", 1, -1, "/tmp/r/diag_log.tar"},
        {"/tmp/r/diag;log.tar", "11161621", 1, -1, "/tmp/r/diag;log.tar"},
    };
    for (const auto &[src, stamp, mode, rc, renamed] : cases) {
        zqlab::write_file(src, "archive");
        char dst[128] = {};
        EXPECT_EQ(zq_rename_file_name(src, dst, stamp, mode, 16), rc) << src << " " << stamp;
        EXPECT_STREQ(dst, renamed);
        EXPECT_EQ(zqlab::read_file(renamed), "archive") << renamed;
        zqlab::run("rm -f /tmp/r/*");
    }
    char dst[128] = "untouched";
    EXPECT_EQ(zq_rename_file_name("/tmp/r/none.tar", dst, "1", 1, 16), -1);
    EXPECT_STREQ(dst, "untouched");
}

} // namespace
