// zqdiag's transfers and long-running commands, run as a subprocess inside
// the gateway lab: uploads with their causes of failure, the permit, and
// packet captures across processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support.hpp"
#include "lab/zqlab.hpp"
#include "zq_diag.h"

namespace {

using namespace cli_support;

TEST(CliUpload, ShowsTheStatesAndTheStoredNameOrWhyNothingWasStored) {
    zqlab::scenario("upload-ftp");
    ASSERT_EQ(cli({"diagnose", "--mode", "2"}).status, 0);
    const CliResult sent = cli({"upload", "--url", "ftp://diag:diagpass@203.0.113.21/upload"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    // Progress on the error stream, the answer on the output.
    EXPECT_TRUE(contains(sent.err, "to ftp://diag:****@203.0.113.21/upload (FTP, the default route)"))
        << sent.err;
    EXPECT_TRUE(contains(sent.err, "  state: uploading\n  state: uploaded\n")) << sent.err;
    EXPECT_EQ(sent.out, "stored on the server as 11161621dia.tar\n");
    EXPECT_TRUE(zqlab::file_exists("/run/zqlab/isp/ftp/upload/11161621dia.tar"));

    zqlab::set("diagm.wan_route", "1");
    const CliResult refused = cli({"upload", "--url", "tftp://203.0.113.21"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "(TFTP, the default route)")) << refused.err;
    EXPECT_TRUE(contains(refused.err, "  state: upload failed\n")) << refused.err;
    EXPECT_EQ(refused.out, "upload failed: nothing was sent: the diagnosis manager refused the route to the "
                           "server\n");
}

// The library says only that wput and the ftp client failed; the tool asks
// the server what went wrong, and reads tftp's own words.
TEST(CliUpload, EachFailureNamesItsCause) {
    zqlab::scenario("upload-ftp");
    ASSERT_EQ(cli({"diagnose", "--mode", "2"}).status, 0);
    const struct {
        std::vector<std::string> args;
        const char *cause;
    } cases[] = {
        {{"--url", "ftp://diag:wrong@203.0.113.21/upload"}, "the server refused the login of user 'diag'"},
        {{"--url", "ftp://diag:diagpass@203.0.113.21:2121/upload"},
         "the server 203.0.113.21 refused the connection: nothing listens on port 2121"},
        {{"--url", "ftp://diag:diagpass@203.0.113.21/nodir"},
         "the server refused the directory /nodir (missing or not allowed"},
        {{"--url", "tftp://203.0.113.21:6969"},
         "the TFTP server 203.0.113.21:6969 did not answer within 20 s (timeout)"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"upload"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = cli(args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_TRUE(contains(r.out, std::string("upload failed: ") + c.cause)) << c.args[1] << "\n" << r.out;
    }
    zqlab::set("diagm.wan_route", "1");
    const CliResult no_route = cli({"upload", "--url", "tftp://203.0.113.21", "--wan", "2"});
    EXPECT_TRUE(contains(no_route.out, "upload failed: no route to the server through WAN 2: the diagnosis "
                                       "manager refused it, so nothing was sent"))
        << no_route.out;
}

TEST(CliUpload, CaptureArchiveOrWhyThereIsNone) {
    zqlab::scenario("upload-ftp");
    const CliResult none = cli({"capture", "upload", "--url", "ftp://diag:diagpass@203.0.113.21/upload"});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(contains(none.out, "upload failed: there is no archive to send\n")) << none.out;

    zqlab::run("mkdir -p /tmp/capture_file && cd /tmp/capture_file && echo x > capture.pcap && "
               "tar -cf capture.tar capture.pcap && rm capture.pcap");
    const CliResult sent =
        cli({"capture", "upload", "--url", "ftp://diag:diagpass@203.0.113.21/upload", "--wan", "1"});
    EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
    EXPECT_TRUE(contains(sent.err,
                         "Upload of the capture archive to ftp://diag:****@203.0.113.21/upload (FTP, WAN 1)"))
        << sent.err;
    EXPECT_TRUE(contains(sent.out, "stored on the server as 11161621cap.tar\n")) << sent.out;
    EXPECT_EQ(zqlab::read_file("/run/zqlab/isp/ftp/upload/11161621cap.tar"),
              zqlab::read_file("/tmp/capture_file/11161621cap.tar"));
    EXPECT_EQ(cli({"capture", "frobnicate"}).status, 2);
}

TEST(CliPermit, ReleaseFreesThePermitAndNeverRaisesIt) {
    ASSERT_EQ(get_diag_permit(), 0);
    EXPECT_TRUE(contains(cli({"permit"}).out, "permit: taken"));
    CliResult r = cli({"permit", "release"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(permit_taken());
    r = cli({"permit", "release"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "nothing to release")) << r.out;
    // A free permit stays a single permit: it can be taken once.
    EXPECT_EQ(get_diag_permit(), 0);
    EXPECT_EQ(get_diag_permit(), -1);
    release_diag_permit();
}

// ---- capture ----------------------------------------------------------------

TEST(CliCapture, StartFollowsUntilInterruptedAndStopWorksAcrossProcesses) {
    const pid_t pid = spawn({"capture", "start"});
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 3000 && zqlab::pids("tcpdump").empty(); ++i) usleep(1000);
    zqlab::run("ping -c 1 127.0.0.1; sleep 1.2");
    EXPECT_TRUE(
        contains(cli({"capture", "status"}).out, "state: capturing\ntcpdump: running\npermit: taken\n"));
    kill(pid, SIGINT);
    CliResult r = collect(pid);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "capture started on all interfaces\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "archive: /tmp/capture_file/capture.tar (")) << r.out;
    EXPECT_FALSE(permit_taken());

    // Started by one process, stopped by another.
    r = cli({"capture", "start", "--detach", "--mode", "single"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cli({"capture", "start"}).status, 3) << "the permit is taken";
    r = cli({"capture", "stop"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "capture stopped")) << r.out;
    EXPECT_TRUE(zqlab::pids("tcpdump").empty());
    EXPECT_FALSE(permit_taken());
    r = cli({"capture", "status"});
    EXPECT_TRUE(contains(r.out, "state: stopped, packed\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  capture.tar ")) << r.out;
    EXPECT_EQ(cli({"capture", "start", "--mode", "rotate"}).status, 2) << "rotate mode needs its server";
    EXPECT_EQ(cli({"capture", "start", "--mode", "rotate", "--url", "ftp://h/", "--detach"}).status, 2);
    EXPECT_EQ(cli({"capture", "start", "--url", "ftp://h/"}).status, 2) << "a single capture uploads nothing";
    EXPECT_TRUE(zqlab::pids("tcpdump").empty());
    EXPECT_FALSE(permit_taken());
    EXPECT_EQ(cli({"capture", "stop", "--mode", "single"}).status, 2);
}

// A capture zqdiag started whose tcpdump reached its 5000 packets keeps
// the permit (the library only reports the death); zqdiag gives it back
// and packs the capture when nothing else can have taken the permit since,
// and leaves it when a diagnosis has started in between.
TEST(CliCapture, ADeadCapturesPermitIsGivenBackOnlyWhileItHoldsIt) {
    const auto fill = [] {
        zqlab::run("ping -A -q -c 3000 127.0.0.1 >/dev/null 2>&1");
        for (int i = 0; i < 3000 && !zqlab::pids("tcpdump").empty(); ++i) usleep(1000);
        ASSERT_TRUE(zqlab::pids("tcpdump").empty()) << "tcpdump did not end after its count";
    };
    CliResult r = cli({"capture", "start", "--detach"});
    ASSERT_EQ(r.status, 0) << r.err;
    fill();
    ASSERT_TRUE(permit_taken());
    r = cli({"capture", "status"});
    EXPECT_TRUE(contains(r.out, "the capture zqdiag started has ended by itself (tcpdump is gone)\n"
                                "its permit was given back\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "permit: free\n")) << r.out;
    EXPECT_FALSE(permit_taken());
    EXPECT_EQ(zqlab::run("tar -tf /tmp/capture_file/capture.tar"), "capture.pcap\n");
    EXPECT_FALSE(contains(cli({"capture", "status"}).out, "ended by itself")) << "handled once";

    r = cli({"capture", "start", "--detach"});
    ASSERT_EQ(r.status, 0) << r.err;
    fill();
    // The permit is freed by hand and a diagnosis in another process takes
    // it: its first step prepares /tmp/diag_file/.
    ASSERT_EQ(cli({"permit", "release"}).status, 0);
    const pid_t other = fork();
    if (other == 0) {
        zq_diag_step step{};
        _exit(zq_diag_path_search(&step) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    r = cli({"capture", "status"});
    EXPECT_TRUE(
        contains(r.out, "the permit is left as it is: a diagnosis has started since the capture did\n"))
        << r.out;
    EXPECT_TRUE(permit_taken());
}

} // namespace
