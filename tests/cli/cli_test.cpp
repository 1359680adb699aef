// The zqdiag command, run as a subprocess inside the gateway lab; this process holds the permit as another
// management process would, and runs a record chain of its own to compare.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lab/zqlab.hpp"
#include "zq_diag.h"

namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::Not;

struct CliResult {
    int status = -1; // exit status; 128 + N when signal N ended it
    std::string out, err;
};

inline constexpr const char *OUT_FILE = "/tmp/zqdiag_cli.out";
inline constexpr const char *ERR_FILE = "/tmp/zqdiag_cli.err";

// Starts the tool in the background; its output goes to OUT_FILE/ERR_FILE.
inline pid_t spawn(const std::vector<std::string> &args) {
    const std::string script =
        std::string("exec ") + ZQ_CLI_COMMAND + " \"$@\" >" + OUT_FILE + " 2>" + ERR_FILE;
    std::vector<const char *> argv = {"sh", "-c", script.c_str(), "sh"};
    for (const std::string &arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv("/bin/sh", const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    return pid;
}

// Waits a minute at most for the tool, then kills it: a hang fails the test instead of stalling it.
inline CliResult collect(pid_t pid) {
    int ws = 0;
    pid_t done = 0;
    for (int i = 0; i < 60000 && pid > 0 && (done = waitpid(pid, &ws, WNOHANG)) == 0; ++i) usleep(1000);
    if (done == 0 && pid > 0 && kill(pid, SIGKILL) == 0) done = waitpid(pid, &ws, 0);
    const int status = done != pid ? -1 : WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return {status, zqlab::read_file(OUT_FILE), zqlab::read_file(ERR_FILE)};
}

inline CliResult cli(const std::vector<std::string> &args) { return collect(spawn(args)); }

// "upload --url ftp://h/" -> {"upload", "--url", "ftp://h/"}
inline std::vector<std::string> split(const std::string &line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The findings "[level  ]text" of the diagnosis log (no dump line starts so); with `shown`, those the tool
// showed ("    [level  ] text") in the log's form.
inline std::vector<std::string> findings(const std::string &text, bool shown) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (shown) line.erase(0, line.find_first_not_of(' '));
        if (line.size() < 9 || line[0] != '[' || line[8] != ']') continue;
        if (shown && line.size() > 9 && line[9] == ' ') line.erase(9, 1);
        found.push_back(line);
    }
    return found;
}

inline bool permit_taken() { return is_diag_permit_holding() == 1; }

// The tool's own options work after the command as before it.
TEST(CliUsage, ToolOptionsAfterTheCommand) {
    const CliResult coloured = cli({"records", "--mode", "1", "--color", "always"});
    EXPECT_EQ(coloured.status, 0) << coloured.err;
    EXPECT_THAT(coloured.out, HasSubstr("\033["));
    const CliResult verbose = cli({"upload", "-v", "--url", "ftp://u:p@203.0.113.21/x"});
    EXPECT_THAT(verbose.err, HasSubstr("![")) << "the library's log lines";
    // After "--" nothing is the tool's.
    EXPECT_EQ(cli({"permit", "--", "--verbose"}).status, 2);
}

// Help, and usage that each row's own check refuses (URLs the library would refuse, a rotate capture
// without its server, a single capture with one), run nothing.
TEST(CliUsage, HelpAndBadUsageRunNothing) {
    const CliResult top = cli({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const std::string name :
         {"diagnose", "repair", "records", "package", "upload", "capture", "permit"}) {
        EXPECT_THAT(top.out, HasSubstr("  " + name + " ")) << name;
        for (const std::vector<std::string> &args : {std::vector<std::string>{name, "-h"}, {"help", name}}) {
            const CliResult r = cli(args);
            EXPECT_EQ(r.status, 0) << args[0] << " " << args[1];
            EXPECT_EQ(r.out.rfind("usage: zqdiag " + name, 0), 0u) << r.out;
        }
    }
    EXPECT_EQ(cli({"records", "--json", "--help"}).status, 0)
        << "help next to options that would start a run";
    for (const char *line : {"",
                             "frobnicate",
                             "--color pink permit",
                             "diagnose --bogus",
                             "diagnose --mode 11",
                             "diagnose --mode=1x",
                             "diagnose extra",
                             "records --json=yes",
                             "permit frobnicate",
                             "upload",
                             "upload --url ftp://h/ --wan 9",
                             "upload --url ftp://h/ --protocol http",
                             "upload --url http://h/",
                             "upload --url ftp://h/../x",
                             "upload --url ftp://u:p;reboot@h/",
                             "upload --url ftp://u@h/",
                             "upload --url ftp://h:70000/",
                             "upload --url ftp://u:p@10.0.0.1/a/path/that/is/too/long",
                             "capture upload --url tftp://-h",
                             "capture frobnicate",
                             "capture start --mode rotate",
                             "capture start --mode rotate --url ftp://h/ --detach",
                             "capture start --url ftp://h/",
                             "capture stop --mode single"}) {
        const CliResult r = cli(split(line));
        EXPECT_EQ(r.status, 2) << line;
        EXPECT_THAT(r.err, HasSubstr("usage: zqdiag")) << line << "\n" << r.err;
        EXPECT_TRUE(r.out.empty()) << line << "\n" << r.out;
    }
    EXPECT_FALSE(zqlab::file_exists("/tmp/diag_file/diag_log"));
    EXPECT_FALSE(zqlab::file_exists("/tmp/diag_file/diag_log.tar"));
    EXPECT_FALSE(permit_taken());
    EXPECT_TRUE(zqlab::pids("tcpdump").empty());
    const CliResult why = cli({"upload", "--url", "ftp://u:secret@h/../x"});
    EXPECT_THAT(why.err, HasSubstr("bad URL 'ftp://u:****@h/../x': the URL may hold only"));
}

TEST(CliDiagnose, ExitStatusFollowsTheFindingsAndEveryFindingIsShown) {
    CliResult r = cli({"diagnose", "--mode", "2"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Pon registered"));
    EXPECT_THAT(r.out, Not(HasSubstr("port_status"))) << "mode 2 is the PON's path only";

    zqlab::scenario("pon-unregistered");
    r = cli({"diagnose"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("[error  ] Pon is NOT_REGISTERED"));
    EXPECT_THAT(r.out, Not(HasSubstr("\033["))) << "colour codes in piped output";
    EXPECT_THAT(r.out, Not(HasSubstr("pon_status.pon_mode"))) << "the record dump is not a finding";
    // Every finding of the log was shown, in order, and nothing else.
    EXPECT_EQ(findings(r.out, true), findings(zqlab::read_file("/tmp/diag_file/diag_log"), false));
    EXPECT_FALSE(permit_taken());
}

TEST(CliDiagnose, PermitHeldByAnotherProcessIsReportedAndKept) {
    ASSERT_EQ(get_diag_permit(), 0);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"diagnose"}, {"repair"}, {"records", "--json"}}) {
        const CliResult r = cli(args);
        EXPECT_EQ(r.status, 3) << args[0];
        EXPECT_THAT(r.err, HasSubstr("permit is taken"));
        EXPECT_THAT(r.out, Not(HasSubstr("["))) << "no findings";
        EXPECT_TRUE(args[0] != "records" || r.out.empty()) << "no JSON when no diagnosis ran: " << r.out;
        EXPECT_TRUE(permit_taken()) << args[0] << " gave back a permit it did not take";
    }
    release_diag_permit();
}

// A run that cannot finish is no success, gives the permit back and says why: no manager (none runs, or its
// pid file names no pid: the run's path search gets no permit), or one that hangs past --timeout.
TEST(CliDiagnose, RunThatCannotFinishIsNoSuccess) {
    const char *no_manager =
        "no diagnosis manager is running (/var/run/diagM.pid is missing or names no pid)";
    const struct {
        const char *key, *value, *args;
        int status;
        const char *why;
    } cases[] = {{"diagm.running", "no", "diagnose", 3, no_manager},
                 {"/var/run/diagM.pid", "garbage", "diagnose", 3, no_manager},
                 {"fault.diagM", "hang", "diagnose --timeout 1", 4, "timed out after 1 s"}};
    for (const auto &c : cases) {
        zqlab::scenario("healthy-gpon");
        zqlab::set(c.key, c.value);
        const CliResult r = cli(split(c.args));
        EXPECT_EQ(r.status, c.status) << c.key << "\n" << r.out << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.why)) << c.key << "\n" << r.err;
        EXPECT_FALSE(permit_taken()) << c.key;
    }
}

