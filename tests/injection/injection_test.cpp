// Every payload of the injection table through every field of outside text
// that the library uses: the control blocks, the exported requests, the
// diagnosis manager's answers, the gateway's files and the decoded
// captures. One test per field; each puts the payloads into the field one
// after the other, in one lab, and uses the field the way the library does
// (the method or entry point that reads it, not a whole diagnosis).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "capture/capture.h"
#include "engine/engine.h"
#include "engine/exec_block.h"
#include "engine/util.h"
#include "injection.hpp"
#include "injection_fixture.hpp"
#include "lab/zqlab.hpp"
#include "methods/methods.h"
#include "methods/network/pppoe_analysis.h"
#include "records/records.h"
#include "tests/methods/method_support.hpp"
#include "upload/upload.h"

using namespace zq;

namespace {

using namespace injection_test;

// The table itself: at least 40 payloads, every family with several.
TEST(Payloads, EveryFamilyIsThere) {
    std::vector<std::string> families;
    for (const payload &p : injection::payloads())
        if (families.empty() || families.back() != p.family) families.push_back(p.family);
    const std::vector<std::string> expected = {"backtick",     "semicolon", "pipe",     "and",
                                               "dollar-paren", "ifs",       "quote",    "newline",
                                               "option",       "path",      "oversize", "nul"};
    EXPECT_EQ(families, expected);
    EXPECT_GE(injection::payloads().size(), 40u);
    std::string list;
    for (const std::string &f : families) list += (list.empty() ? "" : ", ") + f;
    printf("injection-table: %zu payloads in %zu families: %s\n", injection::payloads().size(),
           families.size(), list.c_str());
}

// ---- Control blocks and exported requests --------------------------------------

TEST_F(Injection, CaptureBlockUrl) {
    run_field({"g_cap_exec.url", {URL_REFUSALS}, true, false}, [](const payload &p) {
        zqlab::write_file(ZQ_CAPTURE_TAR, "the capture\n");
        memset(&g_cap_exec, 0, sizeof(g_cap_exec));
        fill(g_cap_exec.url, p.text);
        g_cap_exec.action = 2;
        observation seen;
        seen.log = log_of([] {
            EXPECT_EQ(capture_set(), 0);
            wait_for_worker(g_cap_exec);
        });
        EXPECT_EQ(zq::get_state(g_cap_exec), EXEC_UPLOAD_FAIL);
        // Nothing is lost: the archive stays on the gateway, stamped.
        EXPECT_TRUE(zqlab::file_exists("/tmp/capture_file/11161621cap.tar"));
        return seen;
    });
}

TEST_F(Injection, DiagnosisBlockUrlPath) {
    const std::string server = "ftp://diag:diagpass@203.0.113.21/";
    // A path that passes the URL's rule is the caller's choice of server
    // directory: kept.
    run_field({"g_diag_exec.url (after the server)", {URL_REFUSALS}, false, true}, [&](const payload &p) {
        zqlab::write_file("/tmp/diag_file/diag_log.tar", "the package\n");
        memset(&g_diag_exec, 0, sizeof(g_diag_exec));
        fill(g_diag_exec.url, server + p.text);
        observation seen;
        seen.log = log_of([] {
            upload_params params{};
            diagnose_upload_setting(&params);
            zq_file_upload(params);
        });
        seen.kept = true;
        return seen;
    });
}

TEST_F(Injection, CaptureBlockUrlInRotateMode) {
    run_field({"g_cap_exec.url (rotate mode)", {URL_REFUSALS}, true, false}, [](const payload &p) {
        memset(&g_cap_exec, 0, sizeof(g_cap_exec));
        fill(g_cap_exec.url, p.text);
        g_cap_exec.mode = 1;
        g_cap_exec.action = 1;
        observation seen;
        seen.log = log_of([] { EXPECT_EQ(capture_set(), -1); });
        EXPECT_TRUE(zqlab::pids("tcpdump").empty());
        EXPECT_EQ(is_diag_permit_holding(), 0);
        return seen;
    });
}

TEST_F(Injection, DiagnosisBlockFileName) {
    run_field({"g_diag_exec.file_name", {NAME_REFUSALS}, true, true}, [](const payload &p) {
        std::remove("/tmp/diag_file/diag_log.tar");
        fill(g_diag_exec.file_name, p.text);
        observation seen;
        seen.log = log_of([] {
            upload_params params{};
            diagnose_upload_setting(&params);
        });
        return seen;
    });
}

TEST_F(Injection, CaptureBlockFileName) {
    run_field({"g_cap_exec.file_name", {NAME_REFUSALS}, true, true}, [](const payload &p) {
        zqlab::write_file(ZQ_CAPTURE_TAR, "the capture\n");
        fill(g_cap_exec.file_name, p.text);
        observation seen;
        upload_params params{};
        seen.log = log_of([&] { capture_upload_setting(&params); });
        // The new archive is what goes out, whatever the old name held.
        EXPECT_STREQ(params.local_file, "/tmp/capture_file/11161621cap.tar");
        EXPECT_TRUE(zqlab::file_exists(params.local_file));
        return seen;
    });
}

tcpdump_req request(const std::string &interface, const std::string &filter) {
    tcpdump_req req{};
    req.mode = 0;
    req.catch_count = 10;
    fill(req.interface, interface);
    fill(req.filter, filter);
    return req;
}

TEST_F(Injection, TcpdumpRequestInterface) {
    run_field({"tcpdump_req.interface", {INTERFACE_REFUSALS}, true, true}, [](const payload &p) {
        observation seen;
        seen.log = log_of([&] { zq_get_tcpdump_file(request(p.text, "")); });
        stop_any_capture();
        return seen;
    });
}

// A stand-in for tcpdump, first in PATH for this test's process and the
// shells it starts: it writes the arguments it got, NUL-separated (to a
// scratch name first, so a reader never sees half of them), and stays until
// it is stopped, as a capture does. Its process name is tcpdump, so the
// library sees its capture start.
constexpr const char *RECORDER_DIR = "/tmp/zq-tcpdump-recorder";
constexpr const char *RECORDED_ARGV = "/tmp/zq-tcpdump-argv";
constexpr const char *RECORDER = "#!/bin/sh\n"
                                 "printf '%s\\0' \"$@\" >/tmp/zq-tcpdump-argv.new\n"
                                 "mv /tmp/zq-tcpdump-argv.new /tmp/zq-tcpdump-argv\n"
                                 "trap 'kill $! 2>/dev/null; exit 0' TERM\n"
                                 "sleep 60 &\n"
                                 "wait\n";

void put_recorder_first_in_path() {
    const std::string path = std::string(RECORDER_DIR) + "/tcpdump";
    zqlab::write_file(path, RECORDER);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    const char *old = getenv("PATH");
    ASSERT_EQ(setenv("PATH", (std::string(RECORDER_DIR) + ":" + (old ? old : "/bin")).c_str(), 1), 0);
}

std::vector<std::string> recorded_argv() {
    for (int i = 0; i < 500 && !zqlab::file_exists(RECORDED_ARGV); ++i) usleep(10000);
    const std::string text = zqlab::read_file(RECORDED_ARGV);
    std::vector<std::string> argv;
    for (size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
        argv.push_back(text.substr(at, end - at));
    return argv;
}

// The expression a filter field stands for: its C string, without single
// quotes that wrap it whole (one at each end, none between).
std::string expression_of(const tcpdump_req &req) {
    const std::string text = text_of(req.filter);
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'' &&
        text.find('\'', 1) == text.size() - 1)
        return text.substr(1, text.size() - 2);
    return text;
}

// A filter is not refused for its characters: it goes to tcpdump as its
// expression, one quoted word. A payload is refused when no expression can
// be it (a control character, a leading '-') or when the command line
// cannot hold it; every other one is kept as data: tcpdump gets it as one
// argument, byte for byte, and nothing else runs.
TEST_F(Injection, TcpdumpRequestFilter) {
    put_recorder_first_in_path();
    run_field({"tcpdump_req.filter", {"invalid capture filter", "tcpdump command is too long"}, false, true},
              [](const payload &p) {
                  std::remove(RECORDED_ARGV);
                  const tcpdump_req req = request("lo", p.text);
                  observation seen;
                  int rc = -1;
                  seen.log = log_of([&] { rc = zq_get_tcpdump_file(req); });
                  if (rc == 0) {
                      std::vector<std::string> expected = {"-v", "-i", "lo"};
                      if (!expression_of(req).empty()) expected.push_back(expression_of(req));
                      expected.insert(expected.end(), {"-c", "10", "-w", ZQ_CAPTURE_PCAP});
                      EXPECT_EQ(recorded_argv(), expected) << p.family;
                      seen.kept = true;
                  }
                  stop_any_capture();
                  return seen;
              });
}

// The capture block names its interface by index; the diagnosis manager
// names the interface.
TEST_F(Injection, CaptureInterfaceFromTheManager) {
    run_field({"diagM wan_info nas_interface (capture)", {INTERFACE_REFUSALS, NUL_REFUSAL}, true, false},
              [](const payload &p) {
                  zqlab::put("wan.2.nas_interface", p.text);
                  memset(&g_cap_exec, 0, sizeof(g_cap_exec));
                  g_cap_exec.kind = 1;
                  g_cap_exec.action = 1;
                  observation seen;
                  seen.log = log_of([] {
                      if (capture_set() == 0) { // a NUL's prefix is an interface
                          g_cap_exec.action = 0;
                          capture_set();
                      }
                  });
                  EXPECT_EQ(is_diag_permit_holding(), 0);
                  return seen;
              });
}

TEST_F(Injection, ProcessName) {
    run_field({"zq_get_pid name", {"invalid process name"}, true, true}, [](const payload &p) {
        observation seen;
        seen.log = log_of([&] { EXPECT_EQ(zq_get_pid(std::string(p.text.c_str()).c_str()), 0u); });
        return seen;
    });
}

TEST_F(Injection, PresetDnsSourceOfACallersRecord) {
    run_field({"v4_ping_preset_dns record v4_ip", {"is no address or interface"}, true, true},
              [](const payload &p) {
                  zqSD_wan_diag wan{};
                  fill(wan.v4_ip, p.text);
                  observation seen;
                  // Refused as a source, the servers are still pinged.
                  seen.log = log_of([&] { v4_ping_preset_dns(reinterpret_cast<char *>(&wan)); });
                  return seen;
              });
}

TEST_F(Injection, StepMethodName) {
    run_field({"zq_intact_diag_run step.method", {"can't find the method"}, true, false},
              [](const payload &p) {
                  zq_diag_step s{};
                  fill(s.method, p.text);
                  s.action = ACTION_DIAG;
                  observation seen;
                  seen.log = log_of([&] { zq_intact_diag_run(&s); });
                  EXPECT_NE(std::string(zq_diag_msg).find("processing fail"), std::string::npos);
                  return seen;
              });
}

// ---- The gateway's files ------------------------------------------------------------

TEST_F(Injection, LanDhcpServerConfiguration) {
    run_field({"/var/udhcpd/udhcpd.conf", {}, false, false}, [](const payload &p) {
        std::string conf;
        for (const char *keyword :
             {"interface ", "server ", "start ", "end ", "opt subnet ", "opt router ", "opt dns "})
            conf += keyword + p.text + "\n";
        zqlab::write_file("/var/udhcpd/udhcpd.conf", conf);
        zqSD_dhcp_diag block{};
        observation seen;
        seen.log =
            log_of([&] { zq_get_sys_diag("dhcp_config", ACTION_STRUCT, zq_args(nullptr, 0, &block, 130)); });
        // Each value is a word of the payload, cut to its field.
        seen.kept = block.server_running == 1;
        for (const char(*field)[16] : {&block.interface, &block.ip_addr, &block.pool_addr_start,
                                       &block.pool_addr_end, &block.subnet, &block.gateway, &block.dns})
            seen.kept = seen.kept && p.text.find(text_of(*field)) != std::string::npos;
        return seen;
    });
}

TEST_F(Injection, ForwarderConfiguration) {
    run_field({"/var/dnsmasq.conf", {}, false, false}, [](const payload &p) {
        zqlab::write_file("/var/dnsmasq.conf", "server=1" + p.text + "\nserver=198.51.100.53@nas0_0\n");
        zqSD_sys_diag block{};
        observation seen;
        seen.log = log_of([&] { read_dns_servers(block); });
        seen.kept = zq::terminated(block.dnsmasq);
        return seen;
    });
}

TEST_F(Injection, VersionAndCustomerName) {
    run_field({"/etc/version, /etc/custname", {}, false, false}, [](const payload &p) {
        zqlab::write_file("/etc/version", p.text + "\n");
        zqlab::write_file("/etc/custname", p.text + "\n");
        zqSD_sys_diag block{};
        char customer[20] = {};
        observation seen;
        seen.log = log_of([&] {
            read_software_version(block);
            zq_get_customver(customer);
        });
        seen.kept = zq::terminated(block.software_version) && (p.text + "\n").find(text_of(customer)) == 0;
        return seen;
    });
}

TEST_F(Injection, CaptureAllowanceFile) {
    run_field({"/tmp/max_size_of_tcpdump_file", {NUMBER_REFUSAL}, true, false}, [](const payload &p) {
        zqlab::write_file(ZQ_CAPTURE_ALLOWANCE, p.text);
        observation seen;
        seen.log = log_of([] { EXPECT_LE(get_max_size_of_tcpdump_file(), 3u); });
        return seen;
    });
}

TEST_F(Injection, ClockStatusFile) {
    run_field({"/tmp/timeStatus", {NUMBER_REFUSAL}, true, false}, [](const payload &p) {
        zqlab::write_file("/tmp/timeStatus", p.text);
        observation seen;
        seen.log = log_of([] { EXPECT_EQ(is_time_synced(), 0); });
        return seen;
    });
}

TEST_F(Injection, ManagerPidFile) {
    const std::string pid_file = zqlab::read_file("/var/run/diagM.pid");
    const int signals = zqlab::sigusr2_count();
    run_field({"/var/run/diagM.pid", {NUMBER_REFUSAL, "is no running diagnosis manager"}, true, false},
              [](const payload &p) {
                  zqlab::write_file("/var/run/diagM.pid", p.text);
                  observation seen;
                  seen.log = log_of([] {
                      if (get_diag_permit() == 0) release_diag_permit();
                      notify_diag_manager();
                  });
                  return seen;
              });
    zqlab::write_file("/var/run/diagM.pid", pid_file);
    EXPECT_EQ(zqlab::sigusr2_count(), signals) << "the manager was signalled through a pid it does not have";
}

// ---- Decoded captures -------------------------------------------------------------------

// Text that tcpdump printed about packets: the Service-Name of a PPPoE
// discovery, the Hostname of a DHCP request. Both are only read.
TEST_F(Injection, PppoeServiceNameInTheDecodedCapture) {
    run_field({"decoded capture: PPPoE Service-Name", {}, false, false}, [](const payload &p) {
        std::string text;
        for (int i = 0; i < 3; ++i)
            text += "nas0_1 Out PPPoE PADI [Service-Name \"" + p.text + "\"] [Host-Uniq 0x00000004]\n";
        zqlab::write_file(ZQ_CAPTURE_PARSE, text);
        observation seen;
        uint32_t verdict = 0;
        seen.log = log_of([&] {
            zq_diag_msg_reset();
            verdict = zq_check_pppoe_error();
        });
        seen.kept = verdict == 5 && std::string(zq_diag_msg).find("[warn   ]\tNo servers respond!\n") == 0;
        return seen;
    });
}

TEST_F(Injection, DhcpHostnameInTheDecodedCapture) {
    run_field({"decoded capture: DHCP Hostname", {}, false, false}, [](const payload &p) {
        const std::string packet = "nas0_0 Out IP 0.0.0.0.68 > 255.255.255.255.67: BOOTP/DHCP\n"
                                   "\t    DHCP-Message (53), length 1: Discover\n"
                                   "\t    Hostname (12), length 9: \"" +
                                   p.text + "\"\n";
        zqlab::write_file(ZQ_CAPTURE_PARSE, packet +
                                                "nas0_0 In IP 100.64.0.1.67 > 100.64.0.10.68: BOOTP/DHCP\n"
                                                "\t    DHCP-Message (53), length 1: Offer\n");
        observation seen;
        seen.log = log_of([&] { seen.kept = dhcp_packet_flags() == 3; });
        return seen;
    });
}

// The same texts crafted by the lab's peers (lab/scenarios/peer-shell-text):
// the PPPoE client asks for services whose names are shell text, the DHCP
// client names itself with shell text; a real capture of a WAN restart
// records them, and the two protocol methods read it.
TEST_F(Injection, CaptureTextFromTheLabsPeers) {
    zqlab::scenario("peer-shell-text");
    injection::lay_canaries();
    std::string log = log_of([] {
        step("wan_status");
        step("dhcp_status");
    });
    const std::string dhcp = zq_diag_msg;
    log += log_of([] { step("pppoe_status"); });
    const std::string pppoe = zq_diag_msg;
    const bool touched = injection::canary_touched();
    EXPECT_FALSE(touched);
    // The texts did cross the link, and came back as data.
    const std::string decoded = zqlab::run("tcpdump -v -n -r /tmp/capture_file/capture.pcap 2>/dev/null");
    EXPECT_NE(decoded.find("Hostname (12), length 32: \"h;touch${IFS}/tmp/zq-canary-made\""),
              std::string::npos)
        << decoded.substr(0, 3000);
    EXPECT_NE(dhcp.find("\tDhcp server responded"), std::string::npos) << dhcp;
    const char *servers[] = {"[normal ]Requested server1 ($(touch${IFS}/tmp/zq-canary-made)): \n",
                             "[normal ]Requested server2 (`touch${IFS}/tmp/zq-canary-made`): \n",
                             "[normal ]Requested server3 (x;rm${IFS}-f${IFS}/tmp/zq-canary-k): \n"};
    for (const char *server : servers) EXPECT_NE(pppoe.find(server), std::string::npos) << pppoe;
    injection::report("decoded capture from the lab's peers", 4, touched ? 1 : 0, 0, touched ? 0 : 4);
}

} // namespace