TEST(CliRepair, DiagnosesFirstAndIsJudgedOnItsOwnFindings) {
    zqlab::scenario("pon-unregistered");
    CliResult r = cli({"repair"});
    // The diagnosis found the unregistered PON (an error); the repair fixed it.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const size_t repair = r.out.find("\nRepair\n");
    ASSERT_NE(repair, std::string::npos) << r.out;
    EXPECT_LT(r.out.find("[error  ] Pon is NOT_REGISTERED"), repair) << r.out;
    EXPECT_GT(r.out.find("== pon_status (fix)"), repair) << r.out;
    EXPECT_FALSE(permit_taken());

    // A repair that fails is an error of its own.
    zqlab::scenario("pon-unregistered");
    zqlab::set("flash.readonly", "yes");
    r = cli({"repair"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_GT(r.out.find("[error  ] Pon auto detect was turn on fail!"), r.out.find("\nRepair\n")) << r.out;
}

// The diagnosis after the repair shows which findings went (the daemons' repair itself: e2e Health.*).
TEST(CliRepair, RestartsDaemonsLeavesOneServerAndShowsTheChange) {
    zqlab::scenario("restart-fails");
    zqlab::set("ping.interval", "0.2"); // what the WAN steps find, not how long they take
    zqlab::set("daemons.broken", "");
    zqlab::set("udhcpd.count", "3");
    const CliResult r = cli({"repair"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const size_t after = r.out.find("\nDiagnosis after the repair, mode 0 (the whole path)\n");
    ASSERT_NE(after, std::string::npos) << r.out;
    EXPECT_LT(r.out.find("\nRepair\n"), after);
    const std::string changes = r.out.substr(after, r.out.find("\nDiagnosis: ", after) + 1 - after);
    for (const char *line : {"  gone sys_status   [error  ] The boa process dropped --Repairable\n",
                             "  gone sys_status   [error  ] Multi lan process exist --Repairable\n",
                             "  new  sys_status   [normal ] The system status diagnosis is normal\n"})
        EXPECT_THAT(changes, HasSubstr(line)) << line << changes;
    EXPECT_THAT(changes, Not(HasSubstr("port_status"))) << "unchanged findings are not listed";

    // Nothing to repair: no second diagnosis.
    const CliResult healthy = cli({"repair"});
    EXPECT_EQ(healthy.status, 0) << healthy.err;
    EXPECT_THAT(healthy.out, HasSubstr("    nothing to repair\n"));
    EXPECT_THAT(healthy.out, Not(HasSubstr("Diagnosis after the repair")));
}

// The tool's records, then this process's own chain, record by record: place in the chain and a value of
// every kind of field. Names, types and null verdicts: cli_records_json_schema.
TEST(CliRecords, JsonAndTextMatchTheRecordChain) {
    zqlab::set("ping.interval", "0.2"); // what the WAN steps find, not how long they take
    // quote, backslash, tab, a control byte, a stray byte, valid UTF-8, DEL
    zqlab::write_file("/etc/custname", "Q\"\\\t\x01\xff\xc3\xa9\x7f\n");
    const std::string custname = "Q\"\\\t\x01\xc3\xbf\xc3\xa9\x7f"; // the stray byte reads as U+00FF
    const CliResult r = cli({"records", "--json"}), shown_as_text = cli({"records"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const json doc = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(doc.is_object() && doc["records"].is_array()) << r.out;
    EXPECT_EQ(doc["mode"], 0);

    ASSERT_EQ(run_spec_entire_diag(0), 0);
    std::vector<const diag_data_node *> nodes;
    for (const diag_data_node *node = zq_diag_data_chain.next; node && nodes.size() < 64; node = node->next)
        nodes.push_back(node);
    ASSERT_EQ(doc["records"].size(), nodes.size()) << r.out;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const json &record = doc["records"][i], &f = record["fields"];
        const diag_data_node &node = *nodes[i];
        SCOPED_TRACE(record.dump());
        EXPECT_EQ(record["code"], node.type);
        EXPECT_EQ(record["index"], node.index);
        EXPECT_EQ(record["count"], node.count);
        if (node.type == WAN_DIAG_DATA) {
            const auto &w = *static_cast<const zqSD_wan_diag *>(node.data);
            EXPECT_EQ(f["nat_enable"], w.nat_enable);
            EXPECT_EQ(f["vlan"], w.vlan);
            EXPECT_EQ(f["wan_name"], w.wan_name);
        } else if (node.type == PON_DIAG_DATA) {
            // The reals are floats: compared at a float's precision.
            EXPECT_EQ(f["rx_power"].get<float>(), static_cast<const zqSD_pon_diag *>(node.data)->rx_power);
            EXPECT_EQ(f["customer_ver"], custname);
        } else if (node.type == SYS_DIAG_DATA) {
            const auto &s = *static_cast<const zqSD_sys_diag *>(node.data);
            EXPECT_EQ(f["sys_mem_total"], s.sys_mem_total);
            EXPECT_EQ(f["pid_boa"], s.pid_boa);
        }
    }
    // The text view: one header per record, the reals as short as exact.
    size_t headers = 0;
    std::istringstream text_lines(shown_as_text.out);
    for (std::string line; std::getline(text_lines, line);)
        headers += line[0] != ' ' && line.find("_DIAG_DATA ") != std::string::npos;
    EXPECT_EQ(headers, nodes.size()) << shown_as_text.out;
    EXPECT_THAT(shown_as_text.out, HasSubstr("-18.52 dBm"));
}

// The library says only that an upload failed; the tool asks the server, reads tftp's words, names a refused
// route.
TEST(CliUpload, ShowsTheStatesAndTheStoredNameOrWhyNothingWasStored) {
    zqlab::scenario("upload-ftp");
    ASSERT_EQ(cli({"diagnose", "--mode", "2"}).status, 0);
    const CliResult sent = cli({"upload", "--url", "ftp://diag:diagpass@203.0.113.21/upload"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    // Progress on the error stream, the answer on the output.
    EXPECT_THAT(sent.err, HasSubstr("to ftp://diag:****@203.0.113.21/upload (FTP, the default route)"));
    EXPECT_THAT(sent.err, HasSubstr("  state: uploading\n  state: uploaded\n"));
    EXPECT_EQ(sent.out, "stored on the server as 11161621dia.tar\n");

    const struct {
        bool route_refused; // by the diagnosis manager
        const char *args;
        const char *cause;
    } cases[] = {
        {false, "upload --url ftp://diag:wrong@203.0.113.21/upload",
         "the server refused the login of user 'diag'"},
        {false, "upload --url ftp://diag:diagpass@203.0.113.21:2121/upload",
         "the server 203.0.113.21 refused the connection: nothing listens on port 2121"},
        {false, "upload --url ftp://diag:diagpass@203.0.113.21/nodir",
         "the server refused the directory /nodir (missing or not allowed"},
        {false, "upload --url tftp://203.0.113.21:6969",
         "the TFTP server 203.0.113.21:6969 did not answer within 20 s (timeout)"},
        {true, "upload --url tftp://203.0.113.21",
         "nothing was sent: the diagnosis manager refused the route to the server\n"},
        {true, "upload --url tftp://203.0.113.21 --wan 2",
         "no route to the server through WAN 2: the diagnosis manager refused it, so nothing was sent"},
    };
    for (const auto &c : cases) {
        if (c.route_refused) zqlab::set("diagm.wan_route", "1");
        const CliResult r = cli(split(c.args));
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_THAT(r.out, HasSubstr(std::string("upload failed: ") + c.cause)) << c.args << "\n" << r.out;
        EXPECT_THAT(r.err, HasSubstr("  state: upload failed\n")) << c.args << "\n" << r.err;
    }
}

TEST(CliUpload, CaptureArchiveOrWhyThereIsNone) {
    zqlab::scenario("upload-ftp");
    const CliResult none = cli({"capture", "upload", "--url", "ftp://diag:diagpass@203.0.113.21/upload"});
    EXPECT_EQ(none.status, 1);
    EXPECT_THAT(none.out, HasSubstr("upload failed: there is no archive to send\n"));

    zqlab::run("mkdir -p /tmp/capture_file && cd /tmp/capture_file && echo x > capture.pcap && "
               "tar -cf capture.tar capture.pcap && rm capture.pcap");
    const CliResult sent =
        cli({"capture", "upload", "--url", "ftp://diag:diagpass@203.0.113.21/upload", "--wan", "1"});
    EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
    EXPECT_THAT(
        sent.err,
        HasSubstr("Upload of the capture archive to ftp://diag:****@203.0.113.21/upload (FTP, WAN 1)"));
    EXPECT_THAT(sent.out, HasSubstr("stored on the server as 11161621cap.tar\n"));
}

// Releasing a taken permit: faults_test Faults.PermitHolderKilled.
TEST(CliPermit, ReleaseNeverRaisesAFreePermit) {
    EXPECT_THAT(cli({"permit"}).out, HasSubstr("permit: free"));
    const CliResult r = cli({"permit", "release"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("nothing to release"));
    // A free permit stays a single permit: it can be taken once.
    EXPECT_EQ(get_diag_permit(), 0);
    EXPECT_EQ(get_diag_permit(), -1);
    release_diag_permit();
}

TEST(CliCapture, StartFollowsUntilInterruptedAndStopWorksAcrossProcesses) {
    const pid_t pid = spawn({"capture", "start"});
    for (int i = 0; i < 3000 && zqlab::pids("tcpdump").empty(); ++i) usleep(1000);
    zqlab::run("ping -c 1 127.0.0.1; sleep 1.2");
    EXPECT_THAT(cli({"capture", "status"}).out,
                HasSubstr("state: capturing\ntcpdump: running\npermit: taken\n"));
    kill(pid, SIGINT);
    CliResult r = collect(pid);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("capture started on all interfaces\n"));
    EXPECT_THAT(r.out, HasSubstr("archive: /tmp/capture_file/capture.tar ("));
    EXPECT_FALSE(permit_taken());

    // Started by one process, stopped by another.
    r = cli({"capture", "start", "--detach", "--mode", "single"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cli({"capture", "start"}).status, 3) << "the permit is taken";
    r = cli({"capture", "stop"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("capture stopped"));
    EXPECT_TRUE(zqlab::pids("tcpdump").empty());
    EXPECT_FALSE(permit_taken());
    r = cli({"capture", "status"});
    EXPECT_THAT(r.out, HasSubstr("state: stopped, packed\n"));
    EXPECT_THAT(r.out, HasSubstr("  capture.tar "));
}

// A capture zqdiag started whose tcpdump reached its count keeps the permit; zqdiag gives it back and packs
// the capture when nothing else can have taken the permit since, and leaves it once a diagnosis has started.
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
    EXPECT_THAT(r.out, HasSubstr("the capture zqdiag started has ended by itself (tcpdump is gone)\n"
                                 "its permit was given back\n"));
    EXPECT_THAT(r.out, HasSubstr("permit: free\n"));
    EXPECT_FALSE(permit_taken());
    EXPECT_EQ(zqlab::run("tar -tf /tmp/capture_file/capture.tar"), "capture.pcap\n");
    EXPECT_THAT(cli({"capture", "status"}).out, Not(HasSubstr("ended by itself"))) << "handled once";

    r = cli({"capture", "start", "--detach"});
    ASSERT_EQ(r.status, 0) << r.err;
    fill();
    // The permit is freed by hand and a diagnosis in this process takes it:
    // its first step prepares /tmp/diag_file/.
    ASSERT_EQ(cli({"permit", "release"}).status, 0);
    zq_diag_step step{};
    ASSERT_EQ(zq_diag_path_search(&step), 1);
    r = cli({"capture", "status"});
    EXPECT_THAT(r.out,
                HasSubstr("the permit is left as it is: a diagnosis has started since the capture did\n"));
    EXPECT_TRUE(permit_taken());
}

} // namespace
